#include "AppError.h"
#include "CopyMessages.h"
#include "CopyRun.h"
#include "Destination.h"
#include "FileOperations.h"
#include "HostFileSystem.h"
#include "PathChecks.h"
#include "FileState.h"
#include "TempDrives.h"
#include "UnderWine.h"
#include "Unprivileged.h"
#include "WinError.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <ctime>
#include <mutex>

#include <cerrno>
#include <chrono>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// C: and D: mapped to fresh temporary folders holding the files of the examples; the process's
// current folder is C:\Work\ while the fixture lives.
class CopyFixture
{
public:
    CopyFixture() : m_previousFolder(QDir::currentPath())
    {
        m_drives.map(u'C');
        m_drives.map(u'D');
        TempDrives::writeFile(R"(D:\Update\Forms\a.txt)", "A");
        TempDrives::writeFile(R"(D:\Update\Forms\sub\b.txt)", "B");
        TempDrives::writeFile(R"(D:\Update\Forms\.hidden)", "H");
        TempDrives::writeFile(R"(D:\Update\talvek.accde)", "NEW");
        TempDrives::writeFile(R"(D:\Update\blocked)", "X");
        TempDrives::writeFile(R"(D:\Forms\f.txt)", "F");
        TempDrives::writeFile(R"(C:\Prog\anna\talvek.accde)", "OLD");
        TempDrives::writeFile(R"(C:\Prog\anna\Forms\old.txt)", "KEEP");
        TempDrives::makeFolder(R"(C:\Prog\anna\blocked\)");
        TempDrives::makeFolder(R"(C:\Work\)");
        QDir::setCurrent(TempDrives::host(R"(C:\Work\)"));
    }
    ~CopyFixture() { QDir::setCurrent(m_previousFolder); }

    static QByteArray host(const QString &windowsPath) { return QFile::encodeName(TempDrives::host(windowsPath)); }

#ifndef Q_OS_WIN
    static void link(const QString &windowsLink, const QByteArray &target)
    {
        QVERIFY(::symlink(target.constData(), host(windowsLink).constData()) == 0);
    }

    static void fifo(const QString &windowsPath) { QVERIFY(::mkfifo(host(windowsPath).constData(), 0644) == 0); }
#endif

    // The names of a folder in the order the file system lists them.
    static QStringList listing(const QString &windowsFolder)
    {
#ifdef Q_OS_WIN
        return QDir(TempDrives::host(windowsFolder))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Unsorted);
#else
        QStringList names;
        if (DIR *folder = ::opendir(host(windowsFolder).constData())) {
            while (const dirent *entry = ::readdir(folder)) {
                const QString name = QFile::decodeName(entry->d_name);
                if (name != "." && name != "..")
                    names.append(name);
            }
            ::closedir(folder);
        }
        return names;
#endif
    }

private:
    QString m_previousFolder;
    TempDrives m_drives;
};

// A copy run over two plain lists that records what it shows; onProcessing runs at every
// processing point with its number (from 1) and may change the lists.
struct RecordedRun
{
    QStringList users;
    QStringList entries;
    QStringList events;
    QString status = "before";
    int processingCalls = 0;
    std::function<void(int call)> onProcessing;
    CopyRun::OnFailure onFailure = CopyRun::OnFailure::Stop;
    // The pulse: every point processes unless pace is given, on the system's clock unless clock
    // is given; whileWorking runs between the fixed points while one pair takes long.
    std::chrono::milliseconds pace{0};
    OperationPulse::Clock clock;
    std::function<void()> whileWorking;
    QStringList failed;                // as the run told them, "entry -> destination: message"
    std::vector<CopyFailure> failures; // as the run lists them at its end

    // The run's error message; empty when it ended without one.
    QString execute(FileOperations operations = FileOperations())
    {
        CopyRunView view;
        view.userFolderCount = [this] { return int(users.size()); };
        view.userFolder = [this](int position) { return users.at(position); };
        view.entryCount = [this] { return int(entries.size()); };
        view.entry = [this](int position) { return entries.at(position); };
        view.setStatusText = [this](const QString &text) {
            status = text;
            events.append("status");
        };
        view.setBarMaximum = [this](int maximum) { events.append(QString("max %1").arg(maximum)); };
        view.setBarPosition = [this](int position) { events.append(QString("pos %1").arg(position)); };
        view.pairFailed = [this](const CopyFailure &failure) {
            failed.append(failure.entry + " -> " + failure.destination + ": " + failure.message);
        };
        // As in the window, the file work has a thread of its own.
        OperationPulse pulse(pace,
                             {[this] {
                                  events.append("process");
                                  if (onProcessing)
                                      onProcessing(++processingCalls);
                              },
                              whileWorking, true},
                             clock);
        CopyRun run(view, pulse, std::move(operations), onFailure);
        try {
            run.execute();
        } catch (const AppError &error) {
            failures = run.failures();
            return error.message();
        }
        failures = run.failures();
        return {};
    }
};

// Copies like the ordinary writer, except for sources whose content starts with "bad": of those
// it writes a part and then fails as a broken device would. Root may write anywhere, so this is
// how a destination that cannot be written is made.
#ifdef Q_OS_WIN
constexpr HostError kIoError = HostError::fromWindows(ERROR_IO_DEVICE);

QByteArray head(hostfiles::NativeFile file, qsizetype size)
{
    QByteArray bytes(size, '\0');
    OVERLAPPED start{};
    DWORD read = 0;
    const bool done = ::ReadFile(file, bytes.data(), DWORD(size), &read, &start);
    // A read at an offset moves a synchronous handle's file pointer: the copy starts at 0.
    ::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN);
    if (!done)
        return {};
    bytes.truncate(read);
    return bytes;
}

HostError writePart(hostfiles::NativeFile file)
{
    DWORD written = 0;
    return ::WriteFile(file, "ba", 2, &written, nullptr) && written == 2
               ? HostError{}
               : HostError::fromWindows(int(::GetLastError()));
}
#else
constexpr HostError kIoError = HostError::fromErrno(EIO);

QByteArray head(hostfiles::NativeFile file, qsizetype size)
{
    QByteArray bytes(size, '\0');
    const ssize_t read = ::pread(file, bytes.data(), size_t(size), 0);
    bytes.truncate(read < 0 ? 0 : read);
    return bytes;
}

HostError writePart(hostfiles::NativeFile file)
{
    return ::write(file, "ba", 2) == 2 ? HostError{} : HostError::fromErrno(errno);
}
#endif

HostError writerFailingOnBadFiles(hostfiles::NativeFile source, hostfiles::NativeFile target,
                            const hostfiles::BetweenParts &betweenParts)
{
    if (head(source, 3) == "bad") {
        if (const HostError failed = writePart(target))
            return failed;
        return kIoError;
    }
    return atomiccopy::copyData(source, target, betweenParts);
}

// Like writerFailingOnBadFiles, but a source starting with "slowly bad" fails only after a while,
// when the copies of the files after it are done.
HostError writerFailingSlowly(hostfiles::NativeFile source, hostfiles::NativeFile target,
                        const hostfiles::BetweenParts &betweenParts)
{
    if (head(source, 10) == "slowly bad") {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return kIoError;
    }
    return writerFailingOnBadFiles(source, target, betweenParts);
}

// How far the calling thread yields to others: its nice value, or on Windows its priority
// turned round; larger yields more.
int yielding()
{
#ifdef Q_OS_WIN
    return -::GetThreadPriority(::GetCurrentThread());
#else
    return ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
#endif
}

QString ioErrorText()
{
    return winerror::message(winerror::IoDevice);
}

// The copy of the file talvek.accde, as a file entry or inside a folder tree: the entry, where it
// lands, and the run's message when the copy of that file fails with the system's text.
struct ReplacedCopy
{
    bool inTree = false;

