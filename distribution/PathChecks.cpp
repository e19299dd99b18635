/*
 * Checks Windows-form path text and asks the host file system whether a path is a folder or names
 * a known drive, before any copy touches files. The long-path prefixes are recognised, so that the
 * drive letter and its colon are looked for after them.
 */
#include "PathChecks.h"

#include "AppError.h"
#include "CopyMessages.h"
#include "HostFileSystem.h"
#include "HostFiles.h"
#include "WinError.h"
#include "WinPath.h"

namespace pathchecks {

namespace {

const QLatin1String kLongPathPrefix("\\\\?\\");
const QLatin1String kLongUncPrefix("\\\\?\\UNC\\");

// Returns how many characters of extended-length prefix open the path; the UNC form is tested
// first because it begins with the shorter prefix.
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
    // The only colon allowed sits right after a drive letter that follows any prefix: in
    // "\\?\C:\x" the prefix has 4 characters, so the letter must be at index 4 and the colon at
    // index 5.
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

} // namespace

bool isFolder(const QString &path)
{
    const hostfiles::Path host = hostfiles::fromWindowsPath(path);
    if (host.isEmpty())
        return false; // an unmapped drive or a network path: path not found
    const hostfiles::FolderProbe probe = hostfiles::probeFolder(
        hostfiles::withoutTrailingDelimiters(host));
    // When the probe fails, its code alone decides; probe.folder is read only after a probe
    // without error.
    if (probe.error)
        return !meansNoFolder(probe.error.windowsCode());
    return probe.folder;
}

void checkText(const QString &path, qsizetype lengthLimit)
{
    if (path.size() >= lengthLimit && !path.startsWith(kLongPathPrefix))
        throw AppError(copymessages::pathTooLong());
    if (hasMisplacedColon(path))
        throw AppError(copymessages::pathFormatNotSupported());
    winpath::refuseInvalidCharacters(path);
}

void checkDrive(const QString &fullPath)
{
    const qsizetype prefix = prefixLength(fullPath);
    // Extended UNC paths and plain paths beginning with two backslashes are network paths and pass
    // untested.
    if (prefix == kLongUncPrefix.size() || (prefix == 0 && fullPath.startsWith(QLatin1String("\\\\"))))
        return;
    const bool known = fullPath.size() > prefix && isDriveLetter(fullPath[prefix])
                       && hostfs::isLogicalDrive(fullPath[prefix]);
    if (!known)
        throw AppError(copymessages::driveNotFound());
}

} // namespace pathchecks
