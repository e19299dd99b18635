#pragma once

#include <QString>

namespace desktop {

// Opens a local file (Windows form) as the desktop would on a double click: the installer starts.
// Throws AppError naming the file and the reason when no program could be started for it: no
// opener (xdg-open, package xdg-utils), or an opener that gave up. Needs the window's connection
// to the desktop; a program without a window uses shell::openFileWithoutWindow.
void openFile(const QString &windowsPath);

// The error of a start that failed, with its reason.
QString startFailed(const QString &windowsPath, const QString &reason);

} // namespace desktop
