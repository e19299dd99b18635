/*
 * Tests that drive a form's list buttons (TForm6) on temporary mapped drives, with the file dialog
 * replaced by a scripted service. Each test then compares the two list boxes, the enabled state of
 * the buttons and the bytes of the settings file. A data-driven test replays button steps and
 * re-creates the form to check that the saved lists load back. Other tests check that removal
 * clears the selection, keeps the scroll position and replaces the file on each press, and check
 * the request each dialog receives, a refused write, and the real Qt dialog opened on a last path.
 * Paths in the data are Windows-form, and TempDrives::host turns them into the host paths the
 * dialog service returns.
 */
#include "FormFixture.h"
#include "ListCodec.h"
#include "TabbedNotebook.h"
#include "TextBytes.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

namespace {

// The host path that the real dialog hands back for a Windows-form path on a mapped drive, for
// any name the host allows (also names that Windows refuses).
QString hostAnswer(const QString &windowsPath)
{
    // mid(3) drops the drive prefix, so "D:\Update\a.txt" leaves "Update\a.txt". Its backslashes
    // become slashes, and the result is appended to the host path that TempDrives::host gives for
    // "D:\".
    QString rest = windowsPath.mid(3);
    return TempDrives::host(windowsPath.left(3)) + rest.replace(u'\\', u'/');
}

// The inode of a file, which a replacement changes.
ino_t inode(const QString &windowsPath)
{
    // When stat fails the result is 0, so a missing file and an existing one always compare as
    // different.
    struct stat attributes{};
    if (::stat(QFile::encodeName(TempDrives::host(windowsPath)).constData(), &attributes) != 0)
        return 0;
    return attributes.st_ino;
}

// The message for a path that the list text cannot hold, as the error display shows it.
QString notStorable(const QString &entry)
{
    // The text must match the displayed error exactly, because commands() compares fixture.errors
    // against it. %1 receives the entry as the form would store it, which for a folder command is
    // the folder and not the chosen file.
    return QStringLiteral("Rxupdater|Der Pfad \"%1\" kann nicht gespeichert werden, weil er mit "
                          "\"|\" beginnt oder endet oder \"||\" oder einen Zeilenumbruch enthält.")
            .arg(entry);
}

// Same shape as notStorable, used for rows whose entry holds U+FFFD in place of a name that is not
// valid in the system's character set.
QString notText(const QString &entry)
{
    return QStringLiteral("Rxupdater|Der Pfad \"%1\" kann nicht gespeichert werden, weil er einen "
                          "Namen enthält, der im Zeichensatz des Systems nicht gültig ist.")
            .arg(entry);
}

} // namespace

// Drives the five list commands through their buttons with a scripted file dialog.
class tst_listcommands : public QObject
{
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void removalLeavesNothingSelected_data();
    void removalLeavesNothingSelected();
    void dialogOpensWithLastConfirmedPath();
    void realDialogShowsTheWholeLastPath();
    void refusedSaveKeepsTheListBoxChange();
};

