/*
 * Opens a file on Windows through Qt's desktop services and raises AppError when they report that
 * they could not open it.
 */
#include "DesktopOpen.h"

#include "AppError.h"
#include "HostFileSystem.h"

#include <QDesktopServices>
#include <QUrl>

namespace desktop {

void openFile(const QString &windowsPath)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(hostfs::toHost(windowsPath))))
        throw AppError(startFailed(windowsPath, QStringLiteral("Windows kann die Datei nicht öffnen")));
}

} // namespace desktop
