#include "HostFiles.h"
#include "HostFiles_posix.h"

#include "WinError.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

#include <dirent.h>

namespace hostfiles {

namespace {

bool canOpenFolder(const Path &path)
{
    return FolderListing(::opendir(path.constData())).valid();
}

bool isFolderEntry(const Path &path, unsigned char type)
{
    if (type == DT_DIR)
        return true;
    if (type != DT_LNK && type != DT_UNKNOWN)
        return false;
    return isExistingFolder(path);
}

FileIdentity identityFrom(const struct stat &attributes)
{
    return {attributes.st_dev, attributes.st_ino};
}

// The open file in `file`, or the host error of the failed open.
HostError opened(int fd, FileHandle &file)
{
    if (fd < 0)
        return lastError();
    file.reset(fd);
    return {};
}

// How long an update waits for another program's update of the same file.
constexpr auto kLockPatience = std::chrono::seconds(10);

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
// size), as the xattr calls of a descriptor or a path take them. Returns the host error of a failure.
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
        const bool keep = std::any_of(wanted.begin(), wanted.end(),
                                      [&](const auto &attribute) { return attribute.first == name; });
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

} // namespace

Path readLinkAt(int folder, const Path &name)
{
    QByteArray target(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return {};
        if (n < target.size()) {
            target.truncate(n);
            return target;
        }
        target.resize(target.size() * 2);
    }
}

FileTraits::Value FileTraits::none()
{
    return -1;
}

bool FileTraits::isValid(Value file)
{
    return file >= 0;
}

HostError FileTraits::close(Value file)
{
    return ::close(file) == 0 ? HostError{} : lastError();
}

const HostError kAccessDenied = HostError::fromErrno(EACCES);
const HostError kSharingViolation = HostError::fromErrno(EBUSY);
const HostError kCancelled = HostError::fromErrno(ECANCELED);
const HostError kNotEnoughMemory = HostError::fromErrno(ENOMEM);

Path fromHostText(const QString &hostPath)
{
    return QFile::encodeName(hostPath);
}

Path withoutTrailingDelimiters(Path path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

Path child(const Path &folder, const Path &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

Path parent(const Path &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || path == "/")
        return {};
    return path.left(slash == 0 ? 1 : slash);
}

Path nameOf(const Path &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QString nameText(const Path &name)
{
    return QFile::decodeName(name);
}

FolderProbe probeFolder(const Path &path)
{
    // lstat, so that a link is seen as a link; the path carries no final "/", which would make
    // lstat follow it.
    struct stat attributes{};
    if (::lstat(path.constData(), &attributes) != 0)
        return {lastError(), false};
    if (S_ISDIR(attributes.st_mode))
        return {{}, true};
    if (!S_ISLNK(attributes.st_mode))
        return {{}, false};
    // A link counts as a folder only when the folder behind it can be opened for reading.
    return {{}, isExistingFolder(path) && canOpenFolder(path)};
}

bool isExistingFolder(const Path &path)
{
    struct stat attributes{};
    return ::stat(path.constData(), &attributes) == 0 && S_ISDIR(attributes.st_mode);
}

bool isExistingFile(const Path &path)
{
    struct stat attributes{};
    return ::stat(path.constData(), &attributes) == 0 && !S_ISDIR(attributes.st_mode);
}

std::optional<FileIdentity> identityOf(const Path &path)
{
    struct stat attributes{};
    if (::stat(path.constData(), &attributes) != 0)
        return std::nullopt;
    return identityFrom(attributes);
}

std::optional<FileIdentity> identityOfOpen(NativeFile file)
{
    struct stat attributes{};
    if (::fstat(file, &attributes) != 0)
        return std::nullopt;
    return identityFrom(attributes);
}

Path canonical(const Path &path)
{
    const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.constData(), nullptr),
                                                            &::free);
    return resolved ? Path(resolved.get()) : Path();
}

HostError listFolder(const Path &folder, FileIdentity &identity, std::vector<ListedEntry> &entries)
{
    const FolderListing listing(::opendir(folder.constData()));
    if (!listing.valid())
        return lastError();
    struct stat attributes{};
    if (::fstat(::dirfd(listing.get()), &attributes) != 0)
        return lastError();
    identity = identityFrom(attributes);
    errno = 0;
    while (const dirent *entry = ::readdir(listing.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            entries.push_back({name, isFolderEntry(child(folder, name), entry->d_type)});
        errno = 0;
    }
    return lastError();
}

HostError openForReading(const Path &path, FileHandle &file)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    return opened(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), file);
}

