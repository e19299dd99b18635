#pragma once

#include "HostFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

// What the POSIX host files share among themselves.
namespace hostfiles {

struct FolderListingTraits
{
    using Value = DIR *;
    static Value none() { return nullptr; }
    static bool isValid(Value listing) { return listing != nullptr; }
    static int close(Value listing) { return ::closedir(listing) == 0 ? 0 : errno; }
};
// An open folder listing.
using FolderListing = UniqueHandle<FolderListingTraits>;

// What the link `name` in folder (or AT_FDCWD) points to, as it stands; empty with errno set when
// it cannot be read.
Path readLinkAt(int folder, const Path &name);

// inspectReplaced for something already looked at in place's folder (no link followed), with
// what that look gave. Returns 0 or the host error.
int inspectLooked(const Place &place, const struct stat &attributes, ReplacedFile &replaced);

} // namespace hostfiles
