#include "AtomicCopy.h"

#include "AtomicFile.h"

namespace atomiccopy {

int copyData(hostfiles::NativeFile source, hostfiles::NativeFile target)
{
    return hostfiles::copyRest(source, target);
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

    // The system copy cannot open a file for writing that it holds open for reading.
    const std::optional<hostfiles::FileIdentity> targetIdentity = hostfiles::identityOf(target);
    if (targetIdentity && targetIdentity == hostfiles::identityOfOpen(sourceFile.get()))
        return hostfiles::kSharingViolation;

    atomicfile::Replacement replacement(target);
    if (const int error = replacement.create(carried.mode)) {
        if (!replacement.folderRefused())
            return error;
        // Where the folder takes no new file, the system copy still overwrites a file it may write.
        const hostfiles::NativeFile from = sourceFile.get();
        atomicfile::Stage failedStage = atomicfile::Stage::Done;
        return atomicfile::overwriteInPlace(
            replacement.resolvedTarget(), [&](hostfiles::NativeFile file) { return writer(from, file); },
            from, atomicfile::Sync::No, failedStage);
    }
    if (const int error = writer(sourceFile.get(), replacement.descriptor()))
        return error;
    if (const int error = hostfiles::applyCarriedAttributes(replacement.descriptor(), carried))
        return error;
    // Like the system copy, no flush to the disk; the rename keeps a half-written file away.
    atomicfile::Stage failedStage = atomicfile::Stage::Done;
    return replacement.commit(atomicfile::Sync::No, failedStage);
}

} // namespace atomiccopy
