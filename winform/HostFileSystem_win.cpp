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
    // A folder given with a final delimiter keeps it, as on the other hosts: the lists tell
    // folders from files by it.
    QString windowsPath =
        QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(hostPath).absoluteFilePath()));
    const bool folder = hostPath.endsWith(u'/') || hostPath.endsWith(u'\\');
    if (folder && !windowsPath.endsWith(u'\\'))
        windowsPath += u'\\';
    return windowsPath;
}

} // namespace hostfs