void tst_listcommands::commands_data()
{
    // The settings file content before the form starts; an empty value means no file is written at
    // all.
    QTest::addColumn<QByteArray>("settings");
    // Steps: "<button> <answer>" for an add command (answer: a Windows-form path or "cancel"),
    // "<button>" or "<button> select=<row>" for a remove command.
    QTest::addColumn<QStringList>("steps");
    // Expected entries of ListBox1 (user folders) and ListBox2 (copies), the expected enabled
    // state of both Button7 and Button1, the exact settings bytes afterwards, and the errors
    // shown.
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QStringList>("copies");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<QStringList>("errors");

    // Even a cancelled dialog saves: a new "[Upath]" section with an empty value is appended after
    // the existing section. The empty user list leaves the buttons disabled.
    QTest::newRow("cancel on an empty user list disables the buttons")
        << QByteArray("[Copy]\r\nfile=D:\\a.txt||\r\n") << QStringList{"Button2 cancel"}
        << QStringList{} << QStringList{"D:\\a.txt"} << false
        << QByteArray("[Copy]\r\nfile=D:\\a.txt||\r\n[Upath]\r\npath=\r\n")
        << QStringList{};
    // With no settings file the new file is written as UTF-16LE.
    // "C:\Prog\Talvek\anna\talvek.accde" is cut after its last backslash, giving the stored
    // folder.
    QTest::newRow("user folder is the folder part of the chosen file")
        << QByteArray() << QStringList{"Button2 C:\\Prog\\Talvek\\anna\\talvek.accde"}
        << QStringList{"C:\\Prog\\Talvek\\anna\\"} << QStringList{} << true
        << utf16le("[Upath]\r\npath=C:\\Prog\\Talvek\\anna\\||\r\n")
        << QStringList{};
    // Button6 stores the folder of the chosen file, so "D:\Update\Forms\Kunde.frm" adds
    // "D:\Update\Forms\". The whole list is rewritten, each entry followed by "||".
    QTest::newRow("folder through any file inside it, whole list saved")
        << QByteArray("[Copy]\r\nfile=D:\\t.accde||\r\n")
        << QStringList{"Button6 D:\\Update\\Forms\\Kunde.frm"} << QStringList{}
        << QStringList{"D:\\t.accde", "D:\\Update\\Forms\\"} << true
        << QByteArray("[Copy]\r\nfile=D:\\t.accde||D:\\Update\\Forms\\||\r\n")
        << QStringList{};
    // Button4 stores the full path; the buttons stay disabled because no user folder exists.
    QTest::newRow("file added with its full path")
        << QByteArray() << QStringList{"Button4 D:\\Update\\talvek.accde"} << QStringList{}
        << QStringList{"D:\\Update\\talvek.accde"} << false
        << utf16le("[Copy]\r\nfile=D:\\Update\\talvek.accde||\r\n")
        << QStringList{};
    // The spaces around "=" survive the rewrite, and the missing final "||" is added, which shows
    // that a save ran although nothing was added.
    QTest::newRow("cancelled file add still saves")
        << QByteArray("[Copy]\r\nfile = D:\\a||D:\\b\r\n") << QStringList{"Button4 cancel"}
        << QStringList{} << QStringList{"D:\\a", "D:\\b"} << true
        << QByteArray("[Copy]\r\nfile = D:\\a||D:\\b||\r\n")
        << QStringList{};
    QTest::newRow("remove with nothing selected still rewrites the key")
        << QByteArray("[Copy]\r\nfile = D:\\a||D:\\b\r\n") << QStringList{"Button5"}
        << QStringList{} << QStringList{"D:\\a", "D:\\b"} << true
        << QByteArray("[Copy]\r\nfile = D:\\a||D:\\b||\r\n")
        << QStringList{};
    QTest::newRow("remove the selected copy entry")
        << QByteArray("[Copy]\r\nfile=D:\\a||D:\\b||D:\\c||\r\n") << QStringList{"Button5 select=1"}
        << QStringList{} << QStringList{"D:\\a", "D:\\c"} << true
        << QByteArray("[Copy]\r\nfile=D:\\a||D:\\c||\r\n")
        << QStringList{};
    // The section name is kept as spelled in the file ("UPath"), and the key is left with an empty
    // value.
    QTest::newRow("removing the last user folder disables the buttons")
        << QByteArray("[UPath]\r\npath=C:\\anna\\||\r\n[Copy]\r\nfile=D:\\a||\r\n")
        << QStringList{"Button3 select=0"} << QStringList{} << QStringList{"D:\\a"} << false
        << QByteArray("[UPath]\r\npath=\r\n[Copy]\r\nfile=D:\\a||\r\n")
        << QStringList{};
    // Nothing is removed, but the enabling rule runs and finds one user folder, so the buttons are
    // enabled.
    QTest::newRow("remove user with nothing selected keeps the list and enables")
        << QByteArray("[UPath]\r\npath=C:\\anna\\||\r\n") << QStringList{"Button3"}
        << QStringList{"C:\\anna\\"} << QStringList{} << true
        << QByteArray("[UPath]\r\npath=C:\\anna\\||\r\n")
        << QStringList{};
    // The same answer twice gives two identical entries; nothing checks for duplicates.
    QTest::newRow("duplicates kept")
        << QByteArray() << QStringList{"Button2 C:\\anna\\t.accde", "Button2 C:\\anna\\t.accde"}
        << QStringList{"C:\\anna\\", "C:\\anna\\"} << QStringList{} << true
        << utf16le("[Upath]\r\npath=C:\\anna\\||C:\\anna\\||\r\n")
        << QStringList{};
    // The copy list ends empty ("file="), yet the expected state is disabled although a user
    // folder is listed, since copy commands do not re-run the enabling rule.
    QTest::newRow("copy commands leave the buttons alone")
        << QByteArray("[UPath]\r\npath=C:\\anna\\||\r\n")
        << QStringList{"Button4 D:\\x.txt", "Button5 select=0"} << QStringList{"C:\\anna\\"}
        << QStringList{} << false
        << QByteArray("[UPath]\r\npath=C:\\anna\\||\r\n[Copy]\r\nfile=\r\n")
        << QStringList{};
    // Entries are stored joined by "||": what the list text cannot hold is refused, and the
    // list box, the settings file and the buttons stay as they were. The stored text lacks the
    // last "||", so a save would show.
    const QByteArray copies("[Copy]\r\nfile=D:\\x\r\n");
    // "D:\a|" ends in a bar. The file stays byte for byte as written, still without a final "||",
    // and the enabled column keeps the state loading left.
    QTest::newRow("file name ending in a bar refused")
        << copies << QStringList{"Button4 D:\\a|"} << QStringList{} << QStringList{"D:\\x"} << true
        << copies << QStringList{notStorable("D:\\a|")};
    QTest::newRow("double bar inside a file name refused")
        << copies << QStringList{"Button4 D:\\a||b.txt"} << QStringList{} << QStringList{"D:\\x"}
        << true << copies << QStringList{notStorable("D:\\a||b.txt")};
    QTest::newRow("line break in a file name refused")
        << copies << QStringList{"Button4 D:\\a\nb.txt"} << QStringList{} << QStringList{"D:\\x"}
        << true << copies << QStringList{notStorable("D:\\a\nb.txt")};
    // For a folder command the refused entry is the folder "D:\a||b\", so the message names it
    // rather than the file.
    QTest::newRow("double bar in a copy folder refused")
        << copies << QStringList{"Button6 D:\\a||b\\c.txt"} << QStringList{}
        << QStringList{"D:\\x"} << true << copies << QStringList{notStorable("D:\\a||b\\")};
    QTest::newRow("refused user folder keeps the buttons as they were")
        << copies << QStringList{"Button2 C:\\anna||ben\\t.accde"} << QStringList{}
        << QStringList{"D:\\x"} << true << copies << QStringList{notStorable("C:\\anna||ben\\")};
    // The dialog hands over a name whose bytes are no UTF-8 with U+FFFD in their place.
    const QString noText = QString("D:\\caf") + QChar::ReplacementCharacter;
    QTest::newRow("file name that is no text refused")
        << copies << QStringList{"Button4 " + noText + ".accde"} << QStringList{}
        << QStringList{"D:\\x"} << true << copies << QStringList{notText(noText + ".accde")};
    QTest::newRow("user folder that is no text refused")
        << copies << QStringList{"Button2 " + noText + "\\t.accde"} << QStringList{}
        << QStringList{"D:\\x"} << true << copies << QStringList{notText(noText + "\\")};
    // Bars that sit only in the file name go away with it, so "D:\Forms\" is stored as usual.
    QTest::newRow("bars in the name of a folder command's file are not part of the entry")
        << copies << QStringList{"Button6 D:\\Forms\\a||b|"} << QStringList{}
        << QStringList{"D:\\x", "D:\\Forms\\"} << true
        << QByteArray("[Copy]\r\nfile=D:\\x||D:\\Forms\\||\r\n") << QStringList{};
    // "D:\|a|b.txt" neither starts nor ends with a bar and has no "||", so it is accepted and
    // stored unchanged.
    QTest::newRow("single bars inside an entry are kept")
        << copies << QStringList{"Button4 D:\\|a|b.txt"} << QStringList{}
        << QStringList{"D:\\x", "D:\\|a|b.txt"} << true
        << QByteArray("[Copy]\r\nfile=D:\\x||D:\\|a|b.txt||\r\n") << QStringList{};
}

