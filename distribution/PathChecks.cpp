#include "PathChecks.h"

#include "AppError.h"
#include "HostFileSystem.h"
#include "WinError.h"
#include "WinPath.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>

#include <dirent.h>

namespace pathchecks {

namespace {

const QLatin1String kLongPathPrefix("\\\\?\\");
const QLatin1String kLongUncPrefix("\\\\?\\UNC\\");

qsizetype prefixLength(const QString &path)
{
    if (path.startsWith(kLongUncPrefix))
        return kLongUncPrefix.size();
    if (path.startsWith(kLongPathPrefix))
        return kLongPathPrefix.size();
    return 0;
}

bool isDriveLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool hasMisplacedColon(const QString &path)
{
    const qsizetype driveColon = prefixLength(path) + 1;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] != u':')
            continue;
        if (i == driveColon && isDriveLetter(path[i - 1]))
            continue;
        return true;
    }
    return false;
}

// The errors after which a path counts as no folder; any other reason to fail counts as one.
bool meansNoFolder(int windowsCode)
{
    switch (windowsCode) {
    case winerror::FileNotFound:
    case winerror::PathNotFound:
    case winerror::NotReady:
    case winerror::BadNetPath:
    case winerror::BadNetName:
    case winerror::InvalidName:
    case winerror::BadPathName:
        return true;
    default:
        return false;
    }
}

bool canOpenFolder(const QByteArray &hostPath)
{
    DIR *folder = ::opendir(hostPath.constData());
    if (!folder)
        return false;
    ::closedir(folder);
    return true;
}

} // namespace

bool isFolder(const QString &path)
{
    const QString host = hostfs::toHost(path);
    if (host.isEmpty())
        return false; // an unmapped drive or a network path: path not found
    QByteArray hostPath = QFile::encodeName(host);
    // A final "/" would make lstat follow a link, which must be looked at first.
    while (hostPath.size() > 1 && hostPath.endsWith('/'))
        hostPath.chop(1);
    struct stat attributes{};
    if (::lstat(hostPath.constData(), &attributes) != 0)
        return !meansNoFolder(winerror::fromErrno(errno));
    if (S_ISDIR(attributes.st_mode))
        return true;
    if (!S_ISLNK(attributes.st_mode))
        return false;
    // A link counts as a folder only when the folder behind it can be opened for reading.
    struct stat target{};
    return ::stat(hostPath.constData(), &target) == 0 && S_ISDIR(target.st_mode)
           && canOpenFolder(hostPath);
}

void checkText(const QString &path, qsizetype lengthLimit)
{
    if (path.size() >= lengthLimit && !path.startsWith(kLongPathPrefix))
        throw AppError(QStringLiteral("Der angegebene Pfad ist zu lang"));
    if (hasMisplacedColon(path))
        throw AppError(QStringLiteral("Das Pfadformat wird nicht unterstützt"));
    if (winpath::hasInvalidCharacters(path))
        throw AppError(QStringLiteral("Ungültige Zeichen im Pfad"));
}

void checkDrive(const QString &fullPath)
{
    const qsizetype prefix = prefixLength(fullPath);
    if (prefix == kLongUncPrefix.size() || (prefix == 0 && fullPath.startsWith(QLatin1String("\\\\"))))
        return;
    const bool known = fullPath.size() > prefix && isDriveLetter(fullPath[prefix])
                       && hostfs::isLogicalDrive(fullPath[prefix]);
    if (!known)
        throw AppError(QStringLiteral("Das Laufwerk wurde nicht gefunden"));
}

} // namespace pathchecks
