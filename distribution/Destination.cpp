/*
 * Joins a user folder and a copy-list entry into a destination name, keeping a folder entry's
 * trailing delimiter and capping the tail's length.
 */
#include "Destination.h"

#include "WinPath.h"

namespace destination {

namespace {
constexpr qsizetype kMaxTailLength = 1000;
}

QString folderTail(const QString &entry)
{
    const bool trailingDelimiter = entry.endsWith(u'\\');
    // The trailing delimiter is dropped first, so that the entry's last component, not what
    // follows its final delimiter, becomes the name part.
    const QString withoutDelimiter = trailingDelimiter ? entry.chopped(1) : entry;
    const QString component = winpath::namePart(withoutDelimiter);
    if (component.isEmpty())
        return {};
    QString tail = trailingDelimiter ? component + u'\\' : component;
    tail.truncate(kMaxTailLength);
    return tail;
}

QString forEntry(const QString &userFolder, const QString &entry, bool entryIsFolder)
{
    return userFolder + (entryIsFolder ? folderTail(entry) : winpath::namePart(entry));
}

} // namespace destination
