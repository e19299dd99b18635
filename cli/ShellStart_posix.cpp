/*
 * Starts xdg-open, detached, on the host form of a Windows path, with its input from the null
 * device.
 */
#include "Shell.h"

#include "HostFileSystem.h"

#include <QProcess>

namespace shell {

bool openFileWithoutWindow(const QString &windowsPath)
{
    const QString hostPath = hostfs::toHost(windowsPath);
    // An empty result means no host path, so nothing is started.
    if (hostPath.isEmpty())
        return false;
    QProcess opener;
    opener.setProgram(QStringLiteral("xdg-open"));
    opener.setArguments({hostPath});
    opener.setStandardInputFile(QProcess::nullDevice());
    // True once the process started, not once the file opened.
    return opener.startDetached();
}

} // namespace shell
