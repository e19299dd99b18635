#include "SharedLock.h"

namespace hostfiles {

HostError readBesideSaves(const Path &path, qint64 maxBytes, QByteArray &bytes, UpdateLockHeld)
{
    return hostErrorOf(readSettledFile(path, maxBytes, bytes));
}

} // namespace hostfiles
