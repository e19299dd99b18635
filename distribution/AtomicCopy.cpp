#include "AtomicCopy.h"

#include "AtomicFile.h"

#include <memory>

#ifdef Q_OS_WIN
#include "WindowsApi.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace atomiccopy {

namespace {

constexpr size_t kBufferSize = 256 * 1024;

} // namespace

#ifdef Q_OS_WIN

namespace {

int lastError()
{
    return int(::GetLastError());
}

// What the system copy carries over besides the content.
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN
                                     | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

} // namespace

int copyData(hostfiles::NativeFile source, hostfiles::NativeFile target)
{
    const auto buffer = std::make_unique<char[]>(kBufferSize);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(source, buffer.get(), DWORD(kBufferSize), &got, nullptr))
            return lastError();
        if (got == 0)
            return 0;
        if (const int error = atomicfile::writeAll(target, QByteArrayView(buffer.get(), qsizetype(got))))
            return error;
    }
}

int replaceFile(const hostfiles::Path &source, const hostfiles::Path &target,
                const DataWriter &writer)
{
    const hostfiles::OwnedHandle sourceFile(
        ::CreateFileW(hostfiles::wide(source), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!sourceFile.valid())
        return lastError();
    // The system copy refuses anything but a file on a disk; a pipe or a device would block or
    // never end.
    if (::GetFileType(sourceFile.get()) != FILE_TYPE_DISK)
        return ERROR_ACCESS_DENIED;
    BY_HANDLE_FILE_INFORMATION sourceInformation{};
    if (!::GetFileInformationByHandle(sourceFile.get(), &sourceInformation))
        return lastError();
    if (sourceInformation.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return ERROR_ACCESS_DENIED;

    const DWORD targetAttributes = ::GetFileAttributesW(hostfiles::wide(target));
    if (targetAttributes != INVALID_FILE_ATTRIBUTES) {
        if (targetAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return ERROR_ACCESS_DENIED;
        // The system copy cannot open a file for writing that it holds open for reading.
        const std::optional<hostfiles::FileIdentity> targetIdentity = hostfiles::identityOf(target);
        if (targetIdentity && targetIdentity == hostfiles::identityOfOpen(sourceFile.get()))
            return ERROR_SHARING_VIOLATION;
    }

    atomicfile::Replacement replacement(target);
    if (const int error = replacement.create())
        return error;
    if (const int error = writer(sourceFile.get(), replacement.descriptor()))
        return error;
    FILE_BASIC_INFO carried{};
    carried.LastWriteTime.QuadPart = LONGLONG(
        (ULONGLONG(sourceInformation.ftLastWriteTime.dwHighDateTime) << 32)
        | sourceInformation.ftLastWriteTime.dwLowDateTime);
    carried.FileAttributes = sourceInformation.dwFileAttributes & kCarriedAttributes;
    if (carried.FileAttributes == 0)
        carried.FileAttributes = FILE_ATTRIBUTE_NORMAL; // 0 would leave them unchanged
    if (!::SetFileInformationByHandle(replacement.descriptor(), FileBasicInfo, &carried,
                                      sizeof carried))
        return lastError();
    // Like the system copy, no flush to the disk; the rename keeps a half-written file away.
    if (const int error = replacement.finishWriting(atomicfile::Sync::No))
        return error;
    return replacement.replaceTarget();
}

#else

namespace {

class UniqueFd
{
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

constexpr size_t kKernelChunk = size_t(1) << 30;

int copyWithBuffer(int sourceFd, int targetFd)
{
    const auto buffer = std::make_unique<char[]>(kBufferSize);
    for (;;) {
        const ssize_t got = ::read(sourceFd, buffer.get(), kBufferSize);
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (const int error = atomicfile::writeAll(targetFd, QByteArrayView(buffer.get(), got)))
            return error;
    }
}

} // namespace

int copyData(int sourceFd, int targetFd)
{
    ::posix_fadvise(sourceFd, 0, 0, POSIX_FADV_SEQUENTIAL);
#ifdef __linux__
    bool movedAny = false;
    for (;;) {
        const ssize_t moved = ::copy_file_range(sourceFd, nullptr, targetFd, nullptr, kKernelChunk, 0);
        if (moved > 0) {
            movedAny = true;
            continue;
        }
        if (moved == 0) {
            if (movedAny)
                return 0;
            break; // files of pseudo file systems report no size: read them the ordinary way
        }
        if (errno == EINTR)
            continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP
                                 || errno == EINVAL || errno == EPERM || errno == ETXTBSY;
        if (movedAny || !unsupported)
            return errno;
        break;
    }
#endif
    return copyWithBuffer(sourceFd, targetFd);
}

int replaceFile(const QByteArray &source, const QByteArray &target, const DataWriter &writer)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const UniqueFd sourceFd(::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!sourceFd.valid())
        return errno;
    struct stat sourceAttributes{};
    if (::fstat(sourceFd.get(), &sourceAttributes) != 0)
        return errno;
    // The system copy refuses anything but a file with "access denied"; a FIFO or a device would
    // otherwise block or never end.
    if (!S_ISREG(sourceAttributes.st_mode))
        return EACCES;

    struct stat targetAttributes{};
    if (::stat(target.constData(), &targetAttributes) == 0) {
        if (S_ISDIR(targetAttributes.st_mode))
            return EACCES;
        // The system copy cannot open a file for writing that it holds open for reading.
        if (targetAttributes.st_dev == sourceAttributes.st_dev
            && targetAttributes.st_ino == sourceAttributes.st_ino)
            return EBUSY;
    }

    atomicfile::Replacement replacement(target);
    if (const int error = replacement.create(sourceAttributes.st_mode & 0777))
        return error;
    if (const int error = writer(sourceFd.get(), replacement.descriptor()))
        return error;
    const struct timespec times[2] = {{0, UTIME_OMIT}, sourceAttributes.st_mtim};
    if (::futimens(replacement.descriptor(), times) != 0)
        return errno;
    // Like the system copy, no flush to the disk; the rename keeps a half-written file away.
    if (const int error = replacement.finishWriting(atomicfile::Sync::No))
        return error;
    return replacement.replaceTarget();
}

#endif

} // namespace atomiccopy