HostError describe(NativeFile file, OpenFileInfo &info)
{
    struct stat attributes{};
    if (::fstat(file, &attributes) != 0)
        return lastError();
    info.regularFile = S_ISREG(attributes.st_mode);
    info.size = attributes.st_size;
    info.changed = std::int64_t(attributes.st_ctim.tv_sec) * 1000000000 + attributes.st_ctim.tv_nsec;
    return {};
}

HostError readSome(NativeFile file, char *buffer, qint64 size, qint64 &got)
{
    for (;;) {
        const ssize_t n = ::read(file, buffer, size_t(size));
        if (n >= 0) {
            got = n;
            return {};
        }
        if (errno != EINTR)
            return lastError();
    }
}

HostError writeAll(NativeFile file, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(file, bytes.data(), size_t(bytes.size()));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        bytes = bytes.sliced(written);
    }
    return {};
}

HostError flushToDisk(NativeFile file)
{
    return ::fsync(file) == 0 ? HostError{} : lastError();
}

HostError rewind(NativeFile file)
{
    return ::lseek(file, 0, SEEK_SET) == 0 ? HostError{} : lastError();
}

HostError seek(NativeFile file, qint64 offset)
{
    return ::lseek(file, off_t(offset), SEEK_SET) == off_t(offset) ? HostError{} : lastError();
}

HostError position(NativeFile file, qint64 &offset)
{
    const off_t at = ::lseek(file, 0, SEEK_CUR);
    if (at < 0)
        return lastError();
    offset = qint64(at);
    return {};
}

HostError setLength(NativeFile file, qint64 length)
{
    for (;;) {
        if (::ftruncate(file, off_t(length)) == 0)
            return {};
        if (errno != EINTR)
            return lastError();
    }
}

HostError copyLastWriteTime(NativeFile source, NativeFile target)
{
    struct stat attributes{};
    if (::fstat(source, &attributes) != 0)
        return lastError();
    const struct timespec times[2] = {{0, UTIME_OMIT}, attributes.st_mtim};
    return ::futimens(target, times) == 0 ? HostError{} : lastError();
}

KernelCopy copyInKernel(NativeFile source, NativeFile target, const BetweenParts &betweenParts)
{
    using Outcome = KernelCopy::Outcome;
    bool moved = false;
#ifdef __linux__
    for (;;) {
        const ssize_t n = ::copy_file_range(source, nullptr, target, nullptr, size_t(kCopyPart), 0);
        if (n > 0) {
            // Read-ahead wide enough for a long file; a short one is read whole at once anyway.
            if (!moved && n == kCopyPart)
                ::posix_fadvise(source, 0, 0, POSIX_FADV_SEQUENTIAL);
            moved = true;
            if (betweenParts) {
                if (const HostError error = betweenParts())
                    return {Outcome::Failed, error};
            }
            continue;
        }
        // The end, or a pseudo file that reports no size when nothing moved.
        if (n == 0)
            return {moved ? Outcome::Copied : Outcome::NotOffered, {}};
        if (errno == EINTR)
            continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP
                                 || errno == EINVAL || errno == EPERM || errno == ETXTBSY;
        if (moved || !unsupported)
            return {Outcome::Failed, lastError()};
        return {Outcome::NotOffered, {}};
    }
#else
    Q_UNUSED(source);
    Q_UNUSED(target);
    Q_UNUSED(betweenParts);
    Q_UNUSED(moved);
    return {Outcome::NotOffered, {}};
#endif
}

