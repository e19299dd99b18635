#pragma once

#include "HostError.h"
#include "HostFiles.h"

#include <QByteArray>

// Reading a file that other processes save under its update lock (lockForUpdate), such as the
// settings file: the reader holds the lock shared, so that no save is under way while it reads.
namespace hostfiles {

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

// Whether the caller already holds the file's update lock (a save that reads before it writes).
enum class UpdateLockHeld { No, Yes };

// readSettledFile for a file that is saved under its update lock: with the lock held shared where
// it can be, so that a save paused half-way (a writer descheduled for longer than two reads take)
// is never read as settled. A save that holds the lock is waited for as long as lockForUpdate
// waits, then the read fails with a sharing violation; where the lock cannot be had at all, the
// settle rule alone decides. Returns the host error, or none.
HostError readBesideSaves(const Path &path, qint64 maxBytes, QByteArray &bytes, UpdateLockHeld held);

// The failure of a host call of this module (its errno value or Windows code) as a HostError.
HostError hostErrorOf(int hostError);

} // namespace hostfiles
