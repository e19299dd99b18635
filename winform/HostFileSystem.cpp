/*
 * Answers where the process, its program file and the user's Documents folder lie, each in Windows
 * form through fromHost.
 */
#include "HostFileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace hostfs {

namespace {
constexpr qsizetype kMaxPath = 260; // terminating null included
}

QString currentFolder()
{
    return fromHost(QDir::currentPath());
}

QString programFilePath()
{
    return fromHost(QCoreApplication::applicationFilePath());
}

QString documentsFolder()
{
    const QString host = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (host.isEmpty())
        return {};
    const QString folder = fromHost(host);
    // kMaxPath counts the terminating null, so a 259-character folder passes and one of 260 gives
    // empty.
    return folder.size() < kMaxPath ? folder : QString();
}

} // namespace hostfs