void tst_listcommands::commands()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, steps);

    FormFixture fixture;
    // Maps D so that the D: answers and entries have a host folder behind them.
    fixture.drives.map(u'D');
    if (!settings.isEmpty())
        TempDrives::writeFile(FormFixture::kSettingsFile, settings);

    // Captured by reference: each step sets it before the click, so the dialog service returns
    // that step's answer; nullopt stands for a cancel.
    std::optional<QString> nextAnswer;
    FormServices services = fixture.services();
    services.runFileDialog = [&](QWidget *, const FileDialogRequest &) { return nextAnswer; };
    TForm6 &form = fixture.create(services);

    for (const QString &step : steps) {
        // section(u' ', 1) keeps everything after the first space, so answers may themselves
        // contain spaces.
        const QString name = step.section(u' ', 0, 0);
        const QString argument = step.section(u' ', 1);
        auto *button = form.findChild<QPushButton *>(name);
        QVERIFY2(button, qPrintable(name));
        // Button2 and Button3 act on the user folders in ListBox1; every other button acts on the
        // copies in ListBox2.
        QListWidget *list = (name == "Button2" || name == "Button3") ? form.ListBox1 : form.ListBox2;
        // mid(7) skips "select=", so "select=1" makes row 1 current and selected.
        if (argument.startsWith("select="))
            list->setCurrentRow(argument.mid(7).toInt());
        else
            list->clearSelection();
        // The dialog hands back host paths, as the real one does.
        nextAnswer = argument == "cancel" ? std::nullopt
                                          : std::optional<QString>(hostAnswer(argument));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QTEST(fixture.errors, "errors");
    QTEST(listEntries(form.ListBox1), "users");
    QTEST(listEntries(form.ListBox2), "copies");
    // Button7 and Button1 are both checked against the single "enabled" column; Button8 is
    // expected to be enabled in every row.
    QTEST(form.Button7->isEnabled(), "enabled");
    QTEST(form.Button1->isEnabled(), "enabled");
    QVERIFY(form.Button8->isEnabled());
    QTEST(TempDrives::readFile(FormFixture::kSettingsFile), "saved");

    // A restart shows the saved lists.
    TForm6 &restarted = fixture.create(services);
    QTEST(listEntries(restarted.ListBox1), "users");
    QTEST(listEntries(restarted.ListBox2), "copies");
}

