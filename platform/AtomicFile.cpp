#include "AtomicFile.h"

#include "WinError.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

#ifdef Q_OS_WIN
#include <QSaveFile>

#include "WindowsApi.h"

#include <algorithm>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace atomicfile {

#ifdef Q_OS_WIN

Result write(const QString &hostPath, QByteArrayView bytes, InPlace inPlace, Sync)
{
    if (hostPath.isEmpty())
        return {Stage::Create, winerror::PathNotFound};
    QSaveFile file(hostPath);
    file.setDirectWriteFallback(inPlace == InPlace::WhenFolderRefuses);
    // Unbuffered, so that a short write shows in write()'s result.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {Stage::Create, winerror::AccessDenied};
    for (qsizetype written = 0; written < bytes.size();) {
        const qint64 n = file.write(bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            return {Stage::Write, winerror::WriteFault};
        written += qsizetype(n);
    }
    if (!file.commit()) {
        return {file.error() == QFileDevice::RenameError ? Stage::Replace : Stage::Write,
                winerror::AccessDenied};
    }
    return {};
}

namespace {

// WriteFile takes at most a DWORD of bytes at a time.
constexpr qsizetype kLargestWrite = qsizetype(1) << 30;

} // namespace

int writeAll(hostfiles::NativeFile file, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min(bytes.size(), kLargestWrite));
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr))
            return int(::GetLastError());
        bytes = bytes.sliced(qsizetype(written));
    }
    return 0;
}

Replacement::Replacement(hostfiles::Path hostTarget)
    : m_target(std::move(hostTarget)), m_file(INVALID_HANDLE_VALUE)
{
}

Replacement::~Replacement()
{
    if (m_file != INVALID_HANDLE_VALUE)
        ::CloseHandle(m_file);
    if (!m_temporary.isEmpty()) {
        // A read-only file refuses deletion.
        ::SetFileAttributesW(hostfiles::wide(m_temporary), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(hostfiles::wide(m_temporary));
    }
}

int Replacement::create(unsigned)
{
    const QString folder = m_target.left(m_target.lastIndexOf(u'\\') + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = folder + QStringLiteral(".rx-")
                             + QString::number(QRandomGenerator::global()->generate64(), 36)
                             + QStringLiteral(".tmp");
        m_file = ::CreateFileW(hostfiles::wide(name), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file != INVALID_HANDLE_VALUE) {
            m_temporary = name;
            return 0;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return int(error);
    }
    return ERROR_FILE_EXISTS;
}

int Replacement::write(QByteArrayView bytes)
{
    return writeAll(m_file, bytes);
}

int Replacement::finishWriting(Sync sync)
{
    if (sync == Sync::Yes && !::FlushFileBuffers(m_file))
        return int(::GetLastError());
    const HANDLE file = m_file;
    m_file = INVALID_HANDLE_VALUE;
    return ::CloseHandle(file) ? 0 : int(::GetLastError());
}

int Replacement::replaceTarget()
{
    // The old file stays whole until this rename puts the complete new one in its place.
    if (!::MoveFileExW(hostfiles::wide(m_temporary), hostfiles::wide(m_target),
                       MOVEFILE_REPLACE_EXISTING))
        return int(::GetLastError());
    m_temporary.clear();
    return 0;
}

#else

namespace {

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

bool folderRefusesNewFiles(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// The in-place rewrite for a folder that takes no new file: not atomic, but the only way.
Result rewriteInPlace(const QByteArray &target, QByteArrayView bytes, Sync sync)
{
    const int fd = ::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return {Stage::Create, winerror::fromErrno(errno)};
    int error = writeAll(fd, bytes);
    if (!error && sync == Sync::Yes && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    return error ? Result{Stage::Write, winerror::fromErrno(error)} : Result{};
}

} // namespace

int writeAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(fd, bytes.data(), size_t(bytes.size()));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes = bytes.sliced(written);
    }
    return 0;
}

Replacement::Replacement(hostfiles::Path hostTarget)
    : m_target(std::move(hostTarget)), m_file(-1)
{
}

Replacement::~Replacement()
{
    if (m_file >= 0)
        ::close(m_file);
    if (!m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
}

int Replacement::create(unsigned mode)
{
    const QByteArray folder = folderOf(m_target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = folder + "/.rx-"
                                + QByteArray::number(QRandomGenerator::global()->generate64(), 36)
                                + ".tmp";
        // Read and write, so that the file can also be mapped.
        m_file = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
        if (m_file >= 0) {
            m_temporary = name;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int Replacement::write(QByteArrayView bytes)
{
    return writeAll(m_file, bytes);
}

int Replacement::finishWriting(Sync sync)
{
    if (sync == Sync::Yes && ::fsync(m_file) != 0)
        return errno;
    const int fd = m_file;
    m_file = -1;
    return ::close(fd) == 0 ? 0 : errno;
}

int Replacement::replaceTarget()
{
    // The old file stays whole until this rename puts the complete new one in its place.
    if (::rename(m_temporary.constData(), m_target.constData()) != 0)
        return errno;
    m_temporary.clear();
    return 0;
}

Result write(const QString &hostPath, QByteArrayView bytes, InPlace inPlace, Sync sync)
{
    if (hostPath.isEmpty())
        return {Stage::Create, winerror::PathNotFound};
    const QByteArray target = QFile::encodeName(hostPath);
    struct stat existing{};
    const bool exists = ::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    Replacement replacement(target);
    if (const int error = replacement.create(exists ? existing.st_mode & 07777 : 0666)) {
        if (inPlace == InPlace::WhenFolderRefuses && folderRefusesNewFiles(error)
            && ::access(target.constData(), W_OK) == 0)
            return rewriteInPlace(target, bytes, sync);
        // No new file where the folder is missing: Windows calls that a path not found.
        return {Stage::Create, error == ENOENT ? winerror::PathNotFound : winerror::fromErrno(error)};
    }
    int error = replacement.write(bytes);
    if (!error)
        error = replacement.finishWriting(sync);
    if (error)
        return {Stage::Write, winerror::fromErrno(error)};
    if (const int renameError = replacement.replaceTarget())
        return {Stage::Replace, winerror::fromErrno(renameError)};
    return {};
}

#endif

} // namespace atomicfile
