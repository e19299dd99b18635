/*
 * Runs TForm6's copy button through scripted runs on temporary drives and checks the errors,
 * status text, progress bar and copied files each run leaves behind. Each test builds a
 * CopyWindow, which writes source files on D: and targets on C:, stores the user-folder and copy
 * lists in the settings file, and hooks the form's processing and keep-alive services. The tests
 * then click Button1. Through those hooks a test can act from inside the run at a chosen moment:
 * it can click again, shorten a list or close the window. With the two-entry copy list, the
 * expected counts assume three processing points per user folder.
 */
#include "FormFixture.h"
#include "HostFiles.h"
#include "IniFile.h"
#include "StoredLists.h"
#include "TempDrives.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// A window whose program file lies on drive C:, with both lists stored in its settings file
// beforehand, a recorded error display and a scripted processing point.
class CopyWindow
{
public:
    // Anna already holds an old talvek.accde to be overwritten, while bert's folder is empty, so a
    // run has to both replace and create targets.
    CopyWindow(const QStringList &users, const QStringList &entries)
    {
        m_fixture.drives.map(u'D');
        TempDrives::writeFile(R"(D:\Update\Forms\a.txt)", "A");
        TempDrives::writeFile(R"(D:\Update\Forms\sub\b.txt)", "B");
        TempDrives::writeFile(R"(D:\Update\talvek.accde)", "NEW");
        TempDrives::writeFile(R"(C:\Prog\anna\talvek.accde)", "OLD");
        TempDrives::makeFolder(R"(C:\Prog\bert\)");
        IniFile settings(FormFixture::kSettingsFile);
        storedlists::save(settings, storedlists::userFolders, users);
        storedlists::save(settings, storedlists::copyList, entries);

        FormServices services = m_fixture.services();
        // Each processing call is counted and its nesting depth tracked, so a test can tell
        // whether anything done in its hook reentered the run. The hook receives the call number,
        // which starts at 1.
        services.processEvents = [this] {
            ++processingCalls;
            ++m_depth;
            deepestNesting = std::max(deepestNesting, m_depth);
            if (onProcessing)
                onProcessing(processingCalls);
            --m_depth;
        };
        services.keepAlive = [this] {
            if (onKeepAlive)
                onKeepAlive();
        };
        // form is taken from the fixture member, so it is used only while this CopyWindow lives.
        form = &m_fixture.create(std::move(services));
    }

    TForm6 *form;
    QStringList &errors = m_fixture.errors; // "title|text" of every error shown
    std::function<void(int call)> onProcessing;
    // Runs where the window is kept alive inside one long copy.
    std::function<void()> onKeepAlive;
    int processingCalls = 0;
    // Highest depth reached; 1 means no processing call ever started inside another.
    int deepestNesting = 0;

private:
    FormFixture m_fixture;
    int m_depth = 0;
};

// A folder entry ends with a backslash and is copied as a tree into each user folder, as
// user\Forms\sub\b.txt shows; a file entry lands directly in the user folder under its own name.
const QStringList kUsers{R"(C:\Prog\anna\)", R"(C:\Prog\bert\)"};
const QStringList kEntries{R"(D:\Update\Forms\)", R"(D:\Update\talvek.accde)"};

} // namespace

class tst_copybutton : public QObject
{
    Q_OBJECT
private slots:
    void copiesIntoEveryUserFolder();
    void errorEndsTheRun();
    void clicksDuringTheRun_data();
    void clicksDuringTheRun();
    void closingEndsTheRun();
    void closingDuringALongCopy_data();
    void closingDuringALongCopy();
};

