/*
 * Builds the common error display: a title from the program file's name, the message as its text,
 * and a critical message box.
 */
#include "ErrorDisplay.h"

#include "AppError.h"
#include "WinPath.h"

#include <QApplication>
#include <QMessageBox>

namespace errordisplay {

QString title(const QString &programFile)
{
    QString name = winpath::namePart(programFile);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    // "RXUpdater.exe" is cut to "RXUpdater", then gives "R" + "xupdater". An empty name gives "".
    return name.left(1) + name.mid(1).toLower();
}

QString text(const QString &message)
{
    return withFinalPeriod(message);
}

void showMessageBox(QWidget *owner, const QString &title, const QString &text)
{
    // The active window is preferred as the box's parent, so the box stays in front of whichever
    // window the user is in.
    QWidget *parent = QApplication::activeWindow() ? QApplication::activeWindow() : owner;
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace errordisplay
