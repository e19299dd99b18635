#include "AtomicFile.h"

#include "WinError.h"

#include <QSaveFile>

#include <cerrno>

namespace atomicfile {

namespace {

int lastError(int fallback)
{
    return errno != 0 ? winerror::fromErrno(errno) : fallback;
}

} // namespace

Result write(const QString &hostPath, QByteArrayView bytes, InPlace inPlace)
{
    if (hostPath.isEmpty())
        return {Stage::Create, winerror::PathNotFound};
    QSaveFile file(hostPath);
    file.setDirectWriteFallback(inPlace == InPlace::WhenFolderRefuses);
    errno = 0;
    // Unbuffered, so that a short write (file size limit, disk full) shows in write()'s result:
    // a buffered flush may report success for a file that was cut short.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {Stage::Create, lastError(winerror::AccessDenied)};
    qsizetype written = 0;
    while (written < bytes.size()) {
        errno = 0;
        const qint64 n = file.write(bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            return {Stage::Write, lastError(winerror::WriteFault)}; // the temporary file goes
        written += qsizetype(n);
    }
    errno = 0;
    if (!file.commit())
        return {Stage::Write, lastError(winerror::WriteFault)};
    return {};
}

} // namespace atomicfile
