#pragma once

#include <QString>

// The desktop shell's start of a file for a program without a window (the window's own start of a
// file is desktop::openFile, in the window's module).
namespace shell {

// Opens a local file (Windows form) as the desktop would on a double click, from a program without
// a window, which has no desktop connection to ask: the shell's open verb on Windows, xdg-open
// elsewhere. The started program reads nothing from this program's input. False when the start
// could not be made.
bool openFileWithoutWindow(const QString &windowsPath);

} // namespace shell
