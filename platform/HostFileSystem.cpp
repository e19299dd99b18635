/*
 * Gives the current folder and the program's own file path in the program's path form, through
 * fromHost.
 */
#include "HostFileSystem.h"

#include <QCoreApplication>
#include <QDir>

namespace hostfs {

QString currentFolder()
{
    return fromHost(QDir::currentPath());
}

QString programFilePath()
{
    return fromHost(QCoreApplication::applicationFilePath());
}

} // namespace hostfs