    QString entry() const { return inTree ? R"(D:\Tree\)" : R"(D:\Update\talvek.accde)"; }
    QString source() const
    {
        return inTree ? R"(D:\Tree\sub\talvek.accde)" : R"(D:\Update\talvek.accde)";
    }
    QString destination() const
    {
        return inTree ? R"(C:\Prog\anna\Tree\sub\talvek.accde)" : R"(C:\Prog\anna\talvek.accde)";
    }
    QString message(const QString &systemText) const
    {
        if (systemText.isEmpty() || !inTree)
            return systemText;
        return R"(Beim Kopieren von D:\Tree\ nach C:\Prog\anna\Tree\ ist ein Fehler aufgetreten: )"
               R"(Die Datei D:\Tree\sub\talvek.accde konnte nicht kopiert werden: )"
               + systemText;
    }
    // The source trees; the copied file reads "NEW" and has mode 640.
    void makeSources() const
    {
        TempDrives::writeFile(R"(D:\Update\talvek.accde)", "NEW");
        TempDrives::writeFile(R"(D:\Tree\sub\talvek.accde)", "NEW");
        TempDrives::writeFile(R"(D:\Tree\one.txt)", "1");
#ifndef Q_OS_WIN
        QVERIFY(::chmod(CopyFixture::host(source()).constData(), 0640) == 0);
#endif
    }
};

} // namespace

class tst_copyrun : public QObject
{
    Q_OBJECT
private slots:
    void treeCopiesRunBelowTheWindowsPriority();
    void fileWorkLeavesTheRunnersThreadFree();
    void listShortenedWhileAPairTakesLong();
    void changedOnlyPassesOverUnchangedFiles();
    void folderTail_data();
    void folderTail();
    void pathText_data();
    void pathText();
    void folderTest_data();
    void folderTest();
    void destinations_data();
    void destinations();
    void progress_data();
    void progress();
    void listsChangedDuringRun_data();
    void listsChangedDuringRun();
    void unreadableFilesInTree();
    void folderThatCannotBeCreated();
    void failingWrite_data();
    void failingWrite();
    void nameTakenWhileANewFileIsWritten_data();
    void nameTakenWhileANewFileIsWritten();
    void firstFailureInListingOrder();
    void refusedPairs_data();
    void refusedPairs();
    void goingOnAfterFailures();
    void replacedDestination_data();
    void replacedDestination();
    void replacedByAnOrdinaryUser_data();
    void replacedByAnOrdinaryUser();
};

void tst_copyrun::folderTail_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("tail");

    QTest::newRow("folder with final backslash") << R"(D:\Update\Forms\)" << R"(Forms\)";
    QTest::newRow("folder without final backslash") << R"(D:\Update\Forms)" << "Forms";
    QTest::newRow("folder below a drive root") << R"(D:\Forms\)" << R"(Forms\)";
    QTest::newRow("network share") << R"(\\server\share\)" << R"(share\)";
    QTest::newRow("drive root") << R"(D:\)" << "";
    QTest::newRow("drive-relative folder") << R"(C:Forms\)" << R"(Forms\)";
    QTest::newRow("only one backslash set aside") << R"(D:\a\\)" << "";
    QTest::newRow("cut to 1000 characters") << R"(D:\)" + QString(1200, u'x') + u'\\'
                                            << QString(1000, u'x');
}

void tst_copyrun::folderTail()
{
    QFETCH(QString, entry);
    QFETCH(QString, tail);
    QCOMPARE(destination::folderTail(entry), tail);
}

void tst_copyrun::pathText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("error");

    const QString tooLong = "Der angegebene Pfad ist zu lang";
    const QString format = "Das Pfadformat wird nicht unterstützt";
    const QString characters = "Ungültige Zeichen im Pfad";
    QTest::newRow("247 of 248") << R"(C:\)" + QString(244, u'x') << 248 << "";
    QTest::newRow("248 of 248") << R"(C:\)" + QString(245, u'x') << 248 << tooLong;
    QTest::newRow("259 of 260") << R"(C:\)" + QString(256, u'x') << 260 << "";
    QTest::newRow("260 of 260") << R"(C:\)" + QString(257, u'x') << 260 << tooLong;
    QTest::newRow("long path prefix") << R"(\\?\C:\)" + QString(300, u'x') << 248 << "";
    QTest::newRow("length before format") << R"(C:\a:|)" + QString(300, u'x') << 248 << tooLong;
    QTest::newRow("colon inside") << R"(C:\Prog\a:b)" << 248 << format;
    QTest::newRow("colon after prefix and drive") << R"(\\?\C:\x)" << 248 << "";
    QTest::newRow("colon after a digit") << R"(1:\x)" << 248 << format;
    QTest::newRow("colon first") << ":x" << 248 << format;
    QTest::newRow("format before characters") << R"(C:\a:b|)" << 248 << format;
    QTest::newRow("empty") << "" << 248 << characters;
    QTest::newRow("blanks only") << "   " << 248 << characters;
    QTest::newRow("tab") << "C:\\a\tb" << 248 << characters;
    QTest::newRow("double quote") << R"(C:\a"b)" << 248 << characters;
    QTest::newRow("less than") << R"(C:\a<b)" << 248 << characters;
    QTest::newRow("greater than") << R"(C:\a>b)" << 248 << characters;
    QTest::newRow("vertical bar") << R"(C:\a|b)" << 248 << characters;
    QTest::newRow("wildcards pass") << R"(C:\a*?b)" << 248 << "";
}

void tst_copyrun::pathText()
{
    QFETCH(QString, path);
    QFETCH(int, limit);
    QFETCH(QString, error);
    QString thrown;
    try {
        pathchecks::checkText(path, limit);
    } catch (const AppError &e) {
        thrown = e.message();
    }
    QCOMPARE(thrown, error);
}

void tst_copyrun::folderTest_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("folder");

    QTest::newRow("folder") << R"(D:\Update\Forms\)" << true;
    QTest::newRow("folder without final backslash") << R"(D:\Update\Forms)" << true;
    QTest::newRow("drive root") << R"(D:\)" << true;
    QTest::newRow("file") << R"(D:\Update\talvek.accde)" << false;
    QTest::newRow("file with final backslash") << R"(D:\Update\talvek.accde\)" << false;
    QTest::newRow("missing") << R"(D:\Gone\)" << false;
    QTest::newRow("missing parent") << R"(D:\Gone\deeper\)" << false;
#ifndef Q_OS_WIN
    // Symbolic links, which Windows gives only to administrators and developer mode.
    QTest::newRow("link to a folder") << R"(D:\ToForms\)" << true;
    QTest::newRow("link to a file") << R"(D:\ToFile)" << false;
    QTest::newRow("broken link") << R"(D:\Dangling\)" << false;
    // A path through a link to itself cannot be resolved: not one of the "missing" errors.
    QTest::newRow("unresolvable path") << R"(D:\Self\x\)" << true;
#endif
    QTest::newRow("unknown drive") << R"(Q:\)" << false;
    QTest::newRow("network path") << R"(\\server\share\)" << false;
}

// Wine has no network redirector: a share of a server that is not there is a local path to it,
// ERROR_PATH_NOT_FOUND where Windows reports ERROR_BAD_NETPATH ("The network path was not found",
// Microsoft's system error codes), and the share's root counts as a folder.
#define RX_SKIP_NETWORK_PATH_ON_WINE(path)                                                         \
    if (underWine() && (path).startsWith(QLatin1String("\\\\")))                                \
    QSKIP("Wine has no network redirector: its UNC paths are no network paths")

