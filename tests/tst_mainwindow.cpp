/*
 * Qt Test suite for the updater's main window: it builds the form through FormFixture and checks
 * layout, keyboard handling, accessibility, start-up state and error reporting. Each test makes a
 * fresh fixture and, where needed, first writes the settings file through TempDrives. It then
 * calls create, optionally with altered FormServices, and inspects the form's public widgets. Each
 * slot ending in _data declares columns and rows, and the slot of the same name reads them through
 * QFETCH and QTEST. Errors the form reports collect in fixture.errors as "title|text" strings,
 * which several tests compare as exact lists.
 */
#include "DesktopOpen.h"
#include "ErrorDisplay.h"
#include "FormFixture.h"
#include "HttpTestHelpers.h"
#include "ScriptedHttpServer.h"
#include "TabbedNotebook.h"

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

// Test object run by QTEST_MAIN. Every private slot is a test case, and each _data slot feeds the
// slot whose name it shares without the suffix.
class tst_mainwindow : public QObject
{
    Q_OBJECT
private slots:
    void controls_data();
    void controls();
    void windowAndShared();
    void focusOrder();
    void pageKeys_data();
    void pageKeys();
    void keysPressFocusedButton_data();
    void keysPressFocusedButton();
    void accessibleNames();
    void startUp_data();
    void startUp();
    void errorTitle_data();
    void errorTitle();
    void errorText_data();
    void errorText();
    void outOfMemoryShowsTheSystemText();
    void installerStartFailureShowsTheReason_data();
    void installerStartFailureShowsTheReason();

private:
    FormFixture *m_shown = nullptr;
};

// One row per control: its object name, the object name of its parent widget, and the notebook
// page to show first (-1 for controls outside the notebook). The row also gives the geometry
// relative to that parent and the expected button text or group box title, empty where nothing is
// checked.
void tst_mainwindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("page");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");

    QTest::newRow("TabbedNotebook1") << "TabbedNotebook1" << "Form6" << -1 << QRect(0, 0, 541, 442) << "";
    QTest::newRow("Button7") << "Button7" << "Page1" << 0 << QRect(11, 93, 300, 65) << "Update herunterladen";
    QTest::newRow("Button1") << "Button1" << "Page1" << 0 << QRect(11, 176, 300, 65) << "Dateien kopieren";
    QTest::newRow("Button8") << "Button8" << "Page1" << 0 << QRect(11, 264, 300, 65) << "Grafiken für RX laden";
    QTest::newRow("GroupBox2") << "GroupBox2" << "Page2" << 1 << QRect(0, 0, 533, 414) << "User TALVEK 7 Verzeichnisse";
    QTest::newRow("ListBox1") << "ListBox1" << "GroupBox2" << 1 << QRect(2, 73, 529, 339) << "";
    QTest::newRow("Panel1") << "Panel1" << "GroupBox2" << 1 << QRect(2, 18, 529, 55) << "";
    QTest::newRow("Button2") << "Button2" << "Panel1" << 1 << QRect(24, 25, 138, 25) << "user hinzufügen";
    QTest::newRow("Button3") << "Button3" << "Panel1" << 1 << QRect(176, 24, 185, 25) << "ausgewählten user entfernen";
    QTest::newRow("ListBox2") << "ListBox2" << "Page3" << 2 << QRect(0, 48, 533, 366) << "";
    QTest::newRow("Panel2") << "Panel2" << "Page3" << 2 << QRect(0, 0, 533, 48) << "";
    QTest::newRow("Button4") << "Button4" << "Panel2" << 2 << QRect(11, 20, 137, 25) << "Datei hinzufügen";
    QTest::newRow("Button6") << "Button6" << "Panel2" << 2 << QRect(154, 20, 167, 25) << "Verzeichnis hinzufügen";
    QTest::newRow("Button5") << "Button5" << "Panel2" << 2 << QRect(327, 17, 178, 25) << "ausgewählte Datei entfernen";
    QTest::newRow("ProgressBar1") << "ProgressBar1" << "Form6" << -1 << QRect(0, 442, 541, 7) << "";
    QTest::newRow("StatusBar1") << "StatusBar1" << "Form6" << -1 << QRect(0, 449, 541, 19) << "";
}

