#include "HostFiles.h"

#include "HostFileSystem.h"
#include "WinError.h"

#include <QCryptographicHash>

#include <memory>

namespace hostfiles {

namespace {

constexpr qint64 kBufferSize = 256 * 1024;

HostError copyWithBuffer(NativeFile source, NativeFile target, const BetweenParts &betweenParts)
{
    const auto buffer = std::make_unique<char[]>(kBufferSize);
    qint64 sincePart = 0;
    for (;;) {
        qint64 got = 0;
        if (const HostError error = readSome(source, buffer.get(), kBufferSize, got))
            return error;
        if (got == 0)
            return {};
        if (const HostError error = writeAll(target, QByteArrayView(buffer.get(), got)))
            return error;
        sincePart += got;
        if (sincePart >= kCopyPart && betweenParts) {
            sincePart = 0;
            if (const HostError error = betweenParts())
                return error;
        }
    }
}

// Reads from the file until its end into bytes, which holds the length the file had when opened;
// what it grew by since is appended. Returns the host error of a failure; access denied once there
// is more than maxBytes.
HostError readToEnd(NativeFile file, qint64 maxBytes, QByteArray &bytes)
{
    qint64 filled = 0;
    while (filled < bytes.size()) {
        qint64 got = 0;
        if (const HostError error =
                readSome(file, bytes.data() + filled, bytes.size() - filled, got))
            return error;
        if (got == 0) {
            bytes.truncate(filled);
            return {};
        }
        filled += got;
    }
    char more[4096];
    for (;;) {
        qint64 got = 0;
        if (const HostError error = readSome(file, more, qint64(sizeof more), got))
            return error;
        if (got == 0)
            return {};
        if (bytes.size() + got > maxBytes)
            return kAccessDenied;
        bytes.append(more, got);
    }
}

} // namespace

Path fromWindowsPath(const QString &windowsPath)
{
    return fromHostText(hostfs::toHost(windowsPath));
}

bool isMissing(const HostError &error)
{
    const int code = error.windowsCode();
    return code == winerror::FileNotFound || code == winerror::PathNotFound;
}

HostError copyRest(NativeFile source, NativeFile target, const BetweenParts &betweenParts)
{
    const KernelCopy kernel = copyInKernel(source, target, betweenParts);
    switch (kernel.outcome) {
    case KernelCopy::Outcome::Copied:
        return {};
    case KernelCopy::Outcome::Failed:
        return kernel.error;
    case KernelCopy::Outcome::NotOffered:
        break;
    }
    return copyWithBuffer(source, target, betweenParts);
}

HostError readSettledFile(const Path &path, qint64 maxBytes, QByteArray &bytes)
{
    bytes.clear();
    FileHandle file;
    if (const HostError error = openForReading(path, file))
        return error;
    // Of the read before, only its digest is kept: a large file is held once.
    QByteArray previous;
    // A save in place takes a few milliseconds; a hundred reads outlast many of them.
    for (int attempt = 0; attempt < 100; ++attempt) {
        OpenFileInfo before;
        if (const HostError error = describe(file.get(), before))
            return error;
        if (!before.regularFile || before.size > maxBytes)
            return kAccessDenied;
        QByteArray read(before.size, Qt::Uninitialized);
        if (const HostError error = rewind(file.get()))
            return error;
        if (const HostError error = readToEnd(file.get(), maxBytes, read))
            return error;
        OpenFileInfo after;
        if (const HostError error = describe(file.get(), after))
            return error;
        // The change time moves when a write begins, not when it ends: a read during a write
        // can see the same time before and after. Two equal reads in a row were no such read.
        const bool steady = after.size == before.size && after.changed == before.changed
                            && read.size() == before.size;
        const QByteArray digest = steady ? QCryptographicHash::hash(read, QCryptographicHash::Sha256)
                                         : QByteArray();
        if (steady && digest == previous) {
            bytes = std::move(read);
            return {};
        }
        previous = digest;
    }
    return kSharingViolation;
}

} // namespace hostfiles