void tst_copyrun::folderTest()
{
    QFETCH(QString, path);
    QFETCH(bool, folder);
    RX_SKIP_NETWORK_PATH_ON_WINE(path);
    CopyFixture fixture;
#ifndef Q_OS_WIN
    CopyFixture::link(R"(D:\ToForms)", CopyFixture::host(R"(D:\Update\Forms)"));
    CopyFixture::link(R"(D:\ToFile)", CopyFixture::host(R"(D:\Update\talvek.accde)"));
    CopyFixture::link(R"(D:\Dangling)", CopyFixture::host(R"(D:\Nowhere)"));
    CopyFixture::link(R"(D:\Self)", "Self");
#endif
    QCOMPARE(pathchecks::isFolder(path), folder);
}

void tst_copyrun::destinations_data()
{
    QTest::addColumn<QString>("userFolder");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("expected"); // "path=content" of files that must be there
    QTest::addColumn<QStringList>("absent");

    const QString anna = R"(C:\Prog\anna\)";
    const QString bert = R"(C:\Prog\bert\)";
    const QString forms = R"(D:\Update\Forms\)";
    const QString accde = R"(D:\Update\talvek.accde)";
    const QString pathNotFound = "Der angegebene Pfad wurde nicht gefunden";
    const QString oldStays = R"(C:\Prog\anna\talvek.accde=OLD)";
    const QString longUser = R"(C:\)" + QString(250, u'u') + u'\\';
    const QString userFor255 = R"(C:\)" + QString(239, u'u') + u'\\';

    QTest::newRow("folder entry")
        << anna << forms << R"(D:\Update\Forms\ -> C:\Prog\anna\Forms\)" << ""
        << QStringList{R"(C:\Prog\anna\Forms\a.txt=A)", R"(C:\Prog\anna\Forms\sub\b.txt=B)",
                       R"(C:\Prog\anna\Forms\.hidden=H)", R"(C:\Prog\anna\Forms\old.txt=KEEP)"}
        << QStringList();
    QTest::newRow("folder entry without final backslash")
        << anna << R"(D:\Update\Forms)" << R"(D:\Update\Forms -> C:\Prog\anna\Forms)" << ""
        << QStringList{R"(C:\Prog\anna\Forms\a.txt=A)", R"(C:\Prog\anna\Forms\sub\b.txt=B)"}
        << QStringList();
    QTest::newRow("folder below a drive root")
        << anna << R"(D:\Forms\)" << R"(D:\Forms\ -> C:\Prog\anna\Forms\)" << ""
        << QStringList{R"(C:\Prog\anna\Forms\f.txt=F)"} << QStringList();
    QTest::newRow("drive root goes straight into the user folder")
        << anna << R"(D:\)" << R"(D:\ -> C:\Prog\anna\)" << ""
        << QStringList{R"(C:\Prog\anna\Update\Forms\sub\b.txt=B)", R"(C:\Prog\anna\Forms\f.txt=F)",
                       R"(C:\Prog\anna\Update\talvek.accde=NEW)", oldStays}
        << QStringList();
    QTest::newRow("file entry replaces the file there")
        << anna << accde << R"(D:\Update\talvek.accde -> C:\Prog\anna\talvek.accde)" << ""
        << QStringList{R"(C:\Prog\anna\talvek.accde=NEW)"} << QStringList();
    QTest::newRow("user folder without final backslash")
        << R"(C:\Prog\anna)" << accde << R"(D:\Update\talvek.accde -> C:\Prog\annatalvek.accde)" << ""
        << QStringList{R"(C:\Prog\annatalvek.accde=NEW)", oldStays} << QStringList();
    QTest::newRow("empty user folder is the current folder")
        << "" << accde << R"(D:\Update\talvek.accde -> talvek.accde)" << ""
        << QStringList{R"(C:\Work\talvek.accde=NEW)"} << QStringList();
    QTest::newRow("missing file")
        << anna << R"(D:\Update\gone.txt)" << R"(D:\Update\gone.txt -> C:\Prog\anna\gone.txt)"
        << "Die angegebene Datei wurde nicht gefunden" << QStringList{oldStays}
        << QStringList{R"(C:\Prog\anna\gone.txt)"};
    QTest::newRow("missing file in a missing folder")
        << anna << R"(D:\Nowhere\gone.txt)" << R"(D:\Nowhere\gone.txt -> C:\Prog\anna\gone.txt)"
        << pathNotFound << QStringList{oldStays} << QStringList();
    QTest::newRow("missing folder counts as a file")
        << anna << R"(D:\Gone\)" << R"(D:\Gone\ -> C:\Prog\anna\)" << pathNotFound
        << QStringList{oldStays} << QStringList();
    QTest::newRow("folder entry is its own destination")
        << anna << R"(C:\Prog\anna\Forms\)" << R"(C:\Prog\anna\Forms\ -> C:\Prog\anna\Forms\)"
        << "Das Quellverzeichnis ist mit dem Zielverzeichnis identisch"
        << QStringList{R"(C:\Prog\anna\Forms\old.txt=KEEP)"} << QStringList();
    QTest::newRow("file into a missing user folder")
        << bert << accde << R"(D:\Update\talvek.accde -> C:\Prog\bert\talvek.accde)" << pathNotFound
        << QStringList() << QStringList{bert};
    QTest::newRow("folder into a missing user folder")
        << bert << forms << R"(D:\Update\Forms\ -> C:\Prog\bert\Forms\)" << ""
        << QStringList{R"(C:\Prog\bert\Forms\a.txt=A)", R"(C:\Prog\bert\Forms\sub\b.txt=B)"}
        << QStringList();
    QTest::newRow("destination on an unknown drive")
        << R"(Q:\Prog\)" << forms << R"(D:\Update\Forms\ -> Q:\Prog\Forms\)"
        << "Das Laufwerk wurde nicht gefunden" << QStringList() << QStringList();
    QTest::newRow("folder destination of 258 characters")
        << longUser << forms << forms + " -> " + longUser + R"(Forms\)"
        << "Der angegebene Pfad ist zu lang" << QStringList() << QStringList();
    QTest::newRow("file destination of 266 characters")
        << longUser << accde << accde + " -> " + longUser + "talvek.accde"
        << "Der angegebene Pfad ist zu lang" << QStringList() << QStringList();
    QTest::newRow("file destination of 255 characters passes the length test")
        << userFor255 << accde << accde + " -> " + userFor255 + "talvek.accde" << pathNotFound
        << QStringList() << QStringList();
    QTest::newRow("colon in the destination")
        << R"(C:\Prog\a:b\)" << accde << R"(D:\Update\talvek.accde -> C:\Prog\a:b\talvek.accde)"
        << "Das Pfadformat wird nicht unterstützt" << QStringList() << QStringList();
    QTest::newRow("vertical bar in the destination")
        << R"(C:\Prog\a|b\)" << forms << R"(D:\Update\Forms\ -> C:\Prog\a|b\Forms\)"
        << "Ungültige Zeichen im Pfad" << QStringList() << QStringList();
    // A network path passes the drive test but has no place on this host.
    QTest::newRow("folder into a network share")
        << R"(\\server\share\)" << forms << R"(D:\Update\Forms\ -> \\server\share\Forms\)"
        << R"(Beim Kopieren von D:\Update\Forms\ nach \\server\share\Forms\ ist ein Fehler )"
           R"(aufgetreten: Der Ordner \\server\share\Forms\ konnte nicht angelegt werden: )"
           "Der Netzwerkpfad wurde nicht gefunden"
        << QStringList() << QStringList();
    QTest::newRow("file into a network share")
        << R"(\\server\share\)" << accde << R"(D:\Update\talvek.accde -> \\server\share\talvek.accde)"
        << pathNotFound << QStringList() << QStringList();
    // Root may write anywhere: a folder where the file should go is what the system refuses.
    QTest::newRow("folder where the file should go")
        << anna << R"(D:\Update\blocked)" << R"(D:\Update\blocked -> C:\Prog\anna\blocked)"
        << winerror::message(winerror::AccessDenied) << QStringList{oldStays} << QStringList();
    QTest::newRow("file entry is its own destination")
        << anna << R"(C:\Prog\anna\talvek.accde)"
        << R"(C:\Prog\anna\talvek.accde -> C:\Prog\anna\talvek.accde)"
        << winerror::message(winerror::SharingViolation) << QStringList{oldStays} << QStringList();
}