void tst_mainwindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(int, page);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);

    FormFixture fixture;
    TForm6 &form = fixture.create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The control's page is made current and pending events are processed before any geometry is
    // read, so the values are those of a shown page.
    if (page >= 0) {
        form.TabbedNotebook1->setCurrentIndex(page);
        QCoreApplication::processEvents();
    }
    auto *widget = form.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    // The caption column is compared only for buttons and group boxes; other widgets ignore it.
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), caption);
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), caption);
    // Whichever page holds the control, that page's client area must be 533x414.
    if (page >= 0)
        QCOMPARE(form.TabbedNotebook1->page(page)->size(), QSize(533, 414));
}

// Checks window-wide settings: title, size, font, tab labels, label wrapping, progress range, the
// initial status line, list box modes and resize behaviour.
void tst_mainwindow::windowAndShared()
{
    FormFixture fixture;
    TForm6 &form = fixture.create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QStringLiteral("TALVEK RX Update"));
    QCOMPARE(form.size(), QSize(541, 468));
    QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(form.font().pixelSize(), 13);

    QCOMPARE(form.TabbedNotebook1->count(), 3);
    QCOMPARE(form.TabbedNotebook1->currentIndex(), 0);
    const QStringList labels{"Update herunterladen", "Pfade", "zu kopierende Dateien"};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(form.TabbedNotebook1->tabBar()->tabText(i), labels[i]);
    QCOMPARE(form.TabbedNotebook1->tabBar()->font().pixelSize(), 11);

    QCOMPARE(form.Label1->text(), QStringLiteral("Stellen Sie sicher, daß alle Talvek geschlossen "
                                                 "sind. Erst dann dürfen sie mit dem UPDATE beginnen."));
    QVERIFY(form.Label1->wordWrap());
    QCOMPARE(form.Label1->pos(), QPoint(11, 23));
    QCOMPARE(form.Label1->width(), 375);

    QCOMPARE(form.ProgressBar1->minimum(), 0);
    QCOMPARE(form.ProgressBar1->maximum(), 100);
    QCOMPARE(form.ProgressBar1->value(), 0);
    // No settings file yet: the status line says where it will be.
    QCOMPARE(form.statusText(), QStringLiteral("Einstellungsdatei: C:\\TKBackupqrn.ini"));
    QCOMPARE(form.StatusBar1->toolTip(), QStringLiteral("Einstellungsdatei: C:\\TKBackupqrn.ini"));
    // The status bar must own a child named StatusBar1Panel0, 50 pixels wide and hidden.
    auto *panel = form.StatusBar1->findChild<QWidget *>(QStringLiteral("StatusBar1Panel0"));
    QVERIFY(panel);
    QCOMPARE(panel->width(), 50);
    QVERIFY(!panel->isVisible());

    // Both lists allow one selected row and keep entries in insertion order.
    for (QListWidget *list : {form.ListBox1, form.ListBox2}) {
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(!list->isSortingEnabled());
    }

    // The window follows a resize by its alignments.
    form.resize(700, 500);
    QCoreApplication::processEvents();
    // The bars keep their heights and stack at the bottom while the notebook takes the rest: 500 =
    // 474 + 7 + 19, so the progress bar starts at 474 and the status bar at 481. At the original
    // size the same sum is 468 = 442 + 7 + 19.
    QCOMPARE(form.TabbedNotebook1->geometry(), QRect(0, 0, 700, 474));
    QCOMPARE(form.StatusBar1->geometry(), QRect(0, 481, 700, 19));
    QCOMPARE(form.ProgressBar1->geometry(), QRect(0, 474, 700, 7));
}

