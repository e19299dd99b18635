#pragma once

#include "HostFiles.h"

#include <functional>

// File copies on the host file system that never leave a half-written file behind. Errors are
// the host's own (see HostFiles.h).
namespace atomiccopy {

// Moves every byte of an open source file into an open, empty target file, calling betweenParts
// (which may be empty) between parts of a long copy and ending with its error when it gives one;
// returns the host error of a failure. Tests put in one that fails part-way.
using DataWriter =
    std::function<HostError(hostfiles::NativeFile source, hostfiles::NativeFile target,
                            const hostfiles::BetweenParts &betweenParts)>;

// The ordinary writer: on Linux the kernel's copy_file_range where it is offered, else a loop over
// one fixed-size buffer, so memory does not grow with the file; parts of hostfiles::kCopyPart.
HostError copyData(hostfiles::NativeFile source, hostfiles::NativeFile target,
                   const hostfiles::BetweenParts &betweenParts);

// A source file open for a copy, and what the copy takes over from it.
struct Source
{
    hostfiles::FileHandle file;
    hostfiles::CarriedAttributes carried;
};

// Opens a file for reading as a copy's source and reads its attributes. Returns the host error of
// a failure.
HostError openSource(const hostfiles::Path &path, Source &source);
// The same for a file below a held folder (see hostfiles::openForReadingBelow).
HostError openSource(const hostfiles::FolderRef &folder, const hostfiles::Path &relativePath,
                     Source &source);

// Copies an opened source into the file `name` of a held folder, replacing a file there as
// atomicfile::Replacement does, links taken as asked (the link rule for folders of other people,
// where a new file takes the folder's owner and group): links followed under that rule stay, the
// old file's owner, group, mode, ACL and extended attributes stay (never a set-user-ID or
// set-group-ID bit the source lacks), a read-only target is refused. The bytes go into a temporary
// file beside the target, which takes its place once complete (for a target not there yet, a
// file without a name where the host makes such files, linked under the name once complete);
// where the folder takes no new file, they go over a target that may be written in place
// (atomicfile::overwriteInPlace). The
// last write time comes from source; so do the mode bits of a new file (POSIX, under the umask)
// and the read-only, hidden, system and archive attributes (Windows). Returns the host error of
// a failure: access denied (EACCES) when source is no regular file, the target is read-only or no
// regular file, or a link the rule refuses; a sharing violation (EBUSY) when both name the same
// file. After a failure the target is as it was (unless it was being written in place) and no
// temporary file remains. betweenParts (may be empty) runs between the parts of a long copy; an
// error from it calls the copy off, the target stays as it was, except that a copy in place is
// always finished, so that no file is left half-written.
HostError replaceFile(const Source &source, const hostfiles::FolderRef &folder,
                      const hostfiles::Path &name, hostfiles::Links links, const DataWriter &writer,
                      const hostfiles::BetweenParts &betweenParts = {});

// True when the file `name` of a held folder, reached as replaceFile reaches it, already has the
// source's size and last write time, so that a copy of unchanged files may pass it over.
bool isUpToDate(const Source &source, const hostfiles::FolderRef &folder,
                const hostfiles::Path &name, hostfiles::Links links);

} // namespace atomiccopy