// Two users times two entries give four pairs plus two folder starts, hence six processing calls.
// The status text keeps the last pair, bert's talvek.accde, and progress ends at its maximum of 7.
void tst_copybutton::copiesIntoEveryUserFolder()
{
    CopyWindow window(kUsers, kEntries);
    TForm6 &form = *window.form;
    form.Button1->click();

    QCOMPARE(window.errors, QStringList());
    QCOMPARE(form.statusText(), QString(R"(D:\Update\talvek.accde -> C:\Prog\bert\talvek.accde)"));
    QCOMPARE(form.ProgressBar1->maximum(), 7);
    QCOMPARE(form.ProgressBar1->value(), 7);
    QCOMPARE(window.processingCalls, 6);
    for (const QString &user : {QString(R"(C:\Prog\anna\)"), QString(R"(C:\Prog\bert\)")}) {
        QCOMPARE(TempDrives::readFile(user + R"(Forms\a.txt)"), QByteArray("A"));
        QCOMPARE(TempDrives::readFile(user + R"(Forms\sub\b.txt)"), QByteArray("B"));
        QCOMPARE(TempDrives::readFile(user + "talvek.accde"), QByteArray("NEW"));
    }
}

// gone.txt does not exist on D:, so anna's second pair fails. talvek.accde was already replaced,
// the Forms pair after it never runs, bert is never reached, and progress stops at 3.
void tst_copybutton::errorEndsTheRun()
{
    CopyWindow window(kUsers, {R"(D:\Update\talvek.accde)", R"(D:\Update\gone.txt)", R"(D:\Update\Forms\)"});
    TForm6 &form = *window.form;
    form.Button1->click();

    QCOMPARE(window.errors, QStringList{"Rxupdater|Die angegebene Datei wurde nicht gefunden."});
    QCOMPARE(form.statusText(), QString(R"(D:\Update\gone.txt -> C:\Prog\anna\gone.txt)"));
    QCOMPARE(form.ProgressBar1->value(), 3);
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\talvek.accde)"), QByteArray("NEW"));
    QVERIFY(!TempDrives::exists(R"(C:\Prog\anna\Forms\)"));
    QVERIFY(!TempDrives::exists(R"(C:\Prog\bert\talvek.accde)"));
    // The window stays usable: the next run starts again from the beginning.
    delete form.ListBox2->takeItem(1);
    // With gone.txt taken out of the copy list, the second click adds no error and reaches bert.
    form.Button1->click();
    QCOMPARE(window.errors.size(), 1);
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\bert\Forms\a.txt)"), QByteArray("A"));
}

void tst_copybutton::clicksDuringTheRun_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("atCall");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<int>("processingCalls");

    // The message ends with ")", whose code lies below that of ".": no period is added.
    const QStringList outOfRange{"Rxupdater|Listenindex außerhalb des gültigen Bereichs (1)"};
    // Processing points: 1 start of anna, 2 and 3 anna's pairs, 4 start of bert, 5 and 6 bert's.
    QTest::newRow("second copy click refused") << "click Button1" << 1 << QStringList() << 6;
    // Removing talvek.accde during anna's first pair makes the run fail after call 2; the message
    // names index 1, the position of the removed entry.
    QTest::newRow("copy list shortened at a pair") << "remove last entry" << 2 << outOfRange << 2;
    // Removed at anna's folder start, the shorter list is used from then on: one pair per folder,
    // two calls per user, four in all, and no error.
    QTest::newRow("copy list shortened at a folder start is counted")
        << "remove last entry" << 1 << QStringList() << 4;
    // Removing bert at call 1 still lets four processing calls happen before the out-of-range
    // error ends the run.
    QTest::newRow("user list shortened") << "remove last user" << 1 << outOfRange << 4;
}

void tst_copybutton::clicksDuringTheRun()
{
    QFETCH(QString, action);
    QFETCH(int, atCall);
    QFETCH(QStringList, errors);
    QFETCH(int, processingCalls);

    CopyWindow window(kUsers, kEntries);
    TForm6 &form = *window.form;
    // The hook acts only at the row's call number. takeItem hands the item to the caller, so it is
    // deleted here.
    window.onProcessing = [&](int call) {
        if (call != atCall)
            return;
        if (action == "click Button1")
            form.Button1->click();
        else if (action == "remove last entry")
            delete form.ListBox2->takeItem(form.ListBox2->count() - 1);
        else
            delete form.ListBox1->takeItem(form.ListBox1->count() - 1);
    };
    form.Button1->click();

    QCOMPARE(window.errors, errors);
    QCOMPARE(window.processingCalls, processingCalls);
    // A depth of 1 shows that the click made inside the hook started no nested run.
    QCOMPARE(window.deepestNesting, 1);
    // In every row, anna's Forms pair still completes, even where a list shrinks during that
    // pair's processing call.
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\Forms\a.txt)"), QByteArray("A"));
}

