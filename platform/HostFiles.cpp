/*
 * Turns Windows-form paths into host paths and host errors into the system's text, both by way of
 * Windows codes.
 */
#include "HostFiles.h"

#include "HostFileSystem.h"
#include "WinError.h"

namespace hostfiles {

Path fromWindowsPath(const QString &windowsPath)
{
    return fromHostText(hostfs::toHost(windowsPath));
}

QString message(int hostError)
{
    return winerror::message(windowsCode(hostError));
}

} // namespace hostfiles
