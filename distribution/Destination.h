#pragma once

#include <QString>

// Where a copy-list entry lands inside a user folder.
namespace destination {

// The folder tail of a folder entry: its last component followed by the entry's trailing "\" if
// it has one, empty for a drive root, cut to its first 1,000 characters. "D:\Update\Forms\" gives
// "Forms\", "D:\Update\Forms" gives "Forms", "D:\" gives "".
QString folderTail(const QString &entry);

// The user folder followed by the entry's folder tail (folders) or name part (files), joined as
// plain text without a separator: "C:\Prog\anna" and "talvek.accde" give "C:\Prog\annatalvek.accde".
QString forEntry(const QString &userFolder, const QString &entry, bool entryIsFolder);

} // namespace destination