void tst_listcommands::removalLeavesNothingSelected_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("count");  // entries D:\e0, D:\e1, ...
    QTest::addColumn<int>("select"); // the row selected before the first press
    QTest::addColumn<int>("scroll"); // the list scrolled to this position after selecting, or -1
    // What presses the button: a click or a key on the focused button.
    QTest::addColumn<QStringList>("presses");

    QTest::newRow("copy entry, second click removes nothing")
        << "Button5" << 3 << 1 << -1 << QStringList{"click", "click"};
    QTest::newRow("user folder, second click removes nothing")
        << "Button3" << 3 << 0 << -1 << QStringList{"click", "click"};
    QTest::newRow("last entry, then Space on the button")
        << "Button5" << 3 << 2 << -1 << QStringList{"click", "space"};
    QTest::newRow("user folder, then Enter on the button")
        << "Button3" << 3 << 1 << -1 << QStringList{"click", "enter"};
    QTest::newRow("scroll position stays when the entry is out of sight")
        << "Button5" << 100 << 2 << 50 << QStringList{"click"};
    QTest::newRow("scroll position of the user folders stays, entry in sight")
        << "Button3" << 100 << 60 << 50 << QStringList{"click", "click"};
}

// Removes one row and checks that no selection or current row remains, so that later presses
// remove nothing, that the scroll position holds, and that each press writes a new file.
void tst_listcommands::removalLeavesNothingSelected()
{
    QFETCH(QString, button);
    QFETCH(int, count);
    QFETCH(int, select);
    QFETCH(int, scroll);
    QFETCH(QStringList, presses);

    QStringList stored;
    for (int i = 0; i < count; ++i)
        stored.append(QStringLiteral("D:\\e%1").arg(i));
    const bool users = button == "Button3";
    // Both the starting and the expected file are built with listcodec::encode and UTF-8, so the
    // comparison at the end checks only which entries remain.
    const auto settings = [&](const QStringList &entries) {
        return (users ? QStringLiteral("[UPath]\r\npath=") : QStringLiteral("[Copy]\r\nfile="))
                       .append(listcodec::encode(entries))
                       .append("\r\n")
                       .toUtf8();
    };
    FormFixture fixture;
    TempDrives::writeFile(FormFixture::kSettingsFile, settings(stored));
    TForm6 &form = fixture.create();
    // The form must be shown and active so that key presses reach the focused button and the
    // list's scroll bar has a real range.
    QVERIFY(FormFixture::showActive(form));
    // Tab 1 holds the user folders and tab 2 the copies; showing the right one gives the list its
    // on-screen size.
    form.TabbedNotebook1->setCurrentIndex(users ? 1 : 2);
    QListWidget *list = users ? form.ListBox1 : form.ListBox2;
    auto *remove = form.findChild<QPushButton *>(button);
    QVERIFY(remove);
    // Lets pending layout finish before the row is selected and the scroll bar is set.
    QCoreApplication::processEvents();

    list->setCurrentRow(select);
    if (scroll >= 0) {
        list->verticalScrollBar()->setValue(scroll);
        // Confirms that the range allowed the value, e.g. 50 with 100 entries, so the later check
        // is meaningful.
        QCOMPARE(list->verticalScrollBar()->value(), scroll);
    }
    for (const QString &press : presses) {
        // Every press saves, a press after the first too: a new file takes the old one's place.
        const ino_t before = inode(FormFixture::kSettingsFile);
        if (press == "click") {
            QTest::mouseClick(remove, Qt::LeftButton);
        } else {
            remove->setFocus();
            QTest::keyClick(remove, press == "space" ? Qt::Key_Space : Qt::Key_Return);
        }
        QVERIFY(inode(FormFixture::kSettingsFile) != before);
    }

    // Only the row selected before the first press is gone; later presses find no selection.
    QStringList remaining = stored;
    remaining.removeAt(select);
    QCOMPARE(listEntries(list), remaining);
    QVERIFY(list->selectedItems().isEmpty());
    // -1 means no current row, so a keyboard press on the button cannot pick a row either.
    QCOMPARE(list->currentRow(), -1);
    if (scroll >= 0)
        QCOMPARE(list->verticalScrollBar()->value(), scroll);
    QVERIFY2(fixture.errors.isEmpty(), qPrintable(fixture.errors.join(u'\n')));
    QCOMPARE(TempDrives::readFile(FormFixture::kSettingsFile), settings(remaining));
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

    // The service returns a host path, yet the later requests carry "C:\a\f.txt", so the form
    // keeps the confirmed path in Windows form.
    nextAnswer = TempDrives::host("C:\\a\\f.txt");
    QTest::mouseClick(form.Button4, Qt::LeftButton);
    nextAnswer = std::nullopt;
    QTest::mouseClick(form.Button2, Qt::LeftButton); // a cancel keeps the confirmed path
    QTest::mouseClick(form.Button6, Qt::LeftButton);

    QCOMPARE(requests.size(), 3);
    // Before any confirmed answer the dialog opens with no file name.
    QCOMPARE(requests[0].fileName, QString());
    QCOMPARE(requests[0].filterName, QStringLiteral("Alle Dateien"));
    QCOMPARE(requests[0].filterMask, QStringLiteral("*.*"));
    // The cancelled Button2 dialog still received the path confirmed by Button4, and so does the
    // Button6 dialog after it.
    QCOMPARE(requests[1].fileName, QStringLiteral("C:\\a\\f.txt"));
    QCOMPARE(requests[1].filterName, QStringLiteral("Talvek"));
    QCOMPARE(requests[1].filterMask, QStringLiteral("*.accde"));
    QCOMPARE(requests[2].fileName, QStringLiteral("C:\\a\\f.txt"));
    QCOMPARE(requests[2].filterName, QStringLiteral("Beliebige Datei im Verzeichnis"));
    // After three dialogs with different filters FileOpenDialog1 holds one file type, so filters
    // replace each other rather than add up.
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
    // No settings file is present at start, and the buttons begin disabled.
    QVERIFY(!form.Button7->isEnabled());

    QTest::mouseClick(form.Button2, Qt::LeftButton);
    // The message names the settings file in Windows form.
    QCOMPARE(fixture.errors,
             QStringList{"Rxupdater|In C:\\TKBackupqrn.ini kann nicht geschrieben werden."});
    // The list box keeps the new folder although the write failed.
    QCOMPARE(listEntries(form.ListBox1), QStringList{"C:\\anna\\"});
    QVERIFY2(!form.Button7->isEnabled(), "the enabling rule ran after a failed save");
    QVERIFY(!form.Button1->isEnabled());
}