void tst_copyrun::destinations()
{
    QFETCH(QString, userFolder);
    QFETCH(QString, entry);
    RX_SKIP_NETWORK_PATH_ON_WINE(userFolder);
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);

    CopyFixture fixture;
    RecordedRun run;
    run.users = {userFolder};
    run.entries = {entry};
    QCOMPARE(run.execute(), error);
    QCOMPARE(run.status, status);
    for (const QString &file : expected) {
        const QString path = file.section(u'=', 0, 0);
        QVERIFY2(TempDrives::exists(path), qPrintable(path));
        QCOMPARE(TempDrives::readFile(path), file.section(u'=', 1).toUtf8());
    }
    for (const QString &path : absent)
        QVERIFY2(!TempDrives::exists(path), qPrintable(path));
    QVERIFY(TempDrives::temporaryFilesBelow(R"(C:\)").isEmpty());
}

void tst_copyrun::progress_data()
{
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("events");

    const QString anna = R"(C:\Prog\anna\)";
    const QString bert = R"(C:\Prog\bert\)";
    const QString accde = R"(D:\Update\talvek.accde)";
    const QString forms = R"(D:\Update\Forms\)";
    const QString file = R"(D:\Forms\f.txt)";
    const QStringList pair{"status", "process"};

    QTest::newRow("no user folders") << QStringList() << QStringList{accde} << QStringList{"max 0"};
    QTest::newRow("no entries, two user folders")
        << QStringList{anna, bert} << QStringList()
        << QStringList{"max 2", "pos 1", "process", "pos 2", "process"};
    QTest::newRow("one user folder, two files")
        << QStringList{anna} << QStringList{accde, file}
        << QStringList{"max 4", "pos 1", "process"} + pair + QStringList{"pos 3"} + pair
               + QStringList{"pos 4"};
    QTest::newRow("two user folders, a folder and a file")
        << QStringList{anna, bert} << QStringList{forms, accde}
        << QStringList{"max 7", "pos 1", "process"} + pair + QStringList{"pos 3"} + pair
               + QStringList{"pos 4", "pos 4", "process"} + pair + QStringList{"pos 6"} + pair
               + QStringList{"pos 7"};
}

void tst_copyrun::progress()
{
    QFETCH(QStringList, users);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, events);

    CopyFixture fixture;
    TempDrives::makeFolder(R"(C:\Prog\bert\)");
    RecordedRun run;
    run.users = users;
    run.entries = entries;
    QCOMPARE(run.execute(), QString());
    QCOMPARE(run.events, events);
    if (users.isEmpty())
        QCOMPARE(run.status, QString("before"));
}

void tst_copyrun::listsChangedDuringRun_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("atCall");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("replacement"); // empty: the entry is removed
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");

    const QString annaFile = R"(C:\Prog\anna\talvek.accde=NEW)";
    const QString bertFile = R"(C:\Prog\bert\talvek.accde=NEW)";
    // Processing points: 1 start of anna, 2 and 3 anna's pairs, 4 start of bert, 5 and 6 bert's.
    QTest::newRow("copy list shortened at a pair")
        << "entries" << 2 << 1 << "" << "Listenindex außerhalb des gültigen Bereichs (1)"
        << QStringList{annaFile} << QStringList{R"(C:\Prog\anna\Forms\f.txt)", R"(C:\Prog\bert\talvek.accde)"};
    QTest::newRow("user list shortened before its folder starts")
        << "users" << 3 << 1 << "" << "Listenindex außerhalb des gültigen Bereichs (1)"
        << QStringList{annaFile, R"(C:\Prog\anna\Forms\f.txt=F)"} << QStringList{R"(C:\Prog\bert\talvek.accde)"};
    QTest::newRow("user list shortened under the current folder")
        << "users" << 2 << 0 << "" << "Listenindex außerhalb des gültigen Bereichs (1)"
        << QStringList{annaFile} << QStringList{R"(C:\Prog\anna\Forms\f.txt)"};
    QTest::newRow("user folder replaced is read afresh")
        << "users" << 1 << 0 << R"(C:\Prog\bert\)" << ""
        << QStringList{bertFile, R"(C:\Prog\bert\Forms\f.txt=F)", R"(C:\Prog\anna\talvek.accde=OLD)"}
        << QStringList();
    QTest::newRow("copy list counted again at each user folder")
        << "entries" << 3 << 0 << "" << ""
        << QStringList{annaFile, R"(C:\Prog\anna\Forms\f.txt=F)", R"(C:\Prog\bert\Forms\f.txt=F)"}
        << QStringList{R"(C:\Prog\bert\talvek.accde)"};
}

void tst_copyrun::listsChangedDuringRun()
{
    QFETCH(QString, list);
    QFETCH(int, atCall);
    QFETCH(int, position);
    QFETCH(QString, replacement);
    QFETCH(QString, error);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);

    CopyFixture fixture;
    TempDrives::makeFolder(R"(C:\Prog\bert\)");
    RecordedRun run;
    run.users = {R"(C:\Prog\anna\)", R"(C:\Prog\bert\)"};
    run.entries = {R"(D:\Update\talvek.accde)", R"(D:\Forms\)"};
    run.onProcessing = [&](int call) {
        if (call != atCall)
            return;
        QStringList &changed = list == "users" ? run.users : run.entries;
        if (replacement.isEmpty())
            changed.removeAt(position);
        else
            changed[position] = replacement;
    };
    QCOMPARE(run.execute(), error);
    for (const QString &file : expected) {
        const QString path = file.section(u'=', 0, 0);
        QCOMPARE(TempDrives::readFile(path), file.section(u'=', 1).toUtf8());
    }
    for (const QString &path : absent)
        QVERIFY2(!TempDrives::exists(path), qPrintable(path));
}

void tst_copyrun::treeCopiesRunBelowTheWindowsPriority()
{
    // The copy threads yield to the window's thread, the display server and a screen reader.
    CopyFixture fixture;
    std::mutex guard;
    std::vector<int> niceness;
    const auto recording = [&](hostfiles::NativeFile source, hostfiles::NativeFile target,
                               const hostfiles::BetweenParts &between) {
        {
            const std::lock_guard lock(guard);
            niceness.push_back(yielding());
        }
        return atomiccopy::copyData(source, target, between);
    };
    FileOperations(recording).copyFolder(R"(D:\Update\Forms\)", R"(C:\Prog\anna\Forms\)");
    const int window = yielding();
    QCOMPARE(niceness.size(), size_t(3));
    for (const int nice : niceness)
        QVERIFY2(nice > window, qPrintable(QString("%1 <= %2").arg(nice).arg(window)));
}

