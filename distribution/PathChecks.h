#pragma once

#include <QString>

// The tests that the file operations make on a path before they touch the file system.
namespace pathchecks {

// The folder test: true when the path names an existing folder (a link to a folder counts when the
// folder behind it can be opened for reading), and also when the path's attributes cannot be read
// for a reason other than a missing file, path, device or network name or an invalid name.
bool isFolder(const QString &path);

// Throws AppError when the path is lengthLimit characters or longer (paths with the "\\?\" prefix
// are exempt): "Der angegebene Pfad ist zu lang"; when it holds a ":" other than the drive
// delimiter: "Das Pfadformat wird nicht unterstützt"; when it is empty, blank or holds a control
// character, '"', '<', '>' or '|': "Ungültige Zeichen im Pfad". The tests run in that order.
void checkText(const QString &path, qsizetype lengthLimit);

// Throws AppError "Das Laufwerk wurde nicht gefunden" when the path's drive letter (after the
// "\\?\" prefix) names no drive of this system; network paths ("\\server\...") are not tested.
void checkDrive(const QString &fullPath);

// The length limits of the folder copy and of the file copy.
constexpr qsizetype kFolderPathLimit = 248;
constexpr qsizetype kFilePathLimit = 260;

} // namespace pathchecks