// Tab from the tab bar must visit the current page's enabled controls in order and then come back
// to the tab bar, whose object name is TabbedNotebook1Tabs.
void tst_mainwindow::focusOrder()
{
    FormFixture fixture;
    // A stored copy list enables Button7 and Button1; disabled buttons take no focus.
    TempDrives::writeFile(FormFixture::kSettingsFile, "[Copy]\r\nfile=D:\\a||\r\n");
    TForm6 &form = fixture.create();
    QVERIFY(FormFixture::showActive(form));

    const QList<QStringList> pages = {
        {"Button7", "Button1", "Button8"},
        {"ListBox1", "Button2", "Button3"},
        {"ListBox2", "Button4", "Button6", "Button5"},
    };
    for (int page = 0; page < pages.size(); ++page) {
        form.TabbedNotebook1->setCurrentIndex(page);
        form.TabbedNotebook1->tabBar()->setFocus();
        QCoreApplication::processEvents();
        // The walk starts on the tab bar, so the first Tab enters the page.
        QCOMPARE(QApplication::focusWidget(), form.TabbedNotebook1->tabBar());
        QStringList visited;
        // The loop presses Tab one more time than the page has controls, so the last press must
        // wrap back. On page 0, four presses give Button7, Button1, Button8, TabbedNotebook1Tabs.
        for (int step = 0; step <= pages[page].size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(visited, pages[page] + QStringList{"TabbedNotebook1Tabs"});
    }
}

// Each row gives the focused widget, the starting page, a key, its modifiers and the page expected
// afterwards.
void tst_mainwindow::pageKeys_data()
{
    QTest::addColumn<QString>("focus"); // the widget that has the focus
    QTest::addColumn<int>("page");      // the page shown before the key
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("shown");

    // Modifiers are stored as int because the column is int; pageKeys casts them back to
    // Qt::KeyboardModifiers.
    const int ctrl = Qt::ControlModifier;
    const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    QTest::newRow("Ctrl+Tab on the tabs") << "TabbedNotebook1Tabs" << 0 << int(Qt::Key_Tab) << ctrl << 1;
    QTest::newRow("Ctrl+Tab wraps to the first page") << "TabbedNotebook1Tabs" << 2 << int(Qt::Key_Tab) << ctrl << 0;
    QTest::newRow("Ctrl+Tab in a list box") << "ListBox1" << 1 << int(Qt::Key_Tab) << ctrl << 2;
    QTest::newRow("Ctrl+Tab on a button") << "Button8" << 0 << int(Qt::Key_Tab) << ctrl << 1;
    // The window system delivers Shift+Tab as Backtab; Qt Test and some hosts as Tab with Shift.
    QTest::newRow("Ctrl+Shift+Tab wraps to the last page") << "TabbedNotebook1Tabs" << 0 << int(Qt::Key_Backtab) << ctrlShift << 2;
    QTest::newRow("Ctrl+Shift+Tab in a list box") << "ListBox2" << 2 << int(Qt::Key_Backtab) << ctrlShift << 1;
    QTest::newRow("Ctrl+Shift+Tab as Tab with Shift") << "Button2" << 1 << int(Qt::Key_Tab) << ctrlShift << 0;
    QTest::newRow("Ctrl+PageDown on a button") << "Button3" << 1 << int(Qt::Key_PageDown) << ctrl << 2;
    QTest::newRow("Ctrl+PageDown wraps") << "ListBox2" << 2 << int(Qt::Key_PageDown) << ctrl << 0;
    QTest::newRow("Ctrl+PageUp on a button") << "Button5" << 2 << int(Qt::Key_PageUp) << ctrl << 1;
    QTest::newRow("Ctrl+PageUp wraps") << "Button7" << 0 << int(Qt::Key_PageUp) << ctrl << 2;
    // PageDown without Ctrl must leave the page unchanged.
    QTest::newRow("PageDown alone stays") << "TabbedNotebook1Tabs" << 1 << int(Qt::Key_PageDown) << 0 << 1;
}

void tst_mainwindow::pageKeys()
{
    QFETCH(QString, focus);
    QFETCH(int, page);
    QFETCH(int, key);
    QFETCH(int, modifiers);

    FormFixture fixture;
    // Entries in both lists, so that every button is enabled and the list boxes have rows.
    TempDrives::writeFile(FormFixture::kSettingsFile,
                          "[UPath]\r\npath=C:\\anna\\||\r\n[Copy]\r\nfile=D:\\a||\r\n");
    TForm6 &form = fixture.create();
    QVERIFY(FormFixture::showActive(form));
    // The page is switched before focusing, because the focused widget has to be on the shown page
    // to take focus.
    form.TabbedNotebook1->setCurrentIndex(page);
    auto *focused = form.findChild<QWidget *>(focus);
    QVERIFY2(focused, qPrintable(focus));
    focused->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::focusWidget(), focused);

    // The key goes to the focused widget rather than the window, so page switching must work from
    // the tabs, lists and buttons alike.
    QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTEST(form.TabbedNotebook1->currentIndex(), "shown");
    // The newly current page must actually be shown, not only have its index set.
    QVERIFY(form.TabbedNotebook1->page(form.TabbedNotebook1->currentIndex())->isVisible());
    // The keyboard user is never left on a control that went out of sight.
    QVERIFY(QApplication::focusWidget());
    QVERIFY(QApplication::focusWidget()->isVisible());
    QVERIFY(form.isAncestorOf(QApplication::focusWidget()));
}