void tst_copyrun::fileWorkLeavesTheRunnersThreadFree()
{
    // Copies held up by a slow disk: the thread that runs the copy run goes on processing, and
    // no file is copied, and no tree walked, on it.
    CopyFixture fixture;
    const std::thread::id runner = std::this_thread::get_id();
    std::atomic<int> processed{0};
    std::atomic<int> onRunner{0};
    const auto slowDisk = [&](hostfiles::NativeFile source, hostfiles::NativeFile target,
                              const hostfiles::BetweenParts &between) {
        if (std::this_thread::get_id() == runner)
            ++onRunner;
        // Until the runner has processed a few times; a runner that waits for this copy never
        // does, and the copy goes on after a few seconds.
        const int atStart = processed;
        for (int i = 0; i < 300 && processed < atStart + 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return atomiccopy::copyData(source, target, between);
    };
    const FileOperations::FileCopied arrived = [&](qint64) {
        if (std::this_thread::get_id() == runner)
            ++onRunner;
    };
    RecordedRun run;
    run.users = {R"(C:\Prog\anna\)"};
    run.entries = {R"(D:\Update\talvek.accde)", R"(D:\Update\Forms\)"};
    run.whileWorking = [&] { ++processed; };
    QCOMPARE(run.execute(FileOperations(slowDisk, arrived)), QString());

    QCOMPARE(onRunner.load(), 0);
    // Three times while the file entry waits, three while the tree's files, copied side by side, do.
    QVERIFY2(processed >= 6, QByteArray::number(processed.load()));
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\talvek.accde)"), QByteArray("NEW"));
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\Forms\sub\b.txt)"), QByteArray("B"));
}

void tst_copyrun::listShortenedWhileAPairTakesLong()
{
    // Small files go to the file thread several at a time while no processing is due. The
    // runner processes while the third file's copy is held up; the copy list loses its second
    // half there. The pairs after the one in hand are read afresh: those still listed are
    // copied, and the first position that went away ends the run.
    CopyFixture fixture;
    std::atomic<int> processed{0};
    std::atomic<int> copies{0};
    const auto heldUp = [&](hostfiles::NativeFile source, hostfiles::NativeFile target,
                            const hostfiles::BetweenParts &between) {
        if (++copies == 3) {
            for (int i = 0; i < 300 && processed == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return atomiccopy::copyData(source, target, between);
    };
    RecordedRun run;
    // The pace's clock moves on with each status text; the start of the user folder processes.
    run.pace = std::chrono::milliseconds(2);
    run.clock = [&run] { return qint64(run.events.count("status")); };
    run.whileWorking = [&] {
        if (processed++ == 0)
            run.entries.resize(6);
    };
    run.users = {R"(C:\Prog\anna\)"};
    for (int i = 0; i < 12; ++i)
        run.entries.append(R"(D:\Update\talvek.accde)");

    QCOMPARE(run.execute(FileOperations(heldUp)), "Listenindex außerhalb des gültigen Bereichs (6)");
    QVERIFY(processed > 0);
    QCOMPARE(copies.load(), 6);
    QCOMPARE(run.events.filter("pos").last(), "pos 8"); // six pairs ended
    QCOMPARE(run.events.count("status"), 6);
}

void tst_copyrun::changedOnlyPassesOverUnchangedFiles()
{
    // The quick check of rsync and robocopy: size and last write time, not content.
    CopyFixture fixture;
    int copied = 0;
    int skipped = 0;
    FileOperations operations(atomiccopy::copyData, [&](qint64) { ++copied; });
    operations.copyChangedOnly([&] { ++skipped; });
    const auto copyAll = [&] {
        copied = skipped = 0;
        operations.copyFolder(R"(D:\Update\Forms\)", R"(C:\Prog\anna\Forms\)");
        operations.copyFileWithOverwrite(R"(D:\Update\talvek.accde)", R"(C:\Prog\anna\talvek.accde)");
    };
    copyAll();
    QCOMPARE(copied, 4);
    QCOMPARE(skipped, 0);
    copyAll();
    QCOMPARE(copied, 0);
    QCOMPARE(skipped, 4);

    // A source written again: its time differs, it is copied. A target changed with its size and
    // time kept is taken for unchanged.
    TempDrives::writeFile(R"(D:\Update\Forms\a.txt)", "Z");
    // Its time moved on, whatever the clock's grain.
#ifdef Q_OS_WIN
    // Last write times as the file system keeps them, to the 100 ns.
    const auto writeTime = [](const QString &windowsPath, FILETIME *get, const FILETIME *set) {
        const HANDLE file = ::CreateFileW(windowsPath.toStdWString().c_str(),
                                          FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        QVERIFY(file != INVALID_HANDLE_VALUE);
        const bool done = get ? ::GetFileTime(file, nullptr, nullptr, get)
                              : ::SetFileTime(file, nullptr, nullptr, set);
        ::CloseHandle(file);
        QVERIFY(done);
    };
    const QString source = R"(D:\Update\Forms\a.txt)";
    FILETIME time{};
    writeTime(source, &time, nullptr);
    ULARGE_INTEGER ticks{{time.dwLowDateTime, time.dwHighDateTime}};
    ticks.QuadPart += 10 * 10'000'000ULL;
    time = {ticks.LowPart, ticks.HighPart};
    writeTime(source, nullptr, &time);
    const QString target = R"(C:\Prog\anna\talvek.accde)";
    FILETIME before{};
    writeTime(target, &before, nullptr);
    TempDrives::writeFile(target, "ODD");
    writeTime(target, nullptr, &before);
#else
    const struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 10, 0}};
    QVERIFY(::utimensat(AT_FDCWD, CopyFixture::host(R"(D:\Update\Forms\a.txt)").constData(), later, 0) == 0);
    const QByteArray target = CopyFixture::host(R"(C:\Prog\anna\talvek.accde)");
    struct stat before{};
    QVERIFY(::stat(target.constData(), &before) == 0);
    TempDrives::writeFile(R"(C:\Prog\anna\talvek.accde)", "ODD");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    QVERIFY(::utimensat(AT_FDCWD, target.constData(), times, 0) == 0);
#endif
    copyAll();
    QCOMPARE(copied, 1);
    QCOMPARE(skipped, 3);
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\Forms\a.txt)"), QByteArray("Z"));
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\talvek.accde)"), QByteArray("ODD"));
}

void tst_copyrun::unreadableFilesInTree()
{
#ifdef Q_OS_WIN
    QSKIP("FIFOs and symbolic links as anyone may make them are POSIX files");
#else
    // A FIFO and a broken link cannot be read as files, whoever runs the test.
    CopyFixture fixture;
    TempDrives::writeFile(R"(D:\Tree\one.txt)", "1");
    TempDrives::writeFile(R"(D:\Tree\sub\two.txt)", "2");
    CopyFixture::fifo(R"(D:\Tree\pipe)");
    CopyFixture::link(R"(D:\Tree\dangling)", "nowhere");
    TempDrives::makeFolder(R"(C:\Prog\bert\)");

    const QStringList order = CopyFixture::listing(R"(D:\Tree\)");
    const bool pipeFirst = order.indexOf("pipe") < order.indexOf("dangling");
    const QString first = pipeFirst
        ? R"(Die Datei D:\Tree\pipe konnte nicht kopiert werden: )" + winerror::message(winerror::AccessDenied)
        : R"(Die Datei D:\Tree\dangling konnte nicht kopiert werden: )" + winerror::message(winerror::FileNotFound);

    // A tree with failures does not end the run: the next user folder gets its tree too, and
    // the run ends naming both pairs.
    RecordedRun run;
    run.users = {R"(C:\Prog\anna\)", R"(C:\Prog\bert\)"};
    run.entries = {R"(D:\Tree\)"};
    QCOMPARE(run.execute(),
             copymessages::failedPairs(2, {
                 R"(Beim Kopieren von D:\Tree\ nach C:\Prog\anna\Tree\ sind 2 Fehler aufgetreten, der erste: )" + first,
                 R"(Beim Kopieren von D:\Tree\ nach C:\Prog\bert\Tree\ sind 2 Fehler aufgetreten, der erste: )" + first}));
    for (const QString user : {R"(C:\Prog\anna\)", R"(C:\Prog\bert\)"}) {
        QCOMPARE(TempDrives::readFile(user + R"(Tree\one.txt)"), QByteArray("1"));
        QCOMPARE(TempDrives::readFile(user + R"(Tree\sub\two.txt)"), QByteArray("2"));
        QVERIFY(!TempDrives::exists(user + R"(Tree\pipe)"));
    }
    QVERIFY(TempDrives::temporaryFilesBelow(R"(C:\)").isEmpty());
#endif
}

