#pragma once

#include <QString>

namespace desktop {

// Opens a local file (Windows form) as the desktop would on a double click: the installer starts.
// The result is not examined. Needs the window's connection to the desktop; a program without a
// window uses shell::openFileWithoutWindow.
void openFile(const QString &windowsPath);

} // namespace desktop
