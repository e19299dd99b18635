#pragma once

#include <QString>

#include <functional>

class QWidget;

// The common error display: what every handler's error looks like to the user.
namespace errordisplay {

// The program file's name without its folder and without everything from its first "." on,
// its first character as it is and every later letter in lower case: "RXUpdater.exe" gives
// "Rxupdater".
QString title(const QString &programFile);

// The message with "." appended when it is not empty and its last character's code lies above
// that of ".".
QString text(const QString &message);

// Shows one error; tests put a recorder in place of the message box.
using Display = std::function<void(QWidget *owner, const QString &title, const QString &text)>;

// A modal message box with the error icon and an OK button, owned by the active window (or
// owner when no window is active).
void showMessageBox(QWidget *owner, const QString &title, const QString &text);

} // namespace errordisplay