// The code for a folder whose name a file has taken: CreateDirectoryW's on Windows.
#ifdef Q_OS_WIN
constexpr auto kNameTaken = winerror::AlreadyExists;
#else
constexpr auto kNameTaken = winerror::FileExists;
#endif

void tst_copyrun::folderThatCannotBeCreated()
{
    // A file standing where a subfolder belongs refuses the folder even to root; the files meant
    // for it go with it, named once, and the rest of the tree arrives.
    CopyFixture fixture;
    TempDrives::writeFile(R"(D:\Tree\sub\two.txt)", "2");
    TempDrives::writeFile(R"(D:\Tree\one.txt)", "1");
    TempDrives::writeFile(R"(C:\Prog\anna\Tree\sub)", "in the way");

    RecordedRun run;
    run.users = {R"(C:\Prog\anna\)"};
    run.entries = {R"(D:\Tree\)"};
    const QStringList order = CopyFixture::listing(R"(D:\Tree\)");
    QCOMPARE(run.execute(),
             R"(Beim Kopieren von D:\Tree\ nach C:\Prog\anna\Tree\ ist ein Fehler aufgetreten: )"
             R"(Der Ordner C:\Prog\anna\Tree\sub konnte nicht angelegt werden: )"
                 + winerror::message(kNameTaken));
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\Tree\one.txt)"), QByteArray("1"));
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\Tree\sub)"), QByteArray("in the way"));
    QVERIFY(TempDrives::temporaryFilesBelow(R"(C:\)").isEmpty());
}

void tst_copyrun::failingWrite_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("single file")
        << R"(D:\Update\talvek.accde)" << ioErrorText()
        << QStringList{R"(C:\Prog\anna\talvek.accde=OLD)"};
    QTest::newRow("file in a tree")
        << R"(D:\Tree\)"
        << R"(Beim Kopieren von D:\Tree\ nach C:\Prog\anna\Tree\ ist ein Fehler aufgetreten: )"
           R"(Die Datei D:\Tree\sub\talvek.accde konnte nicht kopiert werden: )" + ioErrorText()
        << QStringList{R"(C:\Prog\anna\Tree\sub\talvek.accde=OLD)", R"(C:\Prog\anna\Tree\one.txt=1)",
                       R"(C:\Prog\anna\Tree\sub\two.txt=2)", R"(C:\Prog\anna\Tree\three.txt=3)"};
}

void tst_copyrun::failingWrite()
{
    QFETCH(QString, entry);
    QFETCH(QString, error);
    QFETCH(QStringList, expected);

    CopyFixture fixture;
    TempDrives::writeFile(R"(D:\Update\talvek.accde)", "bad new content");
    TempDrives::writeFile(R"(D:\Tree\one.txt)", "1");
    TempDrives::writeFile(R"(D:\Tree\sub\talvek.accde)", "bad new content");
    TempDrives::writeFile(R"(D:\Tree\sub\two.txt)", "2");
    TempDrives::writeFile(R"(D:\Tree\three.txt)", "3");
    TempDrives::writeFile(R"(C:\Prog\anna\Tree\sub\talvek.accde)", "OLD");

    RecordedRun run;
    run.users = {R"(C:\Prog\anna\)"};
    run.entries = {entry};
    QCOMPARE(run.execute(FileOperations(writerFailingOnBadFiles)), error);
    for (const QString &file : expected)
        QCOMPARE(TempDrives::readFile(file.section(u'=', 0, 0)), file.section(u'=', 1).toUtf8());
    QVERIFY(TempDrives::temporaryFilesBelow(R"(C:\)").isEmpty());
}

void tst_copyrun::nameTakenWhileANewFileIsWritten_data()
{
    QTest::addColumn<bool>("inTree");
    QTest::addColumn<bool>("link"); // a link to a file outside, else a file

    for (const bool inTree : {false, true}) {
        const char *where = inTree ? "inside a tree" : "file entry";
        QTest::addRow("file, %s", where) << inTree << false;
        QTest::addRow("link, %s", where) << inTree << true;
    }
}

// The destination is missing when the copy looks, and someone puts a file or a link under its
// name while the new file is being written: the copy still ends whole under that name, as a
// copy over what is there would, and a link is replaced, never written through.
void tst_copyrun::nameTakenWhileANewFileIsWritten()
{
#ifdef Q_OS_WIN
    QSKIP("a new file is written under a temporary name and renamed on Windows; links as "
          "anyone may make them are POSIX files");
#else
    QFETCH(bool, inTree);
    QFETCH(bool, link);

    CopyFixture fixture;
    const mode_t savedMask = ::umask(022);
    const auto restoreMask = qScopeGuard([savedMask] { ::umask(savedMask); });
    const ReplacedCopy copy{inTree};
    copy.makeSources();
    TempDrives::writeFile(R"(C:\Real\outside.txt)", "OUTSIDE");
    const QString target = TempDrives::host(copy.destination());
    const QString outside = TempDrives::host(R"(C:\Real\outside.txt)");
    QFile::remove(target);

    std::atomic<int> planted{0};
    // While the copy of talvek.accde (which reads "NEW") writes.
    const auto plantingWriter = [&](int sourceFd, int targetFd,
                                    const hostfiles::BetweenParts &betweenParts) {
        char head[3] = {};
        if (::pread(sourceFd, head, sizeof head, 0) == 3 && QByteArray(head, 3) == "NEW") {
            ++planted;
            if (link)
                filesetup::link(target, outside);
            else
                TempDrives::writeFile(copy.destination(), "PLANTED");
        }
        return atomiccopy::copyData(sourceFd, targetFd, betweenParts);
    };

    RecordedRun run;
    run.users = {R"(C:\Prog\anna\)"};
    run.entries = {copy.entry()};
    QCOMPARE(run.execute(FileOperations(plantingWriter)), QString());

    QCOMPARE(planted, 1);
    const FileState after = FileState::of(target);
    QVERIFY(!after.symbolicLink);
    QCOMPARE(after.content, QByteArray("NEW"));
    QCOMPARE(int(after.mode), 0640);
    QCOMPARE(TempDrives::readFile(R"(C:\Real\outside.txt)"), QByteArray("OUTSIDE"));
    QVERIFY(TempDrives::temporaryFilesBelow(R"(C:\)").isEmpty());
#endif
}

void tst_copyrun::firstFailureInListingOrder()
{
    // The files of a tree are copied side by side; the failure named is the first in the
    // listing, also when a later one fails sooner.
    CopyFixture fixture;
    for (int i = 1; i <= 8; ++i)
        TempDrives::writeFile(QString(R"(D:\Tree\f%1.txt)").arg(i), "ok");
    const QStringList order = CopyFixture::listing(R"(D:\Tree\)");
    TempDrives::writeFile(R"(D:\Tree\)" + order[1], "slowly bad");
    TempDrives::writeFile(R"(D:\Tree\)" + order.last(), "bad");

    RecordedRun run;
    run.users = {R"(C:\Prog\anna\)"};
    run.entries = {R"(D:\Tree\)"};
    QCOMPARE(run.execute(FileOperations(writerFailingSlowly)),
             R"(Beim Kopieren von D:\Tree\ nach C:\Prog\anna\Tree\ sind 2 Fehler aufgetreten, )"
             R"(der erste: Die Datei D:\Tree\)" + order[1] + " konnte nicht kopiert werden: "
                 + ioErrorText());
    for (const QString &name : order.mid(2, order.size() - 3))
        QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\Tree\)" + name), QByteArray("ok"));
    QCOMPARE(TempDrives::temporaryFilesBelow(R"(C:\)"), QStringList());
}