void tst_listcommands::realDialogShowsTheWholeLastPath()
{
    // Uses drives alone, without a form, to call the real dialog function.
    TempDrives drives;
    drives.map(u'C');
    // Two files in the folder, so the listing is complete once the view has two rows.
    TempDrives::writeFile("C:\\a\\f.txt", "f");
    TempDrives::writeFile("C:\\a\\g.txt", "g");
    const QString last = TempDrives::host("C:\\a\\f.txt");

    QString nameBox;
    QString folder;
    bool listed = false;
    // Reads the open dialog once its folder is listed, then confirms it as it stands; checks
    // come after the dialog has closed, so that a failure cannot leave it open.
    QTimer::singleShot(0, [&] {
        // The zero timer fires inside the dialog's modal event loop, so the active modal widget is
        // the open dialog.
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // The folder is listed in the background; once it is, the dialog has selected the file.
        if (auto *files = dialog->findChild<QAbstractItemView *>("listView"))
            listed = QTest::qWaitFor([files] { return files->model()->rowCount(files->rootIndex()) == 2; });
        if (auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit"))
            nameBox = edit->text();
        folder = dialog->directory().absolutePath();
        static_cast<QDialog *>(dialog)->accept(); // as "Öffnen" does
    });
    // The request is filter name, mask and last file name; the call returns only after the timer
    // callback has accepted the dialog.
    const std::optional<QString> chosen =
            runQtFileDialog(nullptr, {"Alle Dateien", "*.*", "C:\\a\\f.txt"});

    QVERIFY(listed);
    // The name box shows the whole host path of the last file, not just "f.txt".
    QCOMPARE(nameBox, last);
    QCOMPARE(folder, TempDrives::host("C:\\a"));
    QCOMPARE(chosen, std::optional<QString>(last));
}

// QTEST_MAIN creates the QApplication that the widgets and the real dialog need.
QTEST_MAIN(tst_listcommands)
#include "tst_listcommands.moc"
