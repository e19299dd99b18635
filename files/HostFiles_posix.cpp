/*
 * Implements the host file layer on POSIX over file descriptors and byte-string paths. Path text
 * is converted with Qt's local file-name encoding and split on '/'. Folders, files and links are
 * told apart with stat, lstat and opendir. Open files go through FileTraits, where -1 is the empty
 * descriptor, and reads, writes, seeks and truncation act on each descriptor's own file offset,
 * with EINTR retried where a loop is shown. Errors come back as HostError values built from errno,
 * so errno is cleared wherever a call can end without failing yet leave it stale.
 */
#include "HostFiles.h"
#include "HostFiles_posix.h"

#include "WinError.h"

#include <QFile>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <dirent.h>

namespace hostfiles {

namespace {

// Opens and at once closes a listing of path, so the answer is true only when opendir succeeds,
// that is, when the folder can be read.
bool canOpenFolder(const Path &path)
{
    return FolderListing(::opendir(path.constData())).valid();
}

// DT_DIR is a folder and any other reported type is not, except a link or an entry whose type the
// file system did not report. Those are settled by stat, which follows links, so a link to a
// folder counts as a folder.
bool isFolderEntry(const Path &path, unsigned char type)
{
    if (type == DT_DIR)
        return true;
    if (type != DT_LNK && type != DT_UNKNOWN)
        return false;
    return isExistingFolder(path);
}

} // namespace

// A full buffer may mean the target was cut off, so the buffer starts at 256 bytes and doubles
// until readlinkat leaves room to spare. For example, a 300-byte target first gives 256, then 300
// of 512, and is truncated to 300.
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

// Keeps a lone root: "/a//" becomes "/a" and "//" becomes "/".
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

// Cuts at the last slash but keeps it when it is the first character. So "/a/b" gives "/a", "/a"
// gives "/", and both "/" and a name without a slash give an empty path.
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

// stat follows links, so a link to a folder counts here, and any stat failure gives false.
bool isExistingFolder(const Path &path)
{
    struct stat attributes{};
    return ::stat(path.constData(), &attributes) == 0 && S_ISDIR(attributes.st_mode);
}

// Anything that exists and is not a folder counts, devices and FIFOs included; a link is judged by
// its target.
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

// realpath allocates the result and the unique_ptr frees it with free. A path that cannot be
// resolved, a missing one for instance, gives an empty path.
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
    // The identity comes from the open listing's descriptor, so it names the folder actually being
    // read even if the path changes meanwhile.
    if (::fstat(::dirfd(listing.get()), &attributes) != 0)
        return lastError();
    identity = identityFrom(attributes);
    // readdir returns null both at the end and on failure, so errno is cleared first and read
    // afterwards to tell the two apart.
    errno = 0;
    while (const dirent *entry = ::readdir(listing.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            entries.push_back({name, isFolderEntry(child(folder, name), entry->d_type)});
        // Cleared again because isFolderEntry may call stat, which can leave errno set although
        // readdir did not fail.
        errno = 0;
    }
    return lastError();
}

HostError openForReading(const Path &path, FileHandle &file)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    return opened(FileHandle(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), file);
}

HostError describe(NativeFile file, OpenFileInfo &info)
{
    struct stat attributes{};
    if (::fstat(file, &attributes) != 0)
        return lastError();
    info.regularFile = S_ISREG(attributes.st_mode);
    info.size = attributes.st_size;
    // Status-change time in nanoseconds; for example, 2 seconds and 5 nanoseconds give 2000000005.
    info.changed = std::int64_t(attributes.st_ctim.tv_sec) * 1000000000 + attributes.st_ctim.tv_nsec;
    return {};
}

// A single read, retried only on EINTR; got may be less than size, and 0 means the end.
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
    // write may take fewer bytes than offered, so the view moves past what was written until
    // nothing is left, and EINTR retries the same bytes.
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
    // Only the modification time is copied; UTIME_OMIT leaves the access time as it is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, attributes.st_mtim};
    return ::futimens(target, times) == 0 ? HostError{} : lastError();
}

KernelCopy copyInKernel(NativeFile source, NativeFile target, const BetweenParts &betweenParts)
{
    using Outcome = KernelCopy::Outcome;
    bool moved = false;
#ifdef __linux__
    for (;;) {
        // Null offsets make the kernel use and advance both descriptors' own file offsets, at most
        // kCopyPart bytes per call.
        const ssize_t n = ::copy_file_range(source, nullptr, target, nullptr, size_t(kCopyPart), 0);
        if (n > 0) {
            // Read-ahead wide enough for a long file; a short one is read whole at once anyway.
            if (!moved && n == kCopyPart)
                ::posix_fadvise(source, 0, 0, POSIX_FADV_SEQUENTIAL);
            moved = true;
            // betweenParts runs after each part that moved data, and an error from it ends the
            // copy as Failed.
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
        // Before any byte has moved, these errors mean the kernel will not copy between these two
        // files, so NotOffered is returned. Once data has moved, any error is Failed, because the
        // target already holds part of the content.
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
    // lstat, so a link is judged by itself, and unlink removes the link rather than its target.
    if (::lstat(path.constData(), &attributes) != 0)
        return lastError();
    // A regular file without the owner's write bit is refused with EACCES, although unlink itself
    // depends only on the folder's permissions.
    if (S_ISREG(attributes.st_mode) && !(attributes.st_mode & S_IWUSR))
        return HostError::fromErrno(EACCES);
    return ::unlink(path.constData()) == 0 ? HostError{} : lastError();
}

void lowerThisThreadsPriority()
{
#ifdef __linux__
    // On Linux both apply to one thread when given its id.
    const pid_t thread = pid_t(::syscall(SYS_gettid));
    // Ten steps below the thread that started it (the window's, which may itself run niced), as
    // far as the lowest priority goes.
    errno = 0;
    // getpriority may legitimately return -1, so only a nonzero errno marks failure. For example,
    // a nice value of 0 becomes 10, and 15 becomes 19.
    const int started = ::getpriority(PRIO_PROCESS, id_t(thread));
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, id_t(thread), std::min(started + 10, 19));
    // ioprio_set is made as a raw syscall with these constants, putting the thread in the
    // best-effort class at level 7, the lowest of that class.
    constexpr int kWhoProcess = 1;     // IOPRIO_WHO_PROCESS
    constexpr int kBestEffort = 2;     // IOPRIO_CLASS_BE
    constexpr int kClassShift = 13;    // IOPRIO_CLASS_SHIFT
    ::syscall(SYS_ioprio_set, kWhoProcess, int(thread), (kBestEffort << kClassShift) | 7);
#endif
}

} // namespace hostfiles
