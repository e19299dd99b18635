#include "SharedLock.h"

namespace hostfiles {

HostError hostErrorOf(int hostError)
{
    return HostError::fromWindows(hostError);
}

} // namespace hostfiles
