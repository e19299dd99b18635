#pragma once

#include "HostFiles.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// What a whole-or-nothing replacement needs of the host besides generic file calls: what the
// replaced file is, taking over its attributes, putting the new file in its place, telling
// whether the writer of a temporary file has ended, and the update lock. ReplacementHost.cpp
// holds the rules that are the same on every host (the lock's patience, when a writer counts as
// ended); ReplacementHost_posix.cpp and ReplacementHost_win.cpp give each one attempt.
namespace hostfiles {

// The file that a replacement replaces, and what the replacement keeps of it.
struct ReplacedFile
{
    // The end of the chain of symbolic links at the target: the file behind them in its own
    // folder, or the place a dangling link points to, where the new file is created.
    Place place;
    bool exists = false;
    std::optional<FileIdentity> identity; // of what exists there
    bool regularFile = false;
    bool readOnly = false; // POSIX: the owner's write bit is clear; Windows: the read-only attribute
#ifndef Q_OS_WIN
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    unsigned mode = 0;
    // Name and value of each extended attribute, the POSIX ACL (system.posix_acl_access) included.
    std::vector<std::pair<QByteArray, QByteArray>> extendedAttributes;
    bool extendedAttributesRead = true; // false when they could not all be read
#endif
};
// Reads what is at a place that resolvePlace gave (no link is followed any more). Returns the
// host error of a failure.
HostError inspectReplaced(const Place &place, ReplacedFile &replaced);
// resolvePlace and inspectReplaced in one: where the host lets it, the look that ends the
// resolution is the one inspected, so that a name is looked up once. Returns the host error of a
// failure.
HostError resolveReplaced(const FolderRef &folder, const Path &name, Links links,
                          ReplacedFile &replaced);

// Gives an open temporary file the owner, group, mode, ACL and other extended attributes of the
// file it is to replace (POSIX; on Windows putInPlace keeps them): Taken; NotPermitted when the
// process may not give them all, as an ordinary user may not give a file to a colleague: then
// the new content has to go over the old file in place; Failed with the host error. A
// set-user-ID or set-group-ID bit of the old file stays only where keptSpecialBits (the
// source's) has it too.
struct AttributeTakeOver
{
    enum class Outcome { Taken, NotPermitted, Failed };
    Outcome outcome = Outcome::NotPermitted;
    HostError error{}; // for Failed
};
AttributeTakeOver takeOverAttributes(NativeFile temporary, const ReplacedFile &replaced,
                                     unsigned keptSpecialBits);

// Clears the set-user-ID and set-group-ID bits of a file rewritten in place that keptSpecialBits
// lacks (POSIX). Returns the host error of a failure.
HostError dropSpecialBits(NativeFile file, unsigned keptSpecialBits);

// Gives a file just made in a held folder the folder's owner and group (under the link rule,
// where this process may give them; POSIX). Returns the host error of a failure.
HostError giveFolderOwner(NativeFile file, const HeldFolder &folder);

// Puts a finished, closed temporary file of the same folder in the place of target: a rename on
// POSIX hosts; on Windows ReplaceFileW for an existing target, which keeps its ACL, attributes,
// creation time and streams. ReplaceFileW moves the old file aside before it moves the new one
// in; backupName (when not empty) is where the old file waits meanwhile, so that a process ended
// between the two steps leaves it under a name that says whose it was and what it replaced.
// Returns the host error of a failure.
HostError putInPlace(const HeldFolder &folder, const Path &temporaryName, const Path &targetName,
                     bool targetExists, const Path &backupName);

// Renames a file of a held folder to a name that nothing has. Returns the host error of a
// failure (the one for an existing file when the name is taken).
HostError renameToFreeName(const HeldFolder &folder, const Path &from, const Path &to);

// Who writes a temporary file: this boot of the system (8 characters) and this process.
QString bootTag();
qint64 processId();
// True when the writer of that boot and process id no longer runs.
bool isWriterGone(const QString &bootTag, qint64 processId);

// A handle as files have, closed in its own way (Windows: a mutex is released first).
struct UpdateLockTraits : FileTraits
{
    static HostError close(Value lock);
};
// An exclusive lock held by one process at a time for a short update of a file.
using UpdateLock = UniqueHandle<UpdateLockTraits>;
// Takes the update lock of the file at path (links at its end followed), waiting for another
// holder up to a few seconds. Returns no error with the lock in `lock`, or the host error: access
// denied for a process that may not write the file, the host's refusal where no lock can be
// taken (an update is never made without one), a lock violation (EWOULDBLOCK) when another
// holder keeps it. POSIX: the lock is a lock file beside the file (".<name>.lock") that only who
// may write the file can open: it has the file's owner and group, and read and write rights for
// exactly the classes that may write the file; its owner brings it in line whenever the file's
// rights changed.
HostError lockForUpdate(const Path &path, UpdateLock &lock);
// The name of the lock file of a file named `name` (POSIX).
Path lockFileName(const Path &name);

// Whether the caller already holds the file's update lock (a save that reads before it writes).
enum class UpdateLockHeld { No, Yes };
// readSettledFile for a file that is saved under its update lock, such as the settings file: the
// reader holds the lock shared where it can, so that a save paused half-way (a writer descheduled
// for longer than two reads take) is never read as settled. A save that holds the lock is waited
// for as long as lockForUpdate waits, then the read fails with a sharing violation; where the lock
// cannot be had at all, the settle rule alone decides. Returns the host error, or none.
HostError readBesideSaves(const Path &path, qint64 maxBytes, QByteArray &bytes,
                          UpdateLockHeld held);

// One attempt each, for the rules of ReplacementHost.cpp.

// True when a boot tag names this boot of the system (or this host cannot tell boots apart).
bool isThisBoot(const QString &bootTag);
// True when the host says that no process of that id runs (of this boot); false when it runs
// or the host cannot tell.
bool isProcessGone(qint64 processId);

// Opens what the update lock of the file at path is taken on, not taken yet (POSIX: the lock
// file; Windows: a named mutex of the whole system). Returns the host error of a failure; no
// error and no lock where the host has none to give, and the update goes on without.
HostError openUpdateLock(const Path &path, UpdateLock &lock);
// One attempt to take an opened update lock, without waiting: Taken; Busy while another holder
// keeps it, with the error that says so; Failed with the host error (a file system without
// locks: the update is refused, never made without one).
struct LockAttempt
{
    enum class Outcome { Taken, Busy, Failed };
    Outcome outcome = Outcome::Failed;
    HostError error{}; // for Busy and Failed
};
LockAttempt tryLockForUpdate(NativeFile lock);

// What one attempt at the shared hold of a file's update lock gave.
enum class SharedHold {
    Held,    // held in `lock` until it is let go
    Busy,    // a save holds it now
    Refused, // there is no lock this process can open: no save yet made one, the process may not
             // open it (only who may write the file can), the file system takes no locks, or the
             // host keeps readers and an in-place save apart by itself (Windows)
};
// One attempt, without waiting, to hold the update lock of the file at path (links at its end
// followed, as lockForUpdate takes them) shared with other readers. No lock file is made.
SharedHold tryHoldShared(const Path &path, UpdateLock &lock);

} // namespace hostfiles
