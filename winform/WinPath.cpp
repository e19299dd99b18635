#include "WinPath.h"

#include "AppError.h"
#include "HostFileSystem.h"

#include <QStringList>

namespace winpath {

namespace {

bool isDelimiter(QChar c)
{
    return c == u'\\' || c == u'/';
}

bool isDriveLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool startsWithDrive(const QString &path)
{
    return path.size() >= 2 && isDriveLetter(path[0]) && path[1] == u':';
}

qsizetype lastDelimiter(const QString &path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (path[i] == u'\\' || path[i] == u':')
            return i;
    }
    return -1;
}

// The root of an absolute path in canonical form ("C:", "\\server\share", "\\.") and the
// rest after it.
struct RootAndRest
{
    QString root;
    QString rest;
};

RootAndRest splitUnc(const QString &path)
{
    // path starts with "\\"; the root takes the server and the share component.
    qsizetype pos = 2;
    for (int component = 0; component < 2 && pos < path.size(); ++component) {
        while (pos < path.size() && path[pos] == u'\\')
            ++pos;
        while (pos < path.size() && path[pos] != u'\\')
            ++pos;
    }
    QString root = path.left(pos);
    // Runs of delimiters between server and share collapse to one.
    QString canonicalRoot = QStringLiteral("\\\\");
    const QStringList parts = root.mid(2).split(u'\\', Qt::SkipEmptyParts);
    canonicalRoot += parts.join(u'\\');
    return {canonicalRoot, path.mid(pos)};
}

QString rootOf(const QString &absolutePath)
{
    if (absolutePath.startsWith(QLatin1String("\\\\")))
        return splitUnc(absolutePath).root;
    return absolutePath.left(2);
}

QString normalise(const QString &root, const QString &rest, bool rootNeedsDelimiter)
{
    const bool trailingDelimiter = rest.endsWith(u'\\');
    QStringList kept;
    const QStringList components = rest.split(u'\\', Qt::SkipEmptyParts);
    for (QString component : components) {
        if (component == QLatin1String("."))
            continue;
        if (component == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        // A component ending in one period loses it ("a." names "a"); "..." is a valid name.
        if (component.endsWith(u'.') && !component.endsWith(QLatin1String("..")))
            component.chop(1);
        kept.append(component);
    }
    if (!trailingDelimiter && !kept.isEmpty()) {
        QString &last = kept.last();
        while (!last.isEmpty() && (last.endsWith(u'.') || last.endsWith(u' ')))
            last.chop(1);
        if (last.isEmpty())
            kept.removeLast();
    }
    QString result = root;
    if (kept.isEmpty()) {
        if (rootNeedsDelimiter || trailingDelimiter)
            result += u'\\';
        return result;
    }
    result += u'\\';
    result += kept.join(u'\\');
    if (trailingDelimiter)
        result += u'\\';
    return result;
}

// True for a path "X:\..." that the expansion would give back as it is: "\" delimiters only, no
// empty, "." or ".." component, no component ending in a single period, and a last component not
// ending in a period or a blank. Most paths the program meets are such, and telling costs far
// less than expanding.
bool isExpandedDrivePath(const QString &path)
{
    if (path.size() < 3 || !isDriveLetter(path[0]) || path[1] != u':' || path[2] != u'\\')
        return false;
    qsizetype start = 3;
    while (start < path.size()) {
        qsizetype end = start;
        while (end < path.size() && path[end] != u'\\') {
            if (path[end] == u'/')
                return false;
            ++end;
        }
        const QStringView component = QStringView(path).sliced(start, end - start);
        if (component.isEmpty() || component == u"." || component == u"..")
            return false;
        if (component.endsWith(u'.') && !component.endsWith(u".."))
            return false;
        if (end == path.size() && (component.endsWith(u'.') || component.endsWith(u' ')))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

QString folderPart(const QString &path)
{
    return path.left(lastDelimiter(path) + 1);
}

QString namePart(const QString &path)
{
    return path.mid(lastDelimiter(path) + 1);
}

bool endsWithDelimiter(const QString &path)
{
    return path.endsWith(u'\\') || path.endsWith(u'/') || path.endsWith(u':');
}

QString join(const QString &first, const QString &second)
{
    if (first.isEmpty() || endsWithDelimiter(first))
        return first + second;
    return first + u'\\' + second;
}

bool hasInvalidCharacters(const QString &path)
{
    bool onlyBlanks = true;
    for (const QChar c : path) {
        if (c.unicode() < 32 || c == u'"' || c == u'<' || c == u'>' || c == u'|')
            return true;
        onlyBlanks = onlyBlanks && c.unicode() <= 32;
    }
    return onlyBlanks;
}

void refuseInvalidCharacters(const QString &path)
{
    if (hasInvalidCharacters(path))
        throw AppError(QStringLiteral("Ungültige Zeichen im Pfad"));
}

bool hasLongPathPrefix(const QString &path)
{
    return path.startsWith(QLatin1String("\\\\?\\")) || path.startsWith(QLatin1String("\\\\.\\"));
}

QString expandFullPath(const QString &path)
{
    // A full path is expanded without the current folder, which costs the host a call each time.
    if (isFullPath(path))
        return expandFullPath(path, QString());
    return expandFullPath(path, hostfs::currentFolder());
}

bool isFullPath(const QString &path)
{
    return path.startsWith(QLatin1String("\\\\"))
           || (startsWithDrive(path) && path.size() >= 3 && isDelimiter(path[2]));
}

QString expandFullPath(const QString &path, const QString &currentFolder)
{
    if (path.isEmpty() || path.startsWith(QLatin1String("\\\\?\\")) || isExpandedDrivePath(path))
        return path;
    if (!isFullPath(currentFolder) && !isFullPath(path))
        return path; // nothing to resolve against
    QString p = path;
    p.replace(u'/', u'\\');

    if (p.startsWith(QLatin1String("\\\\.\\")))
        return normalise(QStringLiteral("\\\\."), p.mid(3), true);
    if (p.startsWith(QLatin1String("\\\\"))) {
        const RootAndRest split = splitUnc(p);
        return normalise(split.root, split.rest, false);
    }
    if (startsWithDrive(p)) {
        if (p.size() >= 3 && p[2] == u'\\')
            return normalise(p.left(2), p.mid(2), true);
        // Drive-relative: against the current folder on its own drive, else against that root.
        const bool sameDrive = startsWithDrive(currentFolder)
                               && currentFolder[0].toUpper() == p[0].toUpper();
        const QString base = sameDrive ? currentFolder : p.left(2) + u'\\';
        return expandFullPath(join(base, p.mid(2)), currentFolder);
    }
    if (p.startsWith(u'\\'))
        return expandFullPath(rootOf(currentFolder) + p, currentFolder);
    return expandFullPath(join(currentFolder, p), currentFolder);
}

} // namespace winpath
