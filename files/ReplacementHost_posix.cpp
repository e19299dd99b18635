#include "ReplacementHost.h"
#include "HostFiles_posix.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <limits>

namespace hostfiles {

namespace {

// The boot tag in temporary names when the system gives no boot id.
constexpr QLatin1StringView kUnknownBoot("00000000");

#ifdef __linux__
// Extended attributes, which are not carried: file capabilities would give the new content the
// rights granted to the old one, and an overwrite clears them too.
bool isCarried(const QByteArray &name)
{
    return name != "security.capability";
}

// The names in a list that listxattr gives, each ending with a NUL.
std::vector<QByteArray> attributeNames(const QByteArray &list)
{
    std::vector<QByteArray> names;
    for (const QByteArray &name : list.split('\0')) {
        if (!name.isEmpty())
            names.push_back(name);
    }
    return names;
}

// Calls read(buffer, size) as the xattr calls take it: with size 0 for the length, then again
// until the value fits (it may grow in between). Returns the host error of a failure.
template <typename Read>
HostError readSized(Read read, QByteArray &value)
{
    for (;;) {
        const ssize_t needed = read(nullptr, 0);
        if (needed < 0)
            return lastError();
        value.resize(needed);
        const ssize_t got = read(value.data(), size_t(value.size()));
        if (got >= 0) {
            value.truncate(got);
            return {};
        }
        if (errno != ERANGE)
            return lastError();
    }
}

bool unsupported(const HostError &error)
{
    return error == HostError::fromErrno(ENOTSUP) || error == HostError::fromErrno(ENOSYS);
}
#endif

// Reads the extended attributes through listNames(buffer, size) and readValue(name, buffer,
// size), as the xattr calls of a descriptor or a path take them. Returns the host error of a
// failure.
template <typename ListNames, typename ReadValue>
HostError readExtendedAttributes(ListNames listNames, ReadValue readValue,
                                 std::vector<std::pair<QByteArray, QByteArray>> &found)
{
    found.clear();
#ifdef __linux__
    QByteArray list;
    if (const HostError error = readSized(listNames, list))
        return unsupported(error) ? HostError{} : error;
    for (const QByteArray &name : attributeNames(list)) {
        if (!isCarried(name))
            continue;
        QByteArray value;
        const HostError error = readSized([&](char *buffer, size_t size) {
            return readValue(name.constData(), buffer, size);
        }, value);
        if (error == HostError::fromErrno(ENODATA))
            continue; // removed in between
        if (error)
            return error;
        found.emplace_back(name, value);
    }
#else
    Q_UNUSED(listNames);
    Q_UNUSED(readValue);
#endif
    return {};
}

// The extended attributes of the file at a place, which stat describes. Returns the host error
// of a failure.
HostError readExtendedAttributesAt(const Place &place, const struct stat &expected,
                                   std::vector<std::pair<QByteArray, QByteArray>> &found)
{
#ifdef __linux__
    const int at = place.folder->handle.get();
    const char *name = place.name.constData();
    // Opened for reading where it may be read; else only as a name, whose attributes its
    // descriptor's path in /proc gives.
    FileHandle file(::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const bool readable = file.valid();
    if (!readable)
        file.reset(::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid())
        return lastError();
    struct stat held{};
    if (::fstat(file.get(), &held) != 0)
        return lastError();
    if (held.st_dev != expected.st_dev || held.st_ino != expected.st_ino)
        return HostError::fromErrno(EAGAIN); // changed since it was looked at
    if (readable) {
        const int fd = file.get();
        return readExtendedAttributes(
            [fd](char *buffer, size_t size) { return ::flistxattr(fd, buffer, size); },
            [fd](const char *attribute, char *buffer, size_t size) {
                return ::fgetxattr(fd, attribute, buffer, size);
            },
            found);
    }
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(file.get());
    return readExtendedAttributes(
        [&](char *buffer, size_t size) { return ::listxattr(path.constData(), buffer, size); },
        [&](const char *attribute, char *buffer, size_t size) {
            return ::getxattr(path.constData(), attribute, buffer, size);
        },
        found);
#else
    Q_UNUSED(place);
    Q_UNUSED(expected);
    found.clear();
    return {};
#endif
}

// Makes the extended attributes of an open file exactly these: what the folder gave it (a default
// ACL) goes unless the old file had it too. False when the file system or the process refuses.
bool giveExtendedAttributes(int file, const std::vector<std::pair<QByteArray, QByteArray>> &wanted)
{
#ifdef __linux__
    QByteArray list;
    if (const HostError error = readSized([&](char *buffer, size_t size) {
            return ::flistxattr(file, buffer, size);
        }, list))
        return unsupported(error) && wanted.empty();
    for (const QByteArray &name : attributeNames(list)) {
        const bool keep = std::any_of(wanted.begin(), wanted.end(), [&](const auto &attribute) {
            return attribute.first == name;
        });
        if (!keep && isCarried(name) && ::fremovexattr(file, name.constData()) != 0
            && errno != ENODATA)
            return false;
    }
    for (const auto &[name, value] : wanted) {
        if (::fsetxattr(file, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
            return false;
    }
    return true;
#else
    Q_UNUSED(file);
    return wanted.empty();
#endif
}

// Read and write rights on the lock file for exactly the classes that may write the file.
mode_t lockModeFor(mode_t fileMode)
{
    mode_t mode = 0;
    if (fileMode & S_IWUSR)
        mode |= S_IRUSR | S_IWUSR;
    if (fileMode & S_IWGRP)
        mode |= S_IRGRP | S_IWGRP;
    if (fileMode & S_IWOTH)
        mode |= S_IROTH | S_IWOTH;
    return mode;
}

} // namespace

HostError inspectReplaced(const Place &place, ReplacedFile &replaced)
{
    replaced = ReplacedFile();
    replaced.place = place;
    struct stat attributes{};
    if (::fstatat(place.folder->handle.get(), place.name.constData(), &attributes,
                  AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? HostError{} : lastError();
    return inspectLooked(place, attributes, replaced);
}

HostError inspectLooked(const Place &place, const struct stat &attributes, ReplacedFile &replaced)
{
    replaced = ReplacedFile();
    replaced.place = place;
    // A link put there since the place was resolved is not followed.
    if (S_ISLNK(attributes.st_mode))
        return HostError::fromErrno(EACCES);
    replaced.exists = true;
    replaced.identity = identityFrom(attributes);
    replaced.regularFile = S_ISREG(attributes.st_mode);
    if (!replaced.regularFile)
        return {};
    replaced.readOnly = !(attributes.st_mode & S_IWUSR);
    replaced.owner = attributes.st_uid;
    replaced.group = attributes.st_gid;
    replaced.mode = attributes.st_mode & 07777;
    // Attributes this process may not read (user attributes of a file it may only write) are
    // attributes it cannot give a new file; the old file then takes the new content itself.
    replaced.extendedAttributesRead =
        !readExtendedAttributesAt(place, attributes, replaced.extendedAttributes);
    return {};
}

AttributeTakeOver takeOverAttributes(NativeFile temporary, const ReplacedFile &replaced,
                                     unsigned keptSpecialBits)
{
    using Outcome = AttributeTakeOver::Outcome;
    const AttributeTakeOver notPermitted{Outcome::NotPermitted, {}};
    if (!replaced.extendedAttributesRead)
        return notPermitted;
    struct stat attributes{};
    if (::fstat(temporary, &attributes) != 0)
        return {Outcome::Failed, lastError()};
    if ((attributes.st_uid != replaced.owner || attributes.st_gid != replaced.group)
        && ::fchown(temporary, replaced.owner, replaced.group) != 0) {
        // Only the owner's own groups, and only root gives a file away.
        if (errno == EPERM)
            return notPermitted;
        return {Outcome::Failed, lastError()};
    }
    if (!giveExtendedAttributes(temporary, replaced.extendedAttributes))
        return notPermitted;
    // After the owner, whose change clears the set-user-ID bit, and after the ACL, whose mask the
    // group bits are. The administrator's content never becomes a set-user-ID or set-group-ID
    // program that its source was not.
    const mode_t mode =
        mode_t(replaced.mode) & ~(mode_t(S_ISUID | S_ISGID) & ~mode_t(keptSpecialBits));
    if (::fchmod(temporary, mode) != 0)
        return errno == EPERM ? notPermitted : AttributeTakeOver{Outcome::Failed, lastError()};
    return {Outcome::Taken, {}};
}

HostError resolveReplaced(const FolderRef &folder, const Path &name, Links links,
                          ReplacedFile &replaced)
{
    Place place;
    std::optional<struct stat> seen;
    if (const HostError error = resolveLooking(folder, name, links, place, seen))
        return error;
    if (seen)
        return inspectLooked(place, *seen, replaced);
    replaced = ReplacedFile();
    replaced.place = std::move(place);
    return {};
}

HostError giveFolderOwner(NativeFile file, const HeldFolder &folder)
{
    // The credentials of this process do not change while it runs.
    static const uid_t user = ::geteuid();
    static const gid_t group = ::getegid();
    if (user != 0)
        return {};
    struct stat attributes{};
    // A file just made is this process's; its group is this process's unless the folder gives
    // its own (set-group-ID folder), and then it is the folder's already.
    if (folder.owner == user && folder.group == group)
        return {};
    if (::fstat(file, &attributes) != 0)
        return lastError();
    if (attributes.st_uid == folder.owner && attributes.st_gid == folder.group)
        return {};
    return ::fchown(file, uid_t(folder.owner), gid_t(folder.group)) == 0 ? HostError{}
                                                                         : lastError();
}

HostError dropSpecialBits(NativeFile file, unsigned keptSpecialBits)
{
    struct stat attributes{};
    if (::fstat(file, &attributes) != 0)
        return lastError();
    const mode_t dropped = attributes.st_mode & (S_ISUID | S_ISGID) & ~mode_t(keptSpecialBits);
    if (!dropped)
        return {};
    return ::fchmod(file, (attributes.st_mode & 07777) & ~dropped) == 0 ? HostError{} : lastError();
}

HostError putInPlace(const HeldFolder &folder, const Path &temporaryName, const Path &targetName,
                     bool, const Path &)
{
    // One rename: the target's name never lacks a whole file, so no backup is needed.
    const int at = folder.handle.get();
    return ::renameat(at, temporaryName.constData(), at, targetName.constData()) == 0 ? HostError{}
                                                                                      : lastError();
}

HostError renameToFreeName(const HeldFolder &folder, const Path &from, const Path &to)
{
    const int at = folder.handle.get();
    return ::renameat2(at, from.constData(), at, to.constData(), RENAME_NOREPLACE) == 0
        ? HostError{}
        : lastError();
}

QString bootTag()
{
    static const QString tag = [] {
        // A new value at every boot; the first 8 of its hex digits are enough to tell boots apart.
        QFile bootId(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        QString text;
        if (bootId.open(QIODevice::ReadOnly))
            text = QString::fromLatin1(bootId.read(8));
        return text.size() == 8 ? text : QString(kUnknownBoot);
    }();
    return tag;
}

qint64 processId()
{
    // Asked for every temporary name; the program starts other programs only through exec.
    static const qint64 id = qint64(::getpid());
    return id;
}

bool isThisBoot(const QString &tag)
{
    const QString ours = bootTag();
    // Without a boot id of our own, only the process id tells.
    return ours == kUnknownBoot || tag == ours;
}

bool isProcessGone(qint64 id)
{
    if (id <= 0 || id > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(pid_t(id), 0) != 0 && errno == ESRCH;
}

// The lock is the lock file's descriptor: closing it releases the lock.
HostError UpdateLockTraits::close(Value lock)
{
    return FileTraits::close(lock);
}

Path lockFileName(const Path &name)
{
    return Path(".") + name + Path(".lock");
}

HostError openUpdateLock(const Path &path, UpdateLock &lock)
{
    // The file behind the links, in its folder held open. The lock is a file of its own beside
    // it: the file itself is replaced by a rename, and it may not exist yet.
    Place named;
    if (const HostError error = placeOfPath(path, named))
        return error;
    Place place;
    if (const HostError error = resolvePlace(named.folder, named.name, Links::Follow, place))
        return error;
    const int folder = place.folder->handle.get();
    struct stat file{};
    const bool exists = ::fstatat(folder, place.name.constData(), &file, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return lastError();
    // Who may not write the file may not hold its lock either.
    if (exists && ::faccessat(folder, place.name.constData(), W_OK, AT_EACCESS) != 0)
        return lastError();

    // Created for its creator alone; whoever owns it gives it the file's rights below.
    const Path name = lockFileName(place.name);
    UpdateLock opened(::openat(folder, name.constData(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!opened.valid())
        return errno == ELOOP ? kAccessDenied : lastError();
    struct stat held{};
    if (::fstat(opened.get(), &held) != 0)
        return lastError();
    if (!S_ISREG(held.st_mode) || held.st_nlink != 1)
        return HostError::fromErrno(EACCES);
    if (exists) {
        // Follows the file's owner, group and rights, where this process may give them; another
        // user's lock file with other rights still serves: it was opened for writing.
        if ((held.st_uid != file.st_uid || held.st_gid != file.st_gid) && ::geteuid() == 0
            && ::fchown(opened.get(), file.st_uid, file.st_gid) != 0)
            return lastError();
        const mode_t wanted = lockModeFor(file.st_mode);
        if ((held.st_mode & 07777) != wanted && (::geteuid() == 0 || held.st_uid == ::geteuid()))
            ::fchmod(opened.get(), wanted);
    }
    lock = std::move(opened);
    return {};
}

LockAttempt tryLockForUpdate(NativeFile lock)
{
    for (;;) {
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0)
            return {LockAttempt::Outcome::Taken, {}};
        if (errno != EINTR)
            break;
    }
    // A file system without locks: the update is refused, never made without one.
    if (errno != EWOULDBLOCK)
        return {LockAttempt::Outcome::Failed, lastError()};
    return {LockAttempt::Outcome::Busy, HostError::fromErrno(EWOULDBLOCK)};
}

SharedHold tryHoldShared(const Path &path, UpdateLock &lock)
{
    // The lock file beside the file behind the links, where lockForUpdate keeps it.
    Place named;
    if (placeOfPath(path, named))
        return SharedHold::Refused;
    Place place;
    if (resolvePlace(named.folder, named.name, Links::Follow, place))
        return SharedHold::Refused;
    // Opened for reading only: a reader's open never makes it, nor changes it.
    UpdateLock opened(::openat(place.folder->handle.get(), lockFileName(place.name).constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened.valid())
        return SharedHold::Refused;
    struct stat held{};
    if (::fstat(opened.get(), &held) != 0 || !S_ISREG(held.st_mode))
        return SharedHold::Refused;
    for (;;) {
        if (::flock(opened.get(), LOCK_SH | LOCK_NB) == 0) {
            lock = std::move(opened);
            return SharedHold::Held;
        }
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? SharedHold::Busy : SharedHold::Refused;
    }
}

} // namespace hostfiles
