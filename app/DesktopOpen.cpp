#include "DesktopOpen.h"

#include "HostFileSystem.h"

#include <QDesktopServices>
#include <QUrl>

namespace desktop {

void openFile(const QString &windowsPath)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(hostfs::toHost(windowsPath)));
}

} // namespace desktop
