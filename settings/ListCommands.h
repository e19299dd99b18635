#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class IniFile;
struct StoredList;

// The list commands on a stored list, shared by the window and the console program: an entry is
// added only when the list text can hold it, and every change saves the whole list at once.
namespace listcommands {

// Throws AppError when the entry could not come back from the list text as itself: it begins or
// ends with "|", or holds "||" or a line break; or when it would not name the same file when read
// back: it holds a name that is not valid in the system's encoding (U+FFFD stands in its place).
void checkStorable(const QString &entry);

// The entries stored for the list, in order; none when the file or the list is missing. Throws
// AppError (settingsfile::unreadableText) when the file cannot be read whole.
QStringList read(const IniFile &file, const StoredList &list);

// Appends the entry to the stored list and saves the list; returns the list text written.
// Throws AppError when the entry cannot be stored (nothing is written then) or the file cannot be
// read or written.
QString add(IniFile &file, const StoredList &list, const QString &entry);

// Removes the first entry equal to the first of the candidates that the list holds, and saves
// the list; returns the entry removed. Nothing, and nothing written, when the list holds none of
// them. Throws AppError when the file cannot be read or written.
std::optional<QString> remove(IniFile &file, const StoredList &list, const QStringList &candidates);

} // namespace listcommands
