#include "HostFileSystem.h"

#include "WinPath.h"

#include <QDir>
#include <QFileInfo>

// On Windows the paths of the program are the host's own: drives are the system's, and nothing
// is mapped.
namespace hostfs {

void mapDrive(QChar, const QString &)
{
}

void unmapDrive(QChar)
{
}

bool isLogicalDrive(QChar letter)
{
    return QFileInfo::exists(QString(letter) + QStringLiteral(":/"));
}

QString toHost(const QString &windowsPath)
{
    return winpath::expandFullPath(windowsPath);
}

QString fromHost(const QString &hostPath)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(hostPath).absoluteFilePath()));
}

} // namespace hostfs
