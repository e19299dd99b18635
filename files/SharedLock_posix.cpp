#include "SharedLock.h"

namespace hostfiles {

HostError hostErrorOf(int hostError)
{
    return HostError::fromErrno(hostError);
}

} // namespace hostfiles