void tst_copyrun::refusedPairs_data()
{
    QTest::addColumn<QString>("userFolder");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("absent");

#ifndef Q_OS_WIN
    // Through symbolic links, which Windows gives only to administrators and developer mode.
    QTest::newRow("folder link back to its parent")
        << R"(C:\Prog\anna\)" << R"(D:\Loop\)"
        << R"(Der Ordner D:\Loop\inner\back führt zurück auf den übergeordneten Ordner D:\Loop\; )"
           "es wurde nichts kopiert"
        << R"(C:\Prog\anna\Loop\)";
#endif
    QTest::newRow("destination inside the source")
        << R"(C:\Prog\anna\)" << R"(C:\Prog\)"
        << R"(Das Zielverzeichnis C:\Prog\anna\Prog\ liegt im Quellverzeichnis C:\Prog\; )"
           "es wurde nichts kopiert"
        << R"(C:\Prog\anna\Prog\)";
#ifndef Q_OS_WIN
    QTest::newRow("destination is the source through a link")
        << R"(C:\Link\)" << R"(C:\Prog\anna\Forms\)"
        << R"(Das Zielverzeichnis C:\Link\Forms\ ist dasselbe Verzeichnis wie das )"
           R"(Quellverzeichnis C:\Prog\anna\Forms\; es wurde nichts kopiert)"
        << R"(C:\Prog\anna\Forms\old.txt\)";
#endif
}

void tst_copyrun::refusedPairs()
{
    QFETCH(QString, userFolder);
    QFETCH(QString, entry);
    QFETCH(QString, error);
    QFETCH(QString, absent);

    CopyFixture fixture;
    TempDrives::writeFile(R"(D:\Loop\inner\x.txt)", "x");
#ifndef Q_OS_WIN
    CopyFixture::link(R"(D:\Loop\inner\back)", CopyFixture::host(R"(D:\Loop)"));
    CopyFixture::link(R"(C:\Link)", CopyFixture::host(R"(C:\Prog\anna)"));
#endif

    RecordedRun run;
    run.users = {userFolder};
    run.entries = {entry};
    QCOMPARE(run.execute(), error);
    QVERIFY(!TempDrives::exists(absent));
}

void tst_copyrun::goingOnAfterFailures()
{
    CopyFixture fixture;
    TempDrives::makeFolder(R"(C:\Prog\bert\)");
    RecordedRun run;
    run.onFailure = CopyRun::OnFailure::GoOn;
    run.users = {R"(C:\Prog\anna\)", R"(C:\Prog\bert\)"};
    run.entries = {R"(D:\Update\missing.txt)", R"(D:\Update\Forms\)", R"(D:\Update\talvek.accde)"};
    QList<qint64> arrived;
    const FileOperations reporting(atomiccopy::copyData, [&](qint64 bytes) { arrived.append(bytes); });

    QCOMPARE(run.execute(reporting), QString());

    // Every pair was tried, the bar moved as in a run without failures, and each failure was told
    // when it happened and listed at the end.
    const QStringList pair{"status", "process"};
    QCOMPARE(run.events, (QStringList{"max 9", "pos 1", "process"} + pair + QStringList{"pos 3"} + pair
                          + QStringList{"pos 4"} + pair + QStringList{"pos 5", "pos 5", "process"}
                          + pair + QStringList{"pos 7"} + pair + QStringList{"pos 8"} + pair
                          + QStringList{"pos 9"}));
    const QString notFound = copymessages::fileNotFound();
    QCOMPARE(run.failed, (QStringList{R"(D:\Update\missing.txt -> C:\Prog\anna\missing.txt: )" + notFound,
                                      R"(D:\Update\missing.txt -> C:\Prog\bert\missing.txt: )" + notFound}));
    QCOMPARE(run.failures.size(), size_t(2));
    QCOMPARE(run.failures[1].destination, QString(R"(C:\Prog\bert\missing.txt)"));
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\bert\talvek.accde)"), QByteArray("NEW"));
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\Forms\sub\b.txt)"), QByteArray("B"));
    // Each file that arrived, with its size: three of the tree and the file, twice.
    QCOMPARE(arrived, (QList<qint64>{1, 1, 1, 3, 1, 1, 1, 3}));

    // A list position that went away still ends the run.
    RecordedRun shortened;
    shortened.onFailure = CopyRun::OnFailure::GoOn;
    shortened.users = run.users;
    shortened.entries = run.entries;
    shortened.onProcessing = [&](int call) {
        if (call == 2)
            shortened.entries.removeLast();
    };
    QCOMPARE(shortened.execute(), QString("Listenindex außerhalb des gültigen Bereichs (2)"));
    QCOMPARE(shortened.failures.size(), size_t(1));
}

void tst_copyrun::replacedDestination_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("inTree");
    QTest::addColumn<QString>("error"); // the system's text, empty when the copy succeeds
    // What the file behind the destination holds afterwards:
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("aclKept");    // the ACL entry and the user attribute it had
    QTest::addColumn<bool>("stillALink"); // the destination itself is a symbolic link
    QTest::addColumn<QByteArray>("otherName"); // what a second hard link to the old file holds

    const QString denied = winerror::message(winerror::AccessDenied);
#ifdef Q_OS_WIN
    // No owners, modes or ACL entries of the POSIX kind: the read-only attribute is the mode
    // (0444 with it, 0666 without), and symbolic links are for administrators only.
    for (const bool inTree : {false, true}) {
        const char *where = inTree ? "inside a tree" : "file entry";
        const auto row = [&](const char *name) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(name, where)));
        };
        *row("plain") << "plain" << inTree << "" << QByteArray("NEW") << "" << 0666 << false
                      << false << QByteArray();
        *row("read-only") << "read-only" << inTree << denied << QByteArray("OLD") << "" << 0444
                          << false << false << QByteArray();
        *row("hard link") << "hard link" << inTree << "" << QByteArray("NEW") << "" << 0666
                          << false << false << QByteArray("OLD");
    }
#else
    const QString loop = winerror::message(winerror::CantResolveFilename);
    for (const bool inTree : {false, true}) {
        const char *where = inTree ? "inside a tree" : "file entry";
        const auto row = [&](const char *name) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(name, where)));
        };
        *row("plain") << "plain" << inTree << "" << QByteArray("NEW") << "0:0" << 0604 << false
                      << false << QByteArray();
        *row("other owner 660") << "other owner 660" << inTree << "" << QByteArray("NEW")
                                << "1000:1000" << 0660 << false << false << QByteArray();
        *row("ACL entry") << "ACL entry" << inTree << "" << QByteArray("NEW") << "0:0" << 0664
                          << true << false << QByteArray();
        *row("default ACL of the folder") << "default ACL of the folder" << inTree << ""
                                          << QByteArray("NEW") << "0:0" << 0604 << false << false
                                          << QByteArray();
        *row("read-only") << "read-only" << inTree << denied << QByteArray("OLD") << "0:0" << 0444
                          << false << false << QByteArray();
        *row("symbolic links") << "symbolic links" << inTree << "" << QByteArray("NEW") << "0:0"
                               << 0604 << false << true << QByteArray();
        *row("dangling link") << "dangling link" << inTree << "" << QByteArray("NEW") << "0:0"
                              << 0640 << false << true << QByteArray();
        *row("hard link") << "hard link" << inTree << "" << QByteArray("NEW") << "0:0" << 0604
                          << false << false << QByteArray("OLD");
        *row("link loop") << "link loop" << inTree << loop << QByteArray() << "" << 0 << false
                          << true << QByteArray();
    }
