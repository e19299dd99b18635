/*
 * Finds the user's Documents folder through Qt and gives it in Windows form, but only when it fits
 * within 260 characters, null included.
 */
#include "Shell.h"

#include "HostFileSystem.h"

#include <QStandardPaths>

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
    // 259 characters pass; 260 leave no room for the null.
    return folder.size() < kMaxPath ? folder : QString();
}

} // namespace shell
