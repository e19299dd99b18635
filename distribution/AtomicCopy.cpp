#include "AtomicCopy.h"

#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace atomiccopy {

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
    // Closes now and returns 0 or the errno of close, which can report a failed delayed write.
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// Removes the temporary file unless the rename has taken it into place.
class TemporaryName
{
public:
    explicit TemporaryName(QByteArray path) : m_path(std::move(path)) {}
    ~TemporaryName()
    {
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
    }
    TemporaryName(const TemporaryName &) = delete;
    TemporaryName &operator=(const TemporaryName &) = delete;

    const QByteArray &path() const { return m_path; }
    void release() { m_path.clear(); }

private:
    QByteArray m_path;
};

constexpr size_t kBufferSize = 256 * 1024;
constexpr size_t kKernelChunk = size_t(1) << 30;

int writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= size_t(written);
    }
    return 0;
}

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
        if (const int error = writeAll(targetFd, buffer.get(), size_t(got)))
            return error;
    }
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// Creates a new temporary file in folder; returns its descriptor (or -1 with errno set).
int createTemporary(const QByteArray &folder, mode_t mode, QByteArray &name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + "/.rxcopy-"
               + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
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

    QByteArray temporaryPath;
    UniqueFd temporaryFd(createTemporary(folderOf(target), sourceAttributes.st_mode & 0777,
                                         temporaryPath));
    if (!temporaryFd.valid())
        return errno;
    TemporaryName temporary(temporaryPath);

    if (const int error = writer(sourceFd.get(), temporaryFd.get()))
        return error;
    const struct timespec times[2] = {{0, UTIME_OMIT}, sourceAttributes.st_mtim};
    if (::futimens(temporaryFd.get(), times) != 0)
        return errno;
    if (const int error = temporaryFd.close())
        return error;
    // The old file stays whole until this rename puts the complete new one in its place.
    if (::rename(temporary.path().constData(), target.constData()) != 0)
        return errno;
    temporary.release();
    return 0;
}

} // namespace atomiccopy
