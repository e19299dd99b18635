/*
 * Keeps one process-wide table from drive letters to host folders and translates paths both ways
 * through it. Z: starts mapped to the host root, so an absolute host path has a Windows form while
 * Z: stays mapped. mapDrive and unmapDrive change the table that toHost and isLogicalDrive look
 * letters up in and fromHost searches for the best root.
 */
#include "HostFileSystem.h"

#include "WinPath.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace hostfs {

namespace {

// Letter (upper case) to host folder without a trailing "/" ("" for "/").
std::map<char16_t, QString> &driveRoots()
{
    // Created on first use with Z: holding the empty root, which stands for "/".
    static std::map<char16_t, QString> roots{{u'Z', QString()}};
    return roots;
}

QString withoutTrailingSlash(QString folder)
{
    // Every trailing slash goes, so "/" becomes "", the same form the Z: entry uses.
    while (folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

} // namespace

void mapDrive(QChar letter, const QString &hostFolder)
{
    driveRoots()[letter.toUpper().unicode()] = withoutTrailingSlash(
        QDir::cleanPath(QFileInfo(hostFolder).absoluteFilePath()));
}

void unmapDrive(QChar letter)
{
    driveRoots().erase(letter.toUpper().unicode());
}

bool isLogicalDrive(QChar letter)
{
    return driveRoots().count(letter.toUpper().unicode()) != 0;
}

QString toHost(const QString &windowsPath)
{
    QString full = winpath::expandFullPath(windowsPath);
    if (full.startsWith(QLatin1String("\\\\?\\UNC\\")) || full.startsWith(QLatin1String("\\\\.\\")))
        return {};
    if (full.startsWith(QLatin1String("\\\\?\\")))
        full = full.mid(4);
    // Only "X:\..." survives here, so "\\server\share" and a bare "C:" give empty.
    if (full.size() < 3 || full[1] != u':' || full[2] != u'\\')
        return {}; // network paths have no place on this host
    const auto root = driveRoots().find(full[0].toUpper().unicode());
    if (root == driveRoots().end())
        return {};
    // The rest keeps its leading backslash: with C: on "/t/c", "C:\Prog\x" becomes "/t/c/Prog/x"
    // and "C:\" becomes "/t/c/".
    QString rest = full.mid(2);
    rest.replace(u'\\', u'/');
    return root->second + rest;
}

QString fromHost(const QString &hostPath)
{
    const QString absolute = QDir::cleanPath(QFileInfo(hostPath).absoluteFilePath());
    const bool trailingSlash = hostPath.endsWith(u'/') && absolute != QLatin1String("/");
    qsizetype bestLength = -1;
    char16_t bestLetter = u'Z';
    for (const auto &[letter, root] : driveRoots()) {
        // The slash after root keeps "/t/cd" out of a drive on "/t/c".
        const bool inside = root.isEmpty() || absolute == root
                            || absolute.startsWith(root + u'/');
        // The longest root wins; on a tie the strict comparison keeps the letter met first in
        // ascending order.
        if (inside && root.size() > bestLength) {
            bestLength = root.size();
            bestLetter = letter;
        }
    }
    // With no root containing the path, bestLength stays -1 and the whole path follows "Z:".
    QString rest = absolute.mid(std::max<qsizetype>(bestLength, 0));
    rest.replace(u'/', u'\\');
    // A path equal to its root leaves an empty rest, so "/t/c" yields "C:\".
    if (!rest.startsWith(u'\\'))
        rest.prepend(u'\\');
    if (trailingSlash && !rest.endsWith(u'\\'))
        rest += u'\\';
    return QString(QChar(bestLetter)) + u':' + rest;
}

} // namespace hostfs
