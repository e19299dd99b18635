#pragma once

#include "ReplacementHost.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

// What the POSIX host files share among themselves.
namespace hostfiles {

// The failure that errno names now.
inline HostError lastError()
{
    return HostError::fromErrno(errno);
}

struct FolderListingTraits
{
    using Value = DIR *;
    static Value none() { return nullptr; }
    static bool isValid(Value listing) { return listing != nullptr; }
    static HostError close(Value listing)
    {
        return ::closedir(listing) == 0 ? HostError{} : lastError();
    }
};
// An open folder listing.
using FolderListing = UniqueHandle<FolderListingTraits>;

// The file just opened, handed to `file`, or the host error of the failed open.
inline HostError opened(FileHandle handle, FileHandle &file)
{
    if (!handle.valid())
        return lastError();
    file = std::move(handle);
    return {};
}

inline FileIdentity identityFrom(const struct stat &attributes)
{
    return {attributes.st_dev, attributes.st_ino};
}

// What the link `name` in folder (or AT_FDCWD) points to, as it stands; empty with errno set when
// it cannot be read.
Path readLinkAt(int folder, const Path &name);

// resolvePlace, with what the last look saw at the place it ends at: nothing when nothing is
// there.
HostError resolveLooking(const FolderRef &folder, const Path &name, Links links, Place &place,
                         std::optional<struct stat> &seen);

// inspectReplaced for something already looked at in place's folder (no link followed), with
// what that look gave. Returns the host error of a failure.
HostError inspectLooked(const Place &place, const struct stat &attributes, ReplacedFile &replaced);

} // namespace hostfiles