#endif
}

void tst_copyrun::replacedDestination()
{
    QFETCH(QString, destination);
    QFETCH(bool, inTree);
    QFETCH(QString, error);

    CopyFixture fixture;
#ifndef Q_OS_WIN
    const mode_t savedMask = ::umask(022);
    const auto restoreMask = qScopeGuard([savedMask] { ::umask(savedMask); });
#endif
    const ReplacedCopy copy{inTree};
    copy.makeSources();
    const QString target = TempDrives::host(copy.destination());
    const QString real = TempDrives::host(R"(C:\Real\talvek.accde)");
    const QString otherName = TempDrives::host(R"(C:\Other\talvek.accde)");
    TempDrives::makeFolder(R"(C:\Real\)");
    TempDrives::makeFolder(R"(C:\Other\)");
    TempDrives::makeFolder(QFileInfo(copy.destination().replace(u'\\', u'/')).path() + u'/');

    // The file the copy replaces, and where it lies when the destination is a link.
    QString replaced = target;
    QFile::remove(target);
#ifdef Q_OS_WIN
    TempDrives::writeFile(copy.destination(), "OLD");
    if (destination == "read-only")
        filesetup::makeReadOnly(target);
    if (destination == "hard link") {
        QVERIFY(::CreateHardLinkW(QDir::toNativeSeparators(otherName).toStdWString().c_str(),
                                  QDir::toNativeSeparators(target).toStdWString().c_str(), nullptr));
    }
#else
    if (destination == "symbolic links" || destination == "dangling link") {
        replaced = real;
        if (destination == "symbolic links") {
            TempDrives::writeFile(R"(C:\Real\talvek.accde)", "OLD");
            filesetup::own(real, 0, 0, 0604);
            // A relative link to an absolute one: each is read from its own folder.
            const QString chain = TempDrives::host(R"(C:\Real\chain)");
            filesetup::link(chain, real);
            filesetup::link(target, QFileInfo(target).dir().relativeFilePath(chain));
        } else {
            filesetup::link(target, real);
        }
    } else if (destination == "link loop") {
        filesetup::link(target, QFileInfo(target).fileName());
        replaced = QString();
    } else {
        TempDrives::writeFile(copy.destination(), "OLD");
        filesetup::own(target, 0, 0, 0604);
        if (destination == "other owner 660")
            filesetup::own(target, 1000, 1000, 0660);
        if (destination == "ACL entry") {
            filesetup::own(target, 0, 0, 0644);
            filesetup::addAclEntry(target, "u:1000:rw");
            filesetup::setUserAttribute(target, "kept");
        }
        if (destination == "default ACL of the folder")
            filesetup::addAclEntry(QFileInfo(target).path(), "g:1000:rwx", true);
        if (destination == "read-only")
            filesetup::own(target, 0, 0, 0444);
        if (destination == "hard link")
            QVERIFY(::link(QFile::encodeName(target).constData(),
                           QFile::encodeName(otherName).constData()) == 0);
    }
#endif
    const FileState before = FileState::of(replaced);

    RecordedRun run;
    run.users = {R"(C:\Prog\anna\)"};
    run.entries = {copy.entry()};
    QCOMPARE(run.execute(), copy.message(error));

    const FileState after = FileState::of(replaced);
    QTEST(after.content, "content");
    QTEST(after.owner, "owner");
    QTEST(int(after.mode), "mode");
    QFETCH(bool, aclKept);
    if (aclKept) {
        QVERIFY(!before.acl.isEmpty());
        QCOMPARE(after.acl, before.acl);
        QCOMPARE(after.userAttribute, QByteArray("kept"));
    } else {
        QCOMPARE(after.acl, QByteArray());
    }
    QTEST(FileState::of(target).symbolicLink, "stillALink");
    QTEST(FileState::of(otherName).content, "otherName");
    if (!error.isEmpty() && before.exists)
        QCOMPARE(after.inode, before.inode);
    if (inTree)
        QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\Tree\one.txt)"), QByteArray("1"));
    QVERIFY(TempDrives::temporaryFilesBelow(R"(C:\)").isEmpty());
}

void tst_copyrun::replacedByAnOrdinaryUser_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("inTree");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("content");

    const QString denied = winerror::message(winerror::AccessDenied);
    for (const bool inTree : {false, true}) {
        const char *where = inTree ? "inside a tree" : "file entry";
        const auto row = [&](const char *name) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(name, where)));
        };
        // The folder takes the temporary file, but the process may not give it to the colleague:
        // the new content goes over the old file.
        *row("colleague's file, group-writable folder") << "group-writable folder" << inTree << ""
                                                         << QByteArray("NEW");
        // The folder takes no new file; the file itself may be written.
        *row("colleague's file, folder closed to the group") << "closed folder" << inTree << ""
                                                              << QByteArray("NEW");
        // The overwrite refuses a file that the process may not write; a rename would not.
        *row("file only its owner may write") << "owner only" << inTree << denied
                                              << QByteArray("OLD");
    }
}

void tst_copyrun::replacedByAnOrdinaryUser()
{
#ifdef Q_OS_WIN
    QSKIP("the ordinary user is a child started with setpriv, which Windows does not have");
#else
    if (!unprivileged::available())
        QSKIP("starting a process as another user needs root");
    QFETCH(QString, destination);
    QFETCH(bool, inTree);
    QFETCH(QString, error);

    CopyFixture fixture;
    const ReplacedCopy copy{inTree};
    copy.makeSources();
    QVERIFY(::chmod(CopyFixture::host(copy.source()).constData(), 0644) == 0);
    TempDrives::writeFile(copy.destination(), "OLD");
    const QString target = TempDrives::host(copy.destination());
    const QString folder = QFileInfo(target).path();
    // The user folder belongs to the colleague (uid 1000); nobody shares its group.
    const gid_t group = destination == "owner only" ? 1000 : unprivileged::kNobody;
    filesetup::own(target, 1000, group, destination == "owner only" ? 0644 : 0660);
    const QString userFolder = QDir(TempDrives::host(R"(C:\Prog\anna\)")).absolutePath();
    for (QString f = folder; f.startsWith(userFolder); f = QFileInfo(f).path())
        filesetup::own(f, 1000, unprivileged::kNobody, 0775);
    if (destination == "closed folder")
        filesetup::own(folder, 1000, unprivileged::kNobody, 0755);
    unprivileged::openPathToEveryone(TempDrives::host(R"(C:\)"));
    unprivileged::openPathToEveryone(TempDrives::host(R"(D:\)"));
    const FileState before = FileState::of(target);

    const QStringList output = unprivileged::fileOp(
        TempDrives::host(R"(C:\)"), TempDrives::host(R"(D:\)"),
        {inTree ? "tree" : "copy", inTree ? copy.entry() : copy.source(),
         inTree ? R"(C:\Prog\anna\Tree\)" : copy.destination()});
    QCOMPARE(output, QStringList{error.isEmpty() ? "ok" : copy.message(error)});

    const FileState after = FileState::of(target);
    QTEST(after.content, "content");
    // In place: the same file, its owner, group and mode as they were.
    QCOMPARE(after.inode, before.inode);
    QCOMPARE(after.owner, before.owner);
    QCOMPARE(after.mode, before.mode);
    QVERIFY(TempDrives::temporaryFilesBelow(R"(C:\)").isEmpty());
#endif
}

QTEST_GUILESS_MAIN(tst_copyrun)
#include "tst_copyrun.moc"
