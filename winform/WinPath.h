#pragma once

#include <QString>

// Text rules for Windows-form paths ("\" delimiter, ":" drive delimiter). Every path inside the
// program has this form on every host; lengths count UTF-16 code units.
namespace winpath {

// Text up to and including the last "\" or ":"; empty when there is neither.
QString folderPart(const QString &path);

// Text after the last "\" or ":"; the whole path when there is neither.
QString namePart(const QString &path);

// True when the path ends with "\", "/" or ":" (a join adds no delimiter after it).
bool endsWithDelimiter(const QString &path);

// first + "\" + second, without the "\" when first is empty or already ends with a delimiter.
QString join(const QString &first, const QString &second);

// True when the path is empty or blank, or holds a character no Windows path may hold: a control
// character, '"', '<', '>' or '|'.
bool hasInvalidCharacters(const QString &path);

// Throws AppError "Ungültige Zeichen im Pfad" when hasInvalidCharacters(path).
void refuseInvalidCharacters(const QString &path);

// True for "\\?\" and "\\.\" paths, which Windows passes on without normalising their text.
bool hasLongPathPrefix(const QString &path);

// True for "X:\..." and "\\..." paths (either delimiter).
bool isFullPath(const QString &path);

// The full path as Windows expands it: relative, drive-relative ("C:x") and root-relative ("\x")
// paths resolved against the current folder, "/" turned into "\", runs of delimiters collapsed,
// "." and ".." evaluated (never above the drive root or the UNC share), trailing periods and
// blanks cut from the last component, a trailing "\" kept, "\\?\" paths left as they are.
QString expandFullPath(const QString &path);

// The same expansion against a given current folder (a full Windows-form path).
QString expandFullPath(const QString &path, const QString &currentFolder);

} // namespace winpath
