#include "Shell.h"

#include "HostFileSystem.h"

#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrl>

namespace shell {

namespace {
constexpr qsizetype kMaxPath = 260; // terminating null included
}

QString documentsFolder()
{
    const QString host = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (host.isEmpty())
        return {};
    const QString folder = hostfs::fromHost(host);
    return folder.size() < kMaxPath ? folder : QString();
}

void openFile(const QString &windowsPath)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(hostfs::toHost(windowsPath)));
}

} // namespace shell
