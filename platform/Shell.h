#pragma once

#include <QString>

// The services of the desktop shell that need no window (the window's own start of a file is
// desktop::openFile, in the window's module).
namespace shell {

// The current user's Documents folder in Windows form; empty when it cannot be determined,
// including a folder of 260 characters or more.
QString documentsFolder();

// Opens a local file (Windows form) as the desktop would on a double click, from a program without
// a window, which has no desktop connection to ask: the shell's open verb on Windows, xdg-open
// elsewhere. The started program reads nothing from this program's input. False when the start
// could not be made.
bool openFileWithoutWindow(const QString &windowsPath);

} // namespace shell
