#include "ErrorDisplay.h"
#include "FormFixture.h"
#include "TabbedNotebook.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>

class tst_mainwindow : public QObject
{
    Q_OBJECT
private slots:
    void controls_data();
    void controls();
    void windowAndShared();
    void focusOrder();
    void startUp_data();
    void startUp();
    void errorTitle_data();
    void errorTitle();
    void errorText_data();
    void errorText();

private:
    FormFixture *m_shown = nullptr;
};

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
    if (page >= 0) {
        form.TabbedNotebook1->setCurrentIndex(page);
        QCoreApplication::processEvents();
    }
    auto *widget = form.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), caption);
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), caption);
    if (page >= 0)
        QCOMPARE(form.TabbedNotebook1->page(page)->size(), QSize(533, 414));
}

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
    QCOMPARE(form.statusText(), QString());
    auto *panel = form.StatusBar1->findChild<QWidget *>(QStringLiteral("StatusBar1Panel0"));
    QVERIFY(panel);
    QCOMPARE(panel->width(), 50);
    QVERIFY(!panel->isVisible());

    for (QListWidget *list : {form.ListBox1, form.ListBox2}) {
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(!list->isSortingEnabled());
    }

    // The window follows a resize by its alignments.
    form.resize(700, 500);
    QCoreApplication::processEvents();
    QCOMPARE(form.TabbedNotebook1->geometry(), QRect(0, 0, 700, 474));
    QCOMPARE(form.StatusBar1->geometry(), QRect(0, 481, 700, 19));
    QCOMPARE(form.ProgressBar1->geometry(), QRect(0, 474, 700, 7));
}

void tst_mainwindow::focusOrder()
{
    FormFixture fixture;
    // A stored copy list enables Button7 and Button1; disabled buttons take no focus.
    TempDrives::writeFile(FormFixture::kSettingsFile, "[Copy]\r\nfile=D:\\a||\r\n");
    TForm6 &form = fixture.create();
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));

    const QList<QStringList> pages = {
        {"Button7", "Button1", "Button8"},
        {"ListBox1", "Button2", "Button3"},
        {"ListBox2", "Button4", "Button6", "Button5"},
    };
    for (int page = 0; page < pages.size(); ++page) {
        form.TabbedNotebook1->setCurrentIndex(page);
        form.TabbedNotebook1->tabBar()->setFocus();
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), form.TabbedNotebook1->tabBar());
        QStringList visited;
        for (int step = 0; step <= pages[page].size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(visited, pages[page] + QStringList{"TabbedNotebook1Tabs"});
    }
}

void tst_mainwindow::startUp_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QStringList>("copies");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("no settings file") << QByteArray() << QStringList{} << QStringList{} << false;
    QTest::newRow("empty copy list, user folders stored")
        << QByteArray("[UPath]\r\npath=C:\\a\\||C:\\b\\\r\n[Copy]\r\nfile=\r\n")
        << QStringList{"C:\\a\\", "C:\\b\\"} << QStringList{} << false;
    QTest::newRow("copy list without user folders")
        << QByteArray("[Copy]\r\nfile=D:\\Update\\Forms\\||D:\\t.accde||\r\n")
        << QStringList{} << QStringList{"D:\\Update\\Forms\\", "D:\\t.accde"} << true;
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
    QVERIFY(form.Button8->isEnabled());
    QCOMPARE(form.statusText(), QString());
    QVERIFY(fixture.errors.isEmpty());
    QCOMPARE(TempDrives::exists(FormFixture::kSettingsFile), !settings.isEmpty());
}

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

QTEST_MAIN(tst_mainwindow)
#include "tst_mainwindow.moc"
