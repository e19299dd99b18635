#pragma once

#include "HostError.h"
#include "HostFiles.h"

#include <QByteArray>

// Reading a file that other processes save under its update lock (lockForUpdate), such as the
// settings file.
namespace hostfiles {

// Whether the caller already holds the file's update lock (a save that reads before it writes).
enum class UpdateLockHeld { No, Yes };

// readSettledFile for a file that is saved under its update lock. Returns the host error, or none.
HostError readBesideSaves(const Path &path, qint64 maxBytes, QByteArray &bytes, UpdateLockHeld held);

// The failure of a host call of this module (its errno value or Windows code) as a HostError.
HostError hostErrorOf(int hostError);

} // namespace hostfiles
