/*
 * Implements the host file layer on POSIX: paths are byte strings in the system's file-name
 * encoding, files and folders are examined with stat, lstat and fstat, and FolderListing closes
 * each DIR stream it holds when it goes out of scope. Each operation returns 0 or the errno value,
 * which windowsCode turns into a Windows error code. Files are opened through opened(), read and
 * written with retries on EINTR, copied in the kernel where Linux allows it, given back their
 * modification time, flushed with fsync and renamed over their target.
 */
#include "HostFiles.h"

#include "WinError.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <dirent.h>

namespace hostfiles {

namespace {

struct FolderListingTraits
{
    using Value = DIR *;
    static Value none() { return nullptr; }
    static bool isValid(Value listing) { return listing != nullptr; }
    // closedir reports failure as -1 with errno set, so the host error is taken from errno.
    static int close(Value listing) { return ::closedir(listing) == 0 ? 0 : errno; }
};
using FolderListing = UniqueHandle<FolderListingTraits>;

// The kernel moves at most this much per call.
constexpr size_t kKernelChunk = size_t(1) << 30;

bool canOpenFolder(const Path &path)
{
    // The stream is closed again at once, since only whether opendir succeeds is wanted.
    return FolderListing(::opendir(path.constData())).valid();
}

bool isFolderEntry(const Path &path, unsigned char type)
{
    if (type == DT_DIR)
        return true;
    // A link, or a file system that does not fill d_type, needs a stat to learn whether the path
    // leads to a folder; any other known type is not one.
    if (type != DT_LNK && type != DT_UNKNOWN)
        return false;
    // stat follows links, so a link to a folder counts as a folder here, whether or not it can be
    // opened.
    return isExistingFolder(path);
}

FileIdentity identityFrom(const struct stat &attributes)
{
    return {attributes.st_dev, attributes.st_ino};
}

// 0 with the open file in `file`, or the host error.
int opened(int fd, FileHandle &file)
{
    // open returns -1 with errno set; file is left untouched in that case.
    if (fd < 0)
        return errno;
    file.reset(fd);
    return 0;
}

} // namespace

FileTraits::Value FileTraits::none()
{
    return -1;
}

bool FileTraits::isValid(Value file)
{
    return file >= 0;
}

int FileTraits::close(Value file)
{
    return ::close(file) == 0 ? 0 : errno;
}

// These are the errno values that callers compare against as access denied and sharing violation.
const int kAccessDenied = EACCES;
const int kSharingViolation = EBUSY;

int windowsCode(int hostError)
{
    return winerror::fromErrno(hostError);
}

Path fromHostText(const QString &hostPath)
{
    return QFile::encodeName(hostPath);
}

Path withoutTrailingDelimiters(Path path)
{
    // The size check keeps a lone root: "/a//" becomes "/a", and "///" becomes "/".
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

Path child(const Path &folder, const Path &name)
{
    // "/" with "x" gives "/x"; "/a" with "x" gives "/a/x".
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

Path parent(const Path &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || path == "/")
        return {};
    // "/a/b" gives "/a"; "/a" has its slash at 0 and gives "/"; "a" and "/" give an empty path.
    return path.left(slash == 0 ? 1 : slash);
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
        return {errno, false};
    if (S_ISDIR(attributes.st_mode))
        return {0, true};
    if (!S_ISLNK(attributes.st_mode))
        return {0, false};
    // A link counts as a folder only when the folder behind it can be opened for reading.
    return {0, isExistingFolder(path) && canOpenFolder(path)};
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

bool isWritableFile(const Path &path)
{
    return ::access(path.constData(), W_OK) == 0;
}

std::optional<unsigned> existingFileMode(const Path &path)
{
    struct stat attributes{};
    if (::stat(path.constData(), &attributes) != 0 || !S_ISREG(attributes.st_mode))
        return std::nullopt;
    // 07777 keeps the permission bits together with setuid, setgid and sticky.
    return unsigned(attributes.st_mode & 07777);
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
    // realpath fails on a missing component or a broken link, and that gives an empty path.
    return resolved ? Path(resolved.get()) : Path();
}

int listFolder(const Path &folder, FileIdentity &identity, std::vector<ListedEntry> &entries)
{
    const FolderListing listing(::opendir(folder.constData()));
    if (!listing.valid())
        return errno;
    struct stat attributes{};
    // The identity comes from the open stream rather than the path, so it describes the folder
    // that was actually read.
    if (::fstat(::dirfd(listing.get()), &attributes) != 0)
        return errno;
    identity = identityFrom(attributes);
    // readdir returns null both at the end and on error; only errno, cleared before each call,
    // tells the two apart.
    errno = 0;
    while (const dirent *entry = ::readdir(listing.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            entries.push_back({name, isFolderEntry(child(folder, name), entry->d_type)});
        errno = 0;
    }
    // 0 after a complete listing; entries already added stay in the vector when an error ends the
    // loop.
    return errno;
}

int makeFolder(const Path &folder)
{
    // The mode is reduced by the process umask.
    if (::mkdir(folder.constData(), 0777) == 0)
        return 0;
    const int error = errno;
    // EEXIST counts as success only when a folder is there; a file of that name still returns
    // EEXIST.
    if (error == EEXIST && isExistingFolder(folder))
        return 0;
    return error;
}

int openForReading(const Path &path, FileHandle &file)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    return opened(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), file);
}

int createNewFile(const Path &path, unsigned mode, FileHandle &file)
{
    // O_EXCL makes the call fail with EEXIST when the path already exists, so an existing file is
    // never opened or overwritten.
    return opened(::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode)),
                  file);
}