// The three keys that must activate a focused push button.
void tst_mainwindow::keysPressFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
}

// Two copy entries are stored, the first row is selected and Button5 is focused. Each key must
// remove the selected entry, leaving only D:\b.
void tst_mainwindow::keysPressFocusedButton()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);

    FormFixture fixture;
    TempDrives::writeFile(FormFixture::kSettingsFile, "[Copy]\r\nfile=D:\\a||D:\\b||\r\n");
    TForm6 &form = fixture.create();
    QVERIFY(FormFixture::showActive(form));
    form.TabbedNotebook1->setCurrentIndex(2);
    form.ListBox2->setCurrentRow(0);
    form.Button5->setFocus();
    QCoreApplication::processEvents();

    QTest::keyClick(form.Button5, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(listEntries(form.ListBox2), QStringList{"D:\\b"});
    // The removal must not report an error.
    QVERIFY(fixture.errors.isEmpty());
}

// Checks the role and name that screen readers get for the window, both lists, the progress bar
// and the status bar.
void tst_mainwindow::accessibleNames()
{
    FormFixture fixture;
    TForm6 &form = fixture.create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Formats the numeric role and the name; "none" marks a missing interface, so a failed
    // comparison still shows readable text.
    const auto roleAndName = [](QObject *object) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
        return iface ? QStringLiteral("%1 %2").arg(iface->role()).arg(iface->text(QAccessible::Name))
                     : QStringLiteral("none");
    };
    const auto expected = [](QAccessible::Role role, const QString &name) {
        return QStringLiteral("%1 %2").arg(role).arg(name);
    };
    // A plain top-level widget would be a client area ("filler" to screen readers).
    QCOMPARE(roleAndName(&form), expected(QAccessible::Window, "TALVEK RX Update"));
    QCOMPARE(roleAndName(form.ListBox1), expected(QAccessible::List, "User TALVEK 7 Verzeichnisse"));
    QCOMPARE(roleAndName(form.ListBox2), expected(QAccessible::List, "zu kopierende Dateien"));
    QCOMPARE(roleAndName(form.ProgressBar1), expected(QAccessible::ProgressBar, "Fortschritt"));
    QCOMPARE(roleAndName(form.StatusBar1),
             expected(QAccessible::StatusBar, "Einstellungsdatei: C:\\TKBackupqrn.ini"));
    // The status bar's accessible name must follow setStatusText rather than keep the start-up
    // text.
    form.setStatusText("Update geladen");
    QCOMPARE(roleAndName(form.StatusBar1), expected(QAccessible::StatusBar, "Update geladen"));
}

// Rows give the settings file bytes (empty means no file is written), the expected entries of both
// lists, and whether Button7 and Button1 start enabled.
void tst_mainwindow::startUp_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QStringList>("copies");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("no settings file") << QByteArray() << QStringList{} << QStringList{} << false;
    // Entries are separated by "||", and a trailing separator is optional. An empty "file=" yields
    // no entries and keeps the buttons disabled.
    QTest::newRow("empty copy list, user folders stored")
        << QByteArray("[UPath]\r\npath=C:\\a\\||C:\\b\\\r\n[Copy]\r\nfile=\r\n")
        << QStringList{"C:\\a\\", "C:\\b\\"} << QStringList{} << false;
    QTest::newRow("copy list without user folders")
        << QByteArray("[Copy]\r\nfile=D:\\Update\\Forms\\||D:\\t.accde||\r\n")
        << QStringList{} << QStringList{"D:\\Update\\Forms\\", "D:\\t.accde"} << true;
    // Section and key names match regardless of case. "||" alone gives one empty entry, and it is
    // the presence of an entry, not its content, that enables the buttons.
    QTest::newRow("a copy list of one empty entry counts as stored")
        << QByteArray("[copy]\r\nFILE=||\r\n") << QStringList{} << QStringList{""} << true;
}

