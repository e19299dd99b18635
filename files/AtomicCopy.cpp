#include "AtomicCopy.h"

#include "AtomicFile.h"

namespace atomiccopy {

HostError copyData(hostfiles::NativeFile source, hostfiles::NativeFile target,
                   const hostfiles::BetweenParts &betweenParts)
{
    return hostfiles::copyRest(source, target, betweenParts);
}

HostError openSource(const hostfiles::Path &path, Source &source)
{
    if (const HostError error = hostfiles::openForReading(path, source.file))
        return error;
    return hostfiles::readCarriedAttributes(source.file.get(), source.carried);
}

HostError openSource(const hostfiles::FolderRef &folder, const hostfiles::Path &relativePath,
                     Source &source)
{
    if (const HostError error = hostfiles::openForReadingBelow(folder, relativePath, source.file))
        return error;
    return hostfiles::readCarriedAttributes(source.file.get(), source.carried);
}

bool isUpToDate(const Source &source, const hostfiles::FolderRef &folder,
                const hostfiles::Path &name, hostfiles::Links links)
{
    hostfiles::Place place;
    // A target the links rule refuses is left to the copy, which says why.
    return source.carried.regularFile && !hostfiles::resolvePlace(folder, name, links, place)
           && hostfiles::matchesSizeAndTime(place, source.carried);
}

HostError replaceFile(const Source &source, const hostfiles::FolderRef &folder,
                      const hostfiles::Path &name, hostfiles::Links links, const DataWriter &writer,
                      const hostfiles::BetweenParts &betweenParts)
{
    atomicfile::Replacement replacement(folder, name, links);
    const hostfiles::FileHandle &sourceFile = source.file;
    const hostfiles::CarriedAttributes &carried = source.carried;
    // The system copy refuses anything but a file with "access denied"; a FIFO or a device would
    // otherwise block or never end.
    if (!carried.regularFile)
        return hostfiles::kAccessDenied;

    replacement.keepSpecialBitsOf(carried.specialBits);
    // The system copy cannot open a file for writing that it holds open for reading.
    // A target that cannot be inspected is refused by create() below.
    const bool inspected = !replacement.inspect();
    const std::optional<hostfiles::FileIdentity> &targetIdentity = replacement.replaced().identity;
    if (inspected && targetIdentity
        && targetIdentity == hostfiles::identityOfOpen(sourceFile.get()))
        return hostfiles::kSharingViolation;

    // A new file is written without a name and named once whole: no temporary name, no rename.
    const bool replacing = !inspected || replacement.replaced().exists;
    if (const HostError error = replacing ? replacement.create(carried.mode)
                                    : replacement.createUnnamed(carried.mode)) {
        if (!replacement.folderRefused())
            return error;
        // Where the folder takes no new file, the system copy still overwrites a file it may write.
        // Stopped half-way, the file would hold new bytes followed by old ones: it is finished.
        const hostfiles::BetweenParts neverStop = [&] {
            if (betweenParts)
                betweenParts();
            return HostError{};
        };
        const hostfiles::NativeFile from = sourceFile.get();
        return atomicfile::overwriteInPlace(
                   replacement.replaced(),
                   [&](hostfiles::NativeFile file) { return writer(from, file, neverStop); }, from,
                   atomicfile::Sync::No, replacement.keptSpecialBits())
            .error;
    }
    if (const HostError error = writer(sourceFile.get(), replacement.descriptor(), betweenParts))
        return error;
    if (const HostError error =
            hostfiles::applyCarriedAttributes(replacement.descriptor(), carried))
        return error;
    // Like the system copy, no flush to the disk; the rename keeps a half-written file away.
    return replacement.commit(atomicfile::Sync::No).error;
}

} // namespace atomiccopy
