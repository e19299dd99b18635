#include "FormFixture.h"
#include "TextBytes.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>

// Drives the five list commands through their buttons with a scripted file dialog.
class tst_listcommands : public QObject
{
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void dialogOpensWithLastConfirmedPath();
    void refusedSaveKeepsTheListBoxChange();
};

void tst_listcommands::commands_data()
{
    QTest::addColumn<QByteArray>("settings");
    // Steps: "<button> <answer>" for an add command (answer: a Windows-form path or "cancel"),
    // "<button>" or "<button> select=<row>" for a remove command.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QStringList>("copies");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("cancel on an empty user list disables the buttons")
        << QByteArray("[Copy]\r\nfile=D:\\a.txt||\r\n") << QStringList{"Button2 cancel"}
        << QStringList{} << QStringList{"D:\\a.txt"} << false
        << QByteArray("[Copy]\r\nfile=D:\\a.txt||\r\n[Upath]\r\npath=\r\n");
    QTest::newRow("user folder is the folder part of the chosen file")
        << QByteArray() << QStringList{"Button2 C:\\Prog\\Talvek\\anna\\talvek.accde"}
        << QStringList{"C:\\Prog\\Talvek\\anna\\"} << QStringList{} << true
        << utf16le("[Upath]\r\npath=C:\\Prog\\Talvek\\anna\\||\r\n");
    QTest::newRow("folder through any file inside it, whole list saved")
        << QByteArray("[Copy]\r\nfile=D:\\t.accde||\r\n")
        << QStringList{"Button6 D:\\Update\\Forms\\Kunde.frm"} << QStringList{}
        << QStringList{"D:\\t.accde", "D:\\Update\\Forms\\"} << true
        << QByteArray("[Copy]\r\nfile=D:\\t.accde||D:\\Update\\Forms\\||\r\n");
    QTest::newRow("file added with its full path")
        << QByteArray() << QStringList{"Button4 D:\\Update\\talvek.accde"} << QStringList{}
        << QStringList{"D:\\Update\\talvek.accde"} << false
        << utf16le("[Copy]\r\nfile=D:\\Update\\talvek.accde||\r\n");
    QTest::newRow("cancelled file add still saves")
        << QByteArray("[Copy]\r\nfile = D:\\a||D:\\b\r\n") << QStringList{"Button4 cancel"}
        << QStringList{} << QStringList{"D:\\a", "D:\\b"} << true
        << QByteArray("[Copy]\r\nfile = D:\\a||D:\\b||\r\n");
    QTest::newRow("remove with nothing selected still rewrites the key")
        << QByteArray("[Copy]\r\nfile = D:\\a||D:\\b\r\n") << QStringList{"Button5"}
        << QStringList{} << QStringList{"D:\\a", "D:\\b"} << true
        << QByteArray("[Copy]\r\nfile = D:\\a||D:\\b||\r\n");
    QTest::newRow("remove the selected copy entry")
        << QByteArray("[Copy]\r\nfile=D:\\a||D:\\b||D:\\c||\r\n") << QStringList{"Button5 select=1"}
        << QStringList{} << QStringList{"D:\\a", "D:\\c"} << true
        << QByteArray("[Copy]\r\nfile=D:\\a||D:\\c||\r\n");
    QTest::newRow("removing the last user folder disables the buttons")
        << QByteArray("[UPath]\r\npath=C:\\anna\\||\r\n[Copy]\r\nfile=D:\\a||\r\n")
        << QStringList{"Button3 select=0"} << QStringList{} << QStringList{"D:\\a"} << false
        << QByteArray("[UPath]\r\npath=\r\n[Copy]\r\nfile=D:\\a||\r\n");
    QTest::newRow("remove user with nothing selected keeps the list and enables")
        << QByteArray("[UPath]\r\npath=C:\\anna\\||\r\n") << QStringList{"Button3"}
        << QStringList{"C:\\anna\\"} << QStringList{} << true
        << QByteArray("[UPath]\r\npath=C:\\anna\\||\r\n");
    QTest::newRow("duplicates kept")
        << QByteArray() << QStringList{"Button2 C:\\anna\\t.accde", "Button2 C:\\anna\\t.accde"}
        << QStringList{"C:\\anna\\", "C:\\anna\\"} << QStringList{} << true
        << utf16le("[Upath]\r\npath=C:\\anna\\||C:\\anna\\||\r\n");
    QTest::newRow("copy commands leave the buttons alone")
        << QByteArray("[UPath]\r\npath=C:\\anna\\||\r\n")
        << QStringList{"Button4 D:\\x.txt", "Button5 select=0"} << QStringList{"C:\\anna\\"}
        << QStringList{} << false
        << QByteArray("[UPath]\r\npath=C:\\anna\\||\r\n[Copy]\r\nfile=\r\n");
}

