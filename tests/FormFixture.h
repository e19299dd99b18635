#pragma once

#include "RXUpdaterMain.h"
#include "TempDrives.h"

#include <QApplication>
#include <QListWidget>
#include <QStringList>
#include <QTest>

#include <memory>

// The entries of a list box, in order.
inline QStringList listEntries(const QListWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result.append(list->item(i)->text());
    return result;
}

// A TForm6 whose program file lies on a temporary drive C:, with the settings file
// C:\TKBackupqrn.ini beside it, and whose error display records instead of showing a message box.
struct FormFixture
{
    static inline const QString kProgramFile = QStringLiteral("C:\\RXUpdater");
    static inline const QString kSettingsFile = QStringLiteral("C:\\TKBackupqrn.ini");

    TempDrives drives;
    QStringList errors; // "title|text" of every error shown
    std::unique_ptr<TForm6> form;

    FormFixture() { drives.map(u'C'); }

    FormServices services()
    {
        FormServices s;
        s.programFile = kProgramFile;
        s.settingsFile = kSettingsFile;
        s.showError = [this](QWidget *, const QString &title, const QString &text) {
            errors.append(title + u'|' + text);
        };
        s.processEvents = [] {};
        // Counted apart from the fixed points, whose number does not depend on time.
        s.keepAlive = [] {};
        // Every fixed point processes, so that tests can act at each.
        s.processingInterval = std::chrono::milliseconds(0);
        return s;
    }

    TForm6 &create()
    {
        form = std::make_unique<TForm6>(services());
        return *form;
    }

    // Shows the window and makes it the active one, as keyboard input needs; false when it did
    // not become active.
    static bool showActive(TForm6 &form)
    {
        form.show();
        QApplication::setActiveWindow(&form);
        return QTest::qWaitForWindowActive(&form);
    }

    TForm6 &create(FormServices s)
    {
        form = std::make_unique<TForm6>(std::move(s));
        return *form;
    }
};
