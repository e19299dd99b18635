#include "AtomicCopy.h"

#include "AtomicFile.h"

#include <memory>

namespace atomiccopy {

namespace {

constexpr qint64 kBufferSize = 256 * 1024;

int copyWithBuffer(hostfiles::NativeFile source, hostfiles::NativeFile target)
{
    const auto buffer = std::make_unique<char[]>(kBufferSize);
    for (;;) {
        qint64 got = 0;
        if (const int error = hostfiles::readSome(source, buffer.get(), kBufferSize, got))
            return error;
        if (got == 0)
            return 0;
        if (const int error = hostfiles::writeAll(target, QByteArrayView(buffer.get(), got)))
            return error;
    }
}

} // namespace

int copyData(hostfiles::NativeFile source, hostfiles::NativeFile target)
{
    bool moved = false;
    const int error = hostfiles::copyInKernel(source, target, moved);
    if (error || moved)
        return error;
    return copyWithBuffer(source, target);
}

int replaceFile(const hostfiles::Path &source, const hostfiles::Path &target,
                const DataWriter &writer)
{
    hostfiles::FileHandle sourceFile;
    if (const int error = hostfiles::openForReading(source, sourceFile))
        return error;
    hostfiles::CarriedAttributes carried;
    if (const int error = hostfiles::readCarriedAttributes(sourceFile.get(), carried))
        return error;
    // The system copy refuses anything but a file with "access denied"; a FIFO or a device would
    // otherwise block or never end.
    if (!carried.regularFile)
        return hostfiles::kAccessDenied;

    if (hostfiles::isExistingFolder(target))
        return hostfiles::kAccessDenied;
    // The system copy cannot open a file for writing that it holds open for reading.
    const std::optional<hostfiles::FileIdentity> targetIdentity = hostfiles::identityOf(target);
    if (targetIdentity && targetIdentity == hostfiles::identityOfOpen(sourceFile.get()))
        return hostfiles::kSharingViolation;

    atomicfile::Replacement replacement(target);
    if (const int error = replacement.create(carried.mode))
        return error;
    if (const int error = writer(sourceFile.get(), replacement.descriptor()))
        return error;
    if (const int error = hostfiles::applyCarriedAttributes(replacement.descriptor(), carried))
        return error;
    // Like the system copy, no flush to the disk; the rename keeps a half-written file away.
    if (const int error = replacement.finishWriting(atomicfile::Sync::No))
        return error;
    return replacement.replaceTarget();
}

} // namespace atomiccopy