void tst_copybutton::closingEndsTheRun()
{
    CopyWindow window(kUsers, kEntries);
    TForm6 &form = *window.form;
    // The form is shown so that the later isVisible check proves the close took effect once the
    // run ended.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Call 2 comes before anna's first pair is copied. The close is refused there, yet the run
    // stops and the window hides afterwards.
    window.onProcessing = [&](int call) {
        if (call == 2)
            QVERIFY(!form.close()); // refused while the run goes on
    };
    form.Button1->click();

    QCOMPARE(window.errors, QStringList());
    QVERIFY(!form.isVisible());
    QCOMPARE(window.processingCalls, 2);
    // Nothing was copied: Forms is absent and talvek.accde still holds OLD.
    QVERIFY(!TempDrives::exists(R"(C:\Prog\anna\Forms\)"));
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\talvek.accde)"), QByteArray("OLD"));
}

void tst_copybutton::closingDuringALongCopy_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("bigTarget");
    QTest::addColumn<QStringList>("smallTargets");

    // a.txt and z.txt sit beside big.bin, and they may or may not be copied before the close takes
    // effect. For that reason they are checked only if they exist.
    QTest::newRow("folder tree")
        << R"(D:\Big\)" << R"(C:\Prog\anna\Big\big.bin)"
        << QStringList{R"(C:\Prog\anna\Big\a.txt)", R"(C:\Prog\anna\Big\z.txt)"};
    QTest::newRow("one big file")
        << R"(D:\Big\big.bin)" << R"(C:\Prog\anna\big.bin)" << QStringList();
}

void tst_copybutton::closingDuringALongCopy()
{
    QFETCH(QString, entry);
    QFETCH(QString, bigTarget);
    QFETCH(QStringList, smallTargets);

    CopyWindow window(kUsers, {entry});
    TForm6 &form = *window.form;
    TempDrives::writeFile(R"(D:\Big\a.txt)", "A");
    TempDrives::writeFile(R"(D:\Big\z.txt)", "Z");
    // Its holes read as zeros: a copy of many parts from a source that takes no disk space.
    QFile big(TempDrives::host(R"(D:\Big\big.bin)"));
    // Sized at 64 copy parts, so the close lands well inside the file.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(64 * hostfiles::kCopyPart));
    big.close();
    // The old content must survive a copy that is cut off midway.
    TempDrives::writeFile(bigTarget, "OLD");
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The close request comes once the big file's copy has written its first part.
    bool closeRequested = false;
    window.onKeepAlive = [&] {
        if (closeRequested)
            return;
        for (const QString &temporary : TempDrives::temporaryFilesBelow(R"(C:\Prog\)")) {
            if (QFileInfo(temporary).size() >= hostfiles::kCopyPart) {
                closeRequested = true;
                QVERIFY(!form.close()); // refused while the run goes on
            }
        }
    };
    form.Button1->click();

    // The close was actually requested during the copy.
    QVERIFY(closeRequested);
    QCOMPARE(window.errors, QStringList());
    QVERIFY(!form.isVisible());
    QCOMPARE(window.processingCalls, 2); // the run ended inside its first pair
    // No temporary file is left anywhere on C:.
    QCOMPARE(TempDrives::temporaryFilesBelow(R"(C:\)"), QStringList());
    QCOMPARE(TempDrives::readFile(bigTarget), QByteArray("OLD"));
    // Any small target that exists must hold its complete content.
    for (const QString &target : smallTargets) {
        if (TempDrives::exists(target))
            QCOMPARE(TempDrives::readFile(target),
                     QByteArray(target.endsWith("a.txt") ? "A" : "Z"));
    }
    // The run never reached bert.
    QVERIFY(!TempDrives::exists(R"(C:\Prog\bert\Big\)"));
    QVERIFY(!TempDrives::exists(R"(C:\Prog\bert\big.bin)"));
}

// QTEST_MAIN creates the QApplication the widgets need and runs each private slot, with every
// _data slot supplying its test's rows.
QTEST_MAIN(tst_copybutton)
#include "tst_copybutton.moc"
