#pragma once

#include <QString>

// The two services of the desktop shell that the program uses.
namespace shell {

// The current user's Documents folder in Windows form; empty when it cannot be determined,
// including a folder of 260 characters or more.
QString documentsFolder();

// Opens a local file (Windows form) as the desktop would on a double click: the installer starts.
// The result is not examined.
void openFile(const QString &windowsPath);

} // namespace shell
