#include "SharedLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace hostfiles {

SharedHold tryHoldShared(const Path &path, UpdateLock &lock)
{
    // The lock file beside the file behind the links, where lockForUpdate keeps it.
    Place named;
    if (placeOfPath(path, named) != 0)
        return SharedHold::Refused;
    Place place;
    if (resolvePlace(named.folder, named.name, Links::Follow, place) != 0)
        return SharedHold::Refused;
    // Opened for reading only: a reader's open never makes it, nor changes it.
    UpdateLock opened(::openat(place.folder->handle.get(), lockFileName(place.name).constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened.valid())
        return SharedHold::Refused;
    struct stat held{};
    if (::fstat(opened.get(), &held) != 0 || !S_ISREG(held.st_mode))
        return SharedHold::Refused;
    for (;;) {
        if (::flock(opened.get(), LOCK_SH | LOCK_NB) == 0) {
            lock = std::move(opened);
            return SharedHold::Held;
        }
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? SharedHold::Busy : SharedHold::Refused;
    }
}

HostError hostErrorOf(int hostError)
{
    return HostError::fromErrno(hostError);
}

} // namespace hostfiles