int openForRewriting(const Path &path, FileHandle &file)
{
    return opened(::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC), file);
}

int readSome(NativeFile file, char *buffer, qint64 size, qint64 &got)
{
    for (;;) {
        const ssize_t n = ::read(file, buffer, size_t(size));
        if (n >= 0) {
            // got is 0 at end of file; a partial read is returned as it is and is not retried.
            got = n;
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

int writeAll(NativeFile file, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(file, bytes.data(), size_t(bytes.size()));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A partial write advances the view by the bytes written, and the loop sends the rest.
        bytes = bytes.sliced(written);
    }
    return 0;
}

int flushToDisk(NativeFile file)
{
    return ::fsync(file) == 0 ? 0 : errno;
}

int copyInKernel(NativeFile source, NativeFile target, bool &moved)
{
    moved = false;
    ::posix_fadvise(source, 0, 0, POSIX_FADV_SEQUENTIAL);
#ifdef __linux__
    for (;;) {
        const ssize_t n = ::copy_file_range(source, nullptr, target, nullptr, kKernelChunk, 0);
        if (n > 0) {
            moved = true;
            continue;
        }
        if (n == 0)
            return 0; // the end, or a pseudo file that reports no size when nothing moved
        if (errno == EINTR)
            continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP
                                 || errno == EINVAL || errno == EPERM || errno == ETXTBSY;
        // An error before any byte moved that means the kernel cannot copy these files gives 0
        // with moved false, which reports no failure and no copy; after bytes have moved, every
        // error is returned.
        return moved || !unsupported ? errno : 0;
    }
#else
    Q_UNUSED(target);
    Q_UNUSED(kKernelChunk);
    return 0;
#endif
}

int readCarriedAttributes(NativeFile file, CarriedAttributes &carried)
{
    struct stat attributes{};
    if (::fstat(file, &attributes) != 0)
        return errno;
    carried.regularFile = S_ISREG(attributes.st_mode);
    // Only the permission bits are carried, without setuid, setgid or sticky.
    carried.mode = attributes.st_mode & 0777;
    carried.lastWriteSeconds = attributes.st_mtim.tv_sec;
    carried.lastWriteNanoseconds = attributes.st_mtim.tv_nsec;
    return 0;
}

int applyCarriedAttributes(NativeFile file, const CarriedAttributes &carried)
{
    const struct timespec times[2] = {
        {0, UTIME_OMIT}, {time_t(carried.lastWriteSeconds), carried.lastWriteNanoseconds}};
    return ::futimens(file, times) == 0 ? 0 : errno;
}

int renameOver(const Path &from, const Path &to)
{
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

void removeFile(const Path &path)
{
    ::unlink(path.constData());
}

} // namespace hostfiles