HostError readCarriedAttributes(NativeFile file, CarriedAttributes &carried)
{
    struct stat attributes{};
    if (::fstat(file, &attributes) != 0)
        return lastError();
    carried.regularFile = S_ISREG(attributes.st_mode);
    carried.folder = S_ISDIR(attributes.st_mode);
    carried.size = qint64(attributes.st_size);
    carried.mode = attributes.st_mode & 0777;
    carried.specialBits = attributes.st_mode & (S_ISUID | S_ISGID);
    carried.lastWriteSeconds = attributes.st_mtim.tv_sec;
    carried.lastWriteNanoseconds = attributes.st_mtim.tv_nsec;
    return {};
}

HostError applyCarriedAttributes(NativeFile file, const CarriedAttributes &carried)
{
    const struct timespec times[2] = {
        {0, UTIME_OMIT}, {time_t(carried.lastWriteSeconds), carried.lastWriteNanoseconds}};
    return ::futimens(file, times) == 0 ? HostError{} : lastError();
}

HostError deleteFile(const Path &path)
{
    struct stat attributes{};
    if (::lstat(path.constData(), &attributes) != 0)
        return lastError();
    if (S_ISREG(attributes.st_mode) && !(attributes.st_mode & S_IWUSR))
        return HostError::fromErrno(EACCES);
    return ::unlink(path.constData()) == 0 ? HostError{} : lastError();
}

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
    const mode_t mode = mode_t(replaced.mode) & ~(mode_t(S_ISUID | S_ISGID) & ~mode_t(keptSpecialBits));
    if (::fchmod(temporary, mode) != 0)
        return errno == EPERM ? notPermitted : AttributeTakeOver{Outcome::Failed, lastError()};
    return {Outcome::Taken, {}};
}

void lowerThisThreadsPriority()
{
#ifdef __linux__
    // On Linux both apply to one thread when given its id.
    const pid_t thread = pid_t(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, id_t(thread), 10);
    constexpr int kWhoProcess = 1;     // IOPRIO_WHO_PROCESS
    constexpr int kBestEffort = 2;     // IOPRIO_CLASS_BE
    constexpr int kClassShift = 13;    // IOPRIO_CLASS_SHIFT
    ::syscall(SYS_ioprio_set, kWhoProcess, int(thread), (kBestEffort << kClassShift) | 7);
#endif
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

bool isWriterGone(const QString &tag, qint64 id)
{
    const QString ours = bootTag();
    // Without a boot id of our own, only the process id tells.
    if (ours != kUnknownBoot && tag != ours)
        return true;
    if (id == processId())
        return false;
    if (id <= 0 || id > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(pid_t(id), 0) != 0 && errno == ESRCH;
}

// The lock is the folder's descriptor: closing it releases the lock.
UpdateLockTraits::Value UpdateLockTraits::none()
{
    return FileTraits::none();
}

bool UpdateLockTraits::isValid(Value lock)
{
    return FileTraits::isValid(lock);
}

HostError UpdateLockTraits::close(Value lock)
{
    return FileTraits::close(lock);
}

Path lockFileName(const Path &name)
{
    return Path(".") + name + Path(".lock");
}

namespace {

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

HostError lockForUpdate(const Path &path, UpdateLock &lock)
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

    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    for (;;) {
        if (::flock(opened.get(), LOCK_EX | LOCK_NB) == 0) {
            lock = std::move(opened);
            return {};
        }
        if (errno == EINTR)
            continue;
        // A file system without locks: the update is refused, never made without one.
        if (errno != EWOULDBLOCK)
            return lastError();
        if (std::chrono::steady_clock::now() >= deadline)
            return HostError::fromErrno(EWOULDBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace hostfiles