void tst_mainwindow::startUp()
{
    QFETCH(QByteArray, settings);
    FormFixture fixture;
    if (!settings.isEmpty())
        TempDrives::writeFile(FormFixture::kSettingsFile, settings);
    TForm6 &form = fixture.create();

    QTEST(listEntries(form.ListBox1), "users");
    QTEST(listEntries(form.ListBox2), "copies");
    QTEST(form.Button7->isEnabled(), "enabled");
    QTEST(form.Button1->isEnabled(), "enabled");
    // Button8 is enabled whatever the settings hold.
    QVERIFY(form.Button8->isEnabled());
    // Where the lists are kept is said at once when there is no file; it is always the status
    // bar's tooltip.
    QCOMPARE(form.statusText(), settings.isEmpty() ? QStringLiteral("Einstellungsdatei: C:\\TKBackupqrn.ini")
                                                   : QString());
    QCOMPARE(form.StatusBar1->toolTip(), QStringLiteral("Einstellungsdatei: C:\\TKBackupqrn.ini"));
    QVERIFY(fixture.errors.isEmpty());
    // Creating the form must not write a settings file when none existed, and must leave an
    // existing one in place.
    QCOMPARE(TempDrives::exists(FormFixture::kSettingsFile), !settings.isEmpty());
}

// The title is the program file's name without folder and without anything from the first dot on.
// Its first character is kept as is and the rest is lowered: "RXUpdater.exe" gives "Rxupdater",
// "rXU" gives "rxu".
void tst_mainwindow::errorTitle_data()
{
    QTest::addColumn<QString>("programFile");
    QTest::addColumn<QString>("title");
    QTest::newRow("program file") << "C:\\Prog\\RXUpdater" << "Rxupdater";
    QTest::newRow("with extension") << "C:\\Prog\\RXUpdater.exe" << "Rxupdater";
    QTest::newRow("first dot ends the name") << "C:\\x\\My.Tool.exe" << "My";
    QTest::newRow("first character unchanged") << "C:\\x\\rXU" << "rxu";
    QTest::newRow("umlauts") << "C:\\x\\ÄÖÜ.exe" << "Äöü";
}

void tst_mainwindow::errorTitle()
{
    QFETCH(QString, programFile);
    QTEST(errordisplay::title(programFile), "title");
}

// A period is appended when the last character sorts above '.'. '/' and digits get one; '.', ')'
// and '-' do not, and an empty message stays empty.
void tst_mainwindow::errorText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Ungültige Zeichen im Pfad" << "Ungültige Zeichen im Pfad.";
    QTest::newRow("period") << "Fertig." << "Fertig.";
    QTest::newRow("closing parenthesis") << "Listenindex (3)" << "Listenindex (3)";
    QTest::newRow("slash is above the period") << "a/" << "a/.";
    QTest::newRow("digit") << "HTTP/1.1 404" << "HTTP/1.1 404.";
    QTest::newRow("minus is below the period") << "a-" << "a-";
    QTest::newRow("empty") << "" << "";
}

void tst_mainwindow::errorText()
{
    QFETCH(QString, message);
    QTEST(errordisplay::text(message), "shown");
}

// The copy run started by Button1 calls the injected processEvents, which throws std::bad_alloc
// here. The form must report exactly one error, titled with the program name and carrying the
// out-of-memory text.
void tst_mainwindow::outOfMemoryShowsTheSystemText()
{
    FormFixture fixture;
    TempDrives::writeFile(FormFixture::kSettingsFile,
                          "[UPath]\r\npath=C:\\a\\||\r\n[Copy]\r\nfile=C:\\f||\r\n");
    FormServices services = fixture.services();
    // The copy run lets the window process its events first; an allocation fails there.
    services.processEvents = [] { throw std::bad_alloc(); };
    TForm6 &form = fixture.create(services);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(fixture.errors,
             QStringList{"Rxupdater|Nicht genügend Speicher verfügbar, um diesen Befehl zu verarbeiten."});
}