void tst_listcommands::commands()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, steps);

    FormFixture fixture;
    fixture.drives.map(u'D');
    if (!settings.isEmpty())
        TempDrives::writeFile(FormFixture::kSettingsFile, settings);

    std::optional<QString> nextAnswer;
    FormServices services = fixture.services();
    services.runFileDialog = [&](QWidget *, const FileDialogRequest &) { return nextAnswer; };
    TForm6 &form = fixture.create(services);

    for (const QString &step : steps) {
        const QString name = step.section(u' ', 0, 0);
        const QString argument = step.section(u' ', 1);
        auto *button = form.findChild<QPushButton *>(name);
        QVERIFY2(button, qPrintable(name));
        QListWidget *list = (name == "Button2" || name == "Button3") ? form.ListBox1 : form.ListBox2;
        if (argument.startsWith("select="))
            list->setCurrentRow(argument.mid(7).toInt());
        else
            list->clearSelection();
        // The dialog hands back host paths, as the real one does.
        nextAnswer = argument == "cancel" ? std::nullopt
                                          : std::optional<QString>(TempDrives::host(argument));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QVERIFY2(fixture.errors.isEmpty(), qPrintable(fixture.errors.join(u'\n')));
    QTEST(listEntries(form.ListBox1), "users");
    QTEST(listEntries(form.ListBox2), "copies");
    QTEST(form.Button7->isEnabled(), "enabled");
    QTEST(form.Button1->isEnabled(), "enabled");
    QVERIFY(form.Button8->isEnabled());
    QTEST(TempDrives::readFile(FormFixture::kSettingsFile), "saved");

    // A restart shows the saved lists.
    TForm6 &restarted = fixture.create(services);
    QTEST(listEntries(restarted.ListBox1), "users");
    QTEST(listEntries(restarted.ListBox2), "copies");
}

void tst_listcommands::dialogOpensWithLastConfirmedPath()
{
    FormFixture fixture;
    QList<FileDialogRequest> requests;
    std::optional<QString> nextAnswer;
    FormServices services = fixture.services();
    services.runFileDialog = [&](QWidget *, const FileDialogRequest &request) {
        requests.append(request);
        return nextAnswer;
    };
    TForm6 &form = fixture.create(services);

    nextAnswer = TempDrives::host("C:\\a\\f.txt");
    QTest::mouseClick(form.Button4, Qt::LeftButton);
    nextAnswer = std::nullopt;
    QTest::mouseClick(form.Button2, Qt::LeftButton); // a cancel keeps the confirmed path
    QTest::mouseClick(form.Button6, Qt::LeftButton);

    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[0].fileName, QString());
    QCOMPARE(requests[0].filterName, QStringLiteral("Alle Dateien"));
    QCOMPARE(requests[0].filterMask, QStringLiteral("*.*"));
    QCOMPARE(requests[1].fileName, QStringLiteral("C:\\a\\f.txt"));
    QCOMPARE(requests[1].filterName, QStringLiteral("Talvek"));
    QCOMPARE(requests[1].filterMask, QStringLiteral("*.accde"));
    QCOMPARE(requests[2].fileName, QStringLiteral("C:\\a\\f.txt"));
    QCOMPARE(requests[2].filterName, QStringLiteral("Beliebige Datei im Verzeichnis"));
    QCOMPARE(form.FileOpenDialog1.fileTypes().size(), 1);
}

void tst_listcommands::refusedSaveKeepsTheListBoxChange()
{
    FormFixture fixture;
    // A folder where the settings file belongs: the write is refused even for root.
    TempDrives::makeFolder(FormFixture::kSettingsFile);
    FormServices services = fixture.services();
    services.runFileDialog = [](QWidget *, const FileDialogRequest &) {
        return std::optional<QString>(TempDrives::host("C:\\anna\\t.accde"));
    };
    TForm6 &form = fixture.create(services);
    QVERIFY(!form.Button7->isEnabled());

    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QCOMPARE(fixture.errors,
             QStringList{"Rxupdater|In C:\\TKBackupqrn.ini kann nicht geschrieben werden."});
    QCOMPARE(listEntries(form.ListBox1), QStringList{"C:\\anna\\"});
    QVERIFY2(!form.Button7->isEnabled(), "the enabling rule ran after a failed save");
    QVERIFY(!form.Button1->isEnabled());
}

QTEST_MAIN(tst_listcommands)
#include "tst_listcommands.moc"
