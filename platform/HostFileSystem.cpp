#include "HostFileSystem.h"

#include "WinPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <map>

namespace hostfs {

namespace {

#ifndef Q_OS_WIN
// Letter (upper case) to host folder without a trailing "/" ("" for "/").
std::map<char16_t, QString> &driveRoots()
{
    static std::map<char16_t, QString> roots{{u'Z', QString()}};
    return roots;
}

QString withoutTrailingSlash(QString folder)
{
    while (folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}
#endif

} // namespace

void mapDrive(QChar letter, const QString &hostFolder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(letter);
    Q_UNUSED(hostFolder);
#else
    driveRoots()[letter.toUpper().unicode()] = withoutTrailingSlash(
        QDir::cleanPath(QFileInfo(hostFolder).absoluteFilePath()));
#endif
}

void unmapDrive(QChar letter)
{
#ifdef Q_OS_WIN
    Q_UNUSED(letter);
#else
    driveRoots().erase(letter.toUpper().unicode());
#endif
}

bool isLogicalDrive(QChar letter)
{
#ifdef Q_OS_WIN
    return QFileInfo::exists(QString(letter) + QStringLiteral(":/"));
#else
    return driveRoots().count(letter.toUpper().unicode()) != 0;
#endif
}

QString toHost(const QString &windowsPath)
{
    QString full = winpath::expandFullPath(windowsPath);
#ifdef Q_OS_WIN
    return full;
#else
    if (full.startsWith(QLatin1String("\\\\?\\UNC\\")) || full.startsWith(QLatin1String("\\\\.\\")))
        return {};
    if (full.startsWith(QLatin1String("\\\\?\\")))
        full = full.mid(4);
    if (full.size() < 3 || full[1] != u':' || full[2] != u'\\')
        return {}; // network paths have no place on this host
    const auto root = driveRoots().find(full[0].toUpper().unicode());
    if (root == driveRoots().end())
        return {};
    QString rest = full.mid(2);
    rest.replace(u'\\', u'/');
    return root->second + rest;
#endif
}

QString fromHost(const QString &hostPath)
{
    const QString absolute = QDir::cleanPath(QFileInfo(hostPath).absoluteFilePath());
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(absolute);
#else
    const bool trailingSlash = hostPath.endsWith(u'/') && absolute != QLatin1String("/");
    qsizetype bestLength = -1;
    char16_t bestLetter = u'Z';
    for (const auto &[letter, root] : driveRoots()) {
        const bool inside = root.isEmpty() || absolute == root
                            || absolute.startsWith(root + u'/');
        if (inside && root.size() > bestLength) {
            bestLength = root.size();
            bestLetter = letter;
        }
    }
    QString rest = absolute.mid(std::max<qsizetype>(bestLength, 0));
    rest.replace(u'/', u'\\');
    if (!rest.startsWith(u'\\'))
        rest.prepend(u'\\');
    if (trailingSlash && !rest.endsWith(u'\\'))
        rest += u'\\';
    return QString(QChar(bestLetter)) + u':' + rest;
#endif
}

QString currentFolder()
{
    return fromHost(QDir::currentPath());
}

QString programFilePath()
{
    return fromHost(QCoreApplication::applicationFilePath());
}

} // namespace hostfs