// The opener script may contain %B, replaced by the stub's folder. Expected errors may contain %D,
// replaced by the host path of the documents folder.
void tst_mainwindow::installerStartFailureShowsTheReason_data()
{
    QTest::addColumn<QByteArray>("opener"); // the xdg-open on the path; empty: none there
    QTest::addColumn<QStringList>("errors"); // as given to the error display, which adds the period

    const QString failed = QStringLiteral("Rxupdater|Das Update C:\\Docs\\TKUpdate.exe konnte nicht "
                                          "gestartet werden: ");
    // The stub writes a message to stderr and exits with 3; the error must quote both the exit
    // code and that message.
    QTest::newRow("xdg-open finds no program for the file")
            << QByteArray("#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n")
            << QStringList{failed + "xdg-open endete mit dem Rückgabewert 3 (xdg-open: no method "
                                    "available for opening '%D/TKUpdate.exe')"};
    QTest::newRow("no xdg-open")
            << QByteArray() << QStringList{failed + "xdg-open wurde nicht gefunden (Paket xdg-utils)"};
    QTest::newRow("xdg-open starts it")
            << QByteArray("#!/bin/sh\necho \"$1\" > '%B/opened'\n") << QStringList{};
}

// Downloads an installer from a local server into the documents folder, then checks how a failed
// or successful start through xdg-open is reported.
void tst_mainwindow::installerStartFailureShowsTheReason()
{
    QFETCH(QByteArray, opener);
    QFETCH(QStringList, errors);
    FormFixture fixture;
    TempDrives::makeFolder(QStringLiteral("C:\\Docs"));
    QTemporaryDir bin;
    if (!opener.isEmpty()) {
        QFile stub(bin.filePath(QStringLiteral("xdg-open")));
        opener.replace("%B", QFile::encodeName(bin.path()));
        QVERIFY(stub.open(QIODevice::WriteOnly) && stub.write(opener) == opener.size());
        stub.close();
        // The owner needs execute permission, or the script cannot be started.
        QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // The opener is looked up on the path: only the stub's folder is on it.
    const QByteArray path = qgetenv("PATH");
    // PATH holds only the stub's folder, so the row without a stub finds no xdg-open at all.
    qputenv("PATH", QFile::encodeName(bin.path()));
    // The guard restores PATH on every exit from the test, including an early return from a failed
    // QVERIFY.
    const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
    // The server answers once, with a body that stands in for the installer.
    ScriptedHttpServer server({{reply(ok("MZ installer"))}});
    // The settings point the download at the local server, and the copy entry enables Button7.
    TempDrives::writeFile(FormFixture::kSettingsFile,
                          QStringLiteral("[Copy]\r\nfile=D:\\a.txt||\r\n[Download]\r\nHost=%1\r\n"
                                         "Publisher=Talvek GmbH\r\n")
                                  .arg(server.hostAndPort())
                                  .toUtf8());
    FormServices services = fixture.services();
    // The documents folder is mapped to C:\Docs, and the signature check becomes a no-op so the
    // served bytes are accepted.
    services.documentsFolder = [] { return QStringLiteral("C:\\Docs"); };
    services.verifySignature = [](QIODevice &, const SignaturePolicy &) {};
    TForm6 &form = fixture.create(services);

    QTest::mouseClick(form.Button7, Qt::LeftButton);

    // xdg-open receives the host path of the folder, so that path replaces %D in the expected
    // messages.
    const QString documents = TempDrives::host(QStringLiteral("C:\\Docs"));
    for (QString &error : errors)
        error.replace(QStringLiteral("%D"), documents);
    QCOMPARE(fixture.errors, errors);
    // Saving the installer is reported as done whether or not starting it succeeded.
    QCOMPARE(form.statusText(), QStringLiteral("Update gespeichert"));
    // On the success row, the stub wrote its argument to "opened". Comparing that file proves
    // xdg-open was called with the host path of the saved TKUpdate.exe.
    if (errors.isEmpty()) {
        QFile opened(bin.filePath(QStringLiteral("opened")));
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(opened.readAll().trimmed(), QFile::encodeName(documents + QStringLiteral("/TKUpdate.exe")));
    }
}

// QTEST_MAIN creates the application and runs every test slot. The moc include is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(tst_mainwindow)
#include "tst_mainwindow.moc"
