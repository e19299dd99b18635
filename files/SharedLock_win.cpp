#include "SharedLock.h"

namespace hostfiles {

// The update lock is a mutex here, which has no shared hold. None is needed: a save in place
// opens the file for no sharing at all, so it cannot begin while a reader has the file open, and
// a reader cannot open it while the save writes.
SharedHold tryHoldShared(const Path &, UpdateLock &)
{
    return SharedHold::Refused;
}

HostError hostErrorOf(int hostError)
{
    return HostError::fromWindows(hostError);
}

} // namespace hostfiles
