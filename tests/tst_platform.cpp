/*
 * Tests for the platform layer, written in Qt Test's data-driven style: each `*_data` slot fills a
 * table and the matching slot runs once per row, checking one library call against the row's
 * columns. The tests cover the operation pulse's pacing and stop on an injected clock, and the
 * Windows path helpers that split, join and expand paths without touching disk. On non-Windows
 * hosts they also cover the mapping between drive letters and host folders. The error-text tables
 * and the atomic file writer's handling of stale temporary files, interrupted replacements and
 * in-place saves cut short are covered as well. The file tests work inside `QTemporaryDir` folders
 * or `TempDrives` mappings, so the tests share no files.
 */
#include "AppError.h"
#include "AtomicFile.h"
#include "HostError.h"
#include "HostFileSystem.h"
#include "OperationPulse.h"
#include "TempDrives.h"
#include "WinError.h"
#include "WinPath.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <new>
#include <stdexcept>

// Each private slot is one test; Qt Test runs a slot named `X_data` before `X` and calls `X` once
// per row it adds.
class tst_platform : public QObject
{
    Q_OBJECT
private slots:
    void pulse_data();
    void pulse();
    void folderAndNamePart_data();
    void folderAndNamePart();
    void join_data();
    void join();
    void expandFullPath_data();
    void expandFullPath();
#ifndef Q_OS_WIN
    // Drive letters mapped to host folders; on Windows the drives are the system's own.
    void hostMapping();
    void longestMappedRootWins();
    void unmappedPlacesHaveNoHostPath_data();
    void unmappedPlacesHaveNoHostPath();
#endif
    void errorTexts_data();
    void errorTexts();
    void messagesOfErrors();
    void staleTemporaryFiles_data();
    void staleTemporaryFiles();
    void interruptedReplacementIsPutBack_data();
    void interruptedReplacementIsPutBack();
    void inPlaceSaveStoppedPartWay_data();
    void inPlaceSaveStoppedPartWay();
};

void tst_platform::pulse_data()
{
    // The least spacing the pulse keeps between processed points; 0 makes every point due, as the
    // first row shows.
    QTest::addColumn<int>("intervalMs");
    // "fixed@T" and "working@T": the two kinds of point at T ms on the pulse's clock; "closing@T":
    // a fixed point at which a stop is asked for while the messages are processed; "stop": a stop
    // asked for from elsewhere; "start": a new operation.
    QTest::addColumn<QStringList>("steps");
    // For each step: "processed", "skipped", "cancelled" (thrown), "processed, cancelled", "-".
    QTest::addColumn<QStringList>("outcomes");

    // Short names keep the outcome lists readable; they must match the strings `pulse()` builds
    // for each step.
    const QString p = "processed";
    const QString s = "skipped";
    const QString c = "cancelled";
    QTest::newRow("zero processes at every point")
            << 0 << QStringList{"fixed@0", "working@0", "fixed@0"} << QStringList{p, p, p};
    // With 25 ms: 0 is processed; 10 and 24 are skipped; 25 is one interval after 0 and is
    // processed. Then 49 is skipped and 50 processed, so the next due time counts from the last
    // processed point (25), not from 0.
    QTest::newRow("at most once per interval, both kinds of point alike")
            << 25 << QStringList{"fixed@0", "working@10", "fixed@24", "working@25", "fixed@49", "fixed@50"}
            << QStringList{p, s, s, p, s, p};
    // `start()` makes the next point due at once: 101 is processed though only 1 ms has passed
    // since 100, and 102 then falls inside the interval from 101.
    QTest::newRow("the first point of a new operation is due")
            << 25 << QStringList{"fixed@100", "start", "working@101", "fixed@102"}
            << QStringList{p, "-", p, s};
    // After the stop, `working@1` throws without processing because it is not due. The stop stays
    // in force, so `fixed@30` is due, processes and then throws. Only `start()` clears it, after
    // which `fixed@31` is processed.
    QTest::newRow("a stop ends the operation at its next point, due or not")
            << 25 << QStringList{"fixed@0", "stop", "working@1", "fixed@30", "start", "fixed@31"}
            << QStringList{p, "-", c, "processed, cancelled", "-", p};
    // `closing@0` processes, and the callback asks for the stop while it runs, so that same point
    // throws after processing. At `fixed@1`, 1 ms lies inside the interval, so the point only
    // throws.
    QTest::newRow("a close request while processing ends that point")
            << 25 << QStringList{"closing@0", "fixed@1"} << QStringList{"processed, cancelled", c};
}

// The pace and the stop on the pulse's own clock.
void tst_platform::pulse()
{
    QFETCH(int, intervalMs);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, outcomes);

    // The pulse's clock: the lambda given to the constructor returns this value, and each point
    // step sets it before calling the pulse.
    qint64 now = 0;
    bool processed = false;
    bool closing = false;
    // Lets the callback reach the pulse that owns it; it is set right after construction and only
    // read during a pulse call with `closing` true.
    OperationPulse *self = nullptr;
    const auto process = [&] {
        processed = true;
        if (closing)
            self->requestStop();
    };
    // The same callback fills both callback slots, so a row observes pacing and stopping only, not
    // which of the two ran.
    OperationPulse pulse(std::chrono::milliseconds(intervalMs), {process, process}, [&now] { return now; });
    self = &pulse;
    QStringList seen;
    for (const QString &step : std::as_const(steps)) {
        if (step == "start" || step == "stop") {
            // `start` and `stop` are no points: they leave `now` as it was and record `-` in place
            // of an outcome.
            step == "start" ? pulse.start() : pulse.requestStop();
            seen.append("-");
            continue;
        }
        const QString kind = step.section(u'@', 0, 0);
        // `section(u'@', 1)` takes the text after the first `@`; `fixed@24` gives kind `fixed` and
        // time 24.
        now = step.section(u'@', 1).toLongLong();
        closing = kind == "closing";
        // Reset for each step so the outcome reflects only this call.
        processed = false;
        bool cancelled = false;
        // A stop reaches the caller as `OperationCancelled`; catching it turns it into a recorded
        // outcome instead of a failed test.
        try {
            kind == "working" ? pulse.whileWorking() : pulse.fixedPoint();
        } catch (const OperationCancelled &) {
            cancelled = true;
        }
        // Both flags set means the point processed its messages and then threw.
        seen.append(processed && cancelled ? "processed, cancelled"
                    : processed             ? "processed"
                    : cancelled             ? "cancelled"
                                            : "skipped");
    }
    QCOMPARE(seen, outcomes);
}

void tst_platform::folderAndNamePart_data()
{
    // The folder part keeps its trailing backslash or drive colon, so folder plus name gives the
    // path back in every row. Only the backslash delimits, as the slash row shows.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::newRow("file") << "C:\\Prog\\anna\\talvek.accde" << "C:\\Prog\\anna\\" << "talvek.accde";
    QTest::newRow("folder with final delimiter") << "D:\\Update\\Forms\\" << "D:\\Update\\Forms\\" << "";
    QTest::newRow("drive-relative") << "C:talvek.accde" << "C:" << "talvek.accde";
    QTest::newRow("bare name") << "talvek.accde" << "" << "talvek.accde";
    QTest::newRow("slash is no delimiter here") << "C:\\a/b" << "C:\\" << "a/b";
    QTest::newRow("empty") << "" << "" << "";
}

void tst_platform::folderAndNamePart()
{
    QFETCH(QString, path);
    QTEST(winpath::folderPart(path), "folder");
    QTEST(winpath::namePart(path), "name");
}

void tst_platform::join_data()
{
    // A backslash is put between the parts only when `first` does not already end in a backslash,
    // a slash or a drive colon, and nothing is added when `first` is empty.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("joined");
    QTest::newRow("plain") << "C:\\Docs" << "TKUpdate.exe" << "C:\\Docs\\TKUpdate.exe";
    QTest::newRow("backslash") << "C:\\Docs\\" << "TKUpdate.exe" << "C:\\Docs\\TKUpdate.exe";
    QTest::newRow("slash") << "C:/Docs/" << "x" << "C:/Docs/x";
    QTest::newRow("drive colon") << "C:" << "x" << "C:x";
    QTest::newRow("empty first") << "" << "TKUpdate.exe" << "TKUpdate.exe";
}

void tst_platform::join()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QTEST(winpath::join(first, second), "joined");
}

void tst_platform::expandFullPath_data()
{
    // `current` is the current folder that relative, root-relative and same-drive forms resolve
    // against.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("expanded");
    const QString cur = QStringLiteral("C:\\Prog\\anna");
    QTest::newRow("full path unchanged") << "D:\\Update\\Forms\\" << cur << "D:\\Update\\Forms\\";
    QTest::newRow("relative") << "Forms\\a.txt" << cur << "C:\\Prog\\anna\\Forms\\a.txt";
    QTest::newRow("relative with trailing delimiter") << "Forms\\" << cur << "C:\\Prog\\anna\\Forms\\";
    // A path starting with one backslash takes the drive of `current`: `\x\y` becomes `C:\x\y`.
    QTest::newRow("root-relative") << "\\x\\y" << cur << "C:\\x\\y";
    // The drive letters compare without case; on the drive of `current` the result takes the
    // spelling of `current`. On another drive, `D:x` resolves against that drive's root.
    QTest::newRow("drive-relative same drive") << "c:x" << cur << "C:\\Prog\\anna\\x";
    QTest::newRow("drive-relative other drive") << "D:x" << cur << "D:\\x";
    QTest::newRow("bare drive") << "D:" << cur << "D:\\";
    QTest::newRow("dot and dotdot") << "C:\\a\\.\\b\\..\\c" << cur << "C:\\a\\c";
    // `..` never climbs above the root; extra ones are dropped.
    QTest::newRow("dotdot stops at root") << "C:\\..\\..\\a" << cur << "C:\\a";
    QTest::newRow("dotdot last") << "C:\\a\\b\\.." << cur << "C:\\a";
    QTest::newRow("dotdot to root") << "C:\\a\\.." << cur << "C:\\";
    QTest::newRow("relative dotdot") << "..\\ben\\" << cur << "C:\\Prog\\ben\\";
    QTest::newRow("slashes") << "C:/a//b/" << cur << "C:\\a\\b\\";
    QTest::newRow("runs of delimiters") << "C:\\a\\\\\\b" << cur << "C:\\a\\b";
    // Trailing dots and blanks are cut from the last component. An inner component loses one
    // trailing period (`a.` becomes `a`) but keeps two, and three periods alone stay a name.
    QTest::newRow("trailing dots and blanks cut") << "C:\\a\\b. . " << cur << "C:\\a\\b";
    QTest::newRow("component ending in one period") << "C:\\a.\\b" << cur << "C:\\a\\b";
    QTest::newRow("three periods are a name") << "C:\\...\\b" << cur << "C:\\...\\b";
    QTest::newRow("inner component ending in two periods kept") << "C:\\a..\\b" << cur << "C:\\a..\\b";
    QTest::newRow("last component ending in two periods cut") << "C:\\a\\b.." << cur << "C:\\a\\b";
    QTest::newRow("inner blank kept, last blank cut") << "C:\\a \\b " << cur << "C:\\a \\b";
    QTest::newRow("drive root") << "C:\\" << cur << "C:\\";
    QTest::newRow("lower-case drive kept") << "d:\\x\\" << cur << "d:\\x\\";
    // For UNC paths, `\\server\share` acts as the root, so `..` cannot leave the share.
    QTest::newRow("UNC") << "\\\\server\\share\\a\\..\\b" << cur << "\\\\server\\share\\b";
    QTest::newRow("UNC dotdot stays in share") << "\\\\server\\share\\..\\..\\b" << cur
                                               << "\\\\server\\share\\b";
    QTest::newRow("UNC share root") << "\\\\server\\share\\" << cur << "\\\\server\\share\\";
    // The `\\?\` prefix turns off normalisation: the path comes back as given, `..` included.
    QTest::newRow("long-path prefix kept") << "\\\\?\\C:\\a\\..\\b" << cur << "\\\\?\\C:\\a\\..\\b";
    // A root-relative path resolves to the share root when `current` is a UNC folder.
    QTest::newRow("root-relative on UNC") << "\\x" << "\\\\srv\\sh\\dir" << "\\\\srv\\sh\\x";
    QTest::newRow("empty stays empty") << "" << cur << "";
}

void tst_platform::expandFullPath()
{
    QFETCH(QString, path);
    QFETCH(QString, current);
    QTEST(winpath::expandFullPath(path, current), "expanded");
}

#ifndef Q_OS_WIN
void tst_platform::hostMapping()
{
    // `map(u'C')` returns the host folder that now stands for drive `C:`; the checks below use it
    // as the host side of every path.
    TempDrives drives;
    const QString c = drives.map(u'C');
    // `toHost` accepts either delimiter, either case of drive letter and the long-path prefix, and
    // gives a host path with slashes.
    QCOMPARE(hostfs::toHost(QStringLiteral("C:\\Prog\\anna\\x.txt")), c + "/Prog/anna/x.txt");
    QCOMPARE(hostfs::toHost(QStringLiteral("c:/Prog/")), c + "/Prog/");
    QCOMPARE(hostfs::toHost(QStringLiteral("\\\\?\\C:\\Prog")), c + "/Prog");
    // `fromHost` goes back to Windows form; the mapped folder itself becomes the drive root `C:\`.
    QCOMPARE(hostfs::fromHost(c + "/Prog/anna/x.txt"), QStringLiteral("C:\\Prog\\anna\\x.txt"));
    QCOMPARE(hostfs::fromHost(c), QStringLiteral("C:\\"));
    QCOMPARE(hostfs::fromHost(c + "/Prog/"), QStringLiteral("C:\\Prog\\"));
    // Drive letters compare without case; `Z:` exists without a `map` call, and `Q:` was never
    // mapped.
    QVERIFY(hostfs::isLogicalDrive(u'c'));
    QVERIFY(hostfs::isLogicalDrive(u'Z'));
    QVERIFY(!hostfs::isLogicalDrive(u'Q'));

    // The whole host file system is drive Z:.
    QCOMPARE(hostfs::toHost(QStringLiteral("Z:\\etc\\hosts")), QStringLiteral("/etc/hosts"));
    QCOMPARE(hostfs::fromHost(QStringLiteral("/etc/hosts")), QStringLiteral("Z:\\etc\\hosts"));
    QCOMPARE(hostfs::fromHost(QStringLiteral("/")), QStringLiteral("Z:\\"));

    // Relative paths resolve against the process's current folder.
    const QString saved = QDir::currentPath();
    QDir::setCurrent(c);
    // The host current folder is reported in Windows form; the folder mapped as `C:` gives `C:\`.
    QCOMPARE(hostfs::currentFolder(), QStringLiteral("C:\\"));
    // A relative Windows path resolves against the host current folder before mapping.
    QCOMPARE(hostfs::toHost(QStringLiteral("sub\\f")), c + "/sub/f");
    QDir::setCurrent(saved);
}

void tst_platform::longestMappedRootWins()
{
    TempDrives drives;
    const QString c = drives.map(u'C');
    QDir().mkpath(c + "/inner");
    // `D:` is mapped to a folder inside `C:`'s folder, so both roots are prefixes of paths below
    // it.
    hostfs::mapDrive(u'D', c + "/inner");
    // The longest mapped root that ends on a component boundary wins. `/inner/f` belongs to `D:`,
    // while `/innerf` shares only characters with `/inner` and stays under `C:`.
    QCOMPARE(hostfs::fromHost(c + "/inner/f"), QStringLiteral("D:\\f"));
    QCOMPARE(hostfs::fromHost(c + "/innerf"), QStringLiteral("C:\\innerf"));
    // Once `D:` is unmapped, the same host path falls back to `C:`.
    hostfs::unmapDrive(u'D');
    QCOMPARE(hostfs::fromHost(c + "/inner/f"), QStringLiteral("C:\\inner\\f"));
}

void tst_platform::unmappedPlacesHaveNoHostPath_data()
{
    QTest::addColumn<QString>("path");
    // Paths on unmapped drives and network paths, long form included, have no host path: `toHost`
    // returns an empty string.
    QTest::newRow("unmapped drive") << "Q:\\x";
    QTest::newRow("network path") << "\\\\server\\share\\x";
    QTest::newRow("long network path") << "\\\\?\\UNC\\server\\share\\x";
}

void tst_platform::unmappedPlacesHaveNoHostPath()
{
    QFETCH(QString, path);
    QVERIFY(hostfs::toHost(path).isEmpty());
}

#endif

void tst_platform::errorTexts_data()
{
    // Each errno value maps to a German Windows-style message; `EISDIR` reads as access denied
    // like `EACCES`.
    QTest::addColumn<int>("errnoValue");
    QTest::addColumn<QString>("text");
    QTest::newRow("ENOENT") << ENOENT << "Das System kann die angegebene Datei nicht finden";
    QTest::newRow("ENOTDIR") << ENOTDIR << "Das System kann den angegebenen Pfad nicht finden";
    QTest::newRow("EACCES") << EACCES << "Zugriff verweigert";
    QTest::newRow("ENOSPC") << ENOSPC
                            << "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden";
    QTest::newRow("EISDIR") << EISDIR << "Zugriff verweigert";
    // An errno value with no entry of its own, as 4095, falls back to the device message.
    QTest::newRow("unknown") << 4095 << "Ein an das System angeschlossenes Gerät funktioniert nicht";
}

void tst_platform::errorTexts()
{
    QFETCH(int, errnoValue);
    QTEST(winerror::messageForErrno(errnoValue), "text");
    // A Windows code with no text, as 999999, gives `Systemfehler. Code: ` followed by the decimal
    // code.
    QCOMPARE(winerror::message(999999), QStringLiteral("Systemfehler. Code: 999999"));

    // A host call's failure reads the same whether the host gave an errno value or the Windows code.
    const HostError fromErrno = HostError::fromErrno(errnoValue);
    // A `HostError` converts to true exactly when it holds an error, which for `fromErrno` means a
    // non-zero value.
    QVERIFY(bool(fromErrno) == (errnoValue != 0));
    QTEST(fromErrno.message(), "text");
    // Converting the errno value to a Windows code first must give the same message and the same
    // Windows code.
    const HostError fromWindows = HostError::fromWindows(winerror::fromErrno(errnoValue));
    QCOMPARE(fromWindows.message(), fromErrno.message());
    QCOMPARE(fromWindows.windowsCode(), fromErrno.windowsCode());
}

void tst_platform::messagesOfErrors()
{
    // What the window's error box and the console program say for an error that reaches them.
    QCOMPARE(messageOf(AppError(QStringLiteral("Zugriff verweigert"))),
             QStringLiteral("Zugriff verweigert"));
    // `messageOf` gives an `AppError`'s own message, a fixed German text for `std::bad_alloc`, and
    // the `what()` text for other standard exceptions.
    QCOMPARE(messageOf(std::bad_alloc()),
             QStringLiteral("Nicht genügend Speicher verfügbar, um diesen Befehl zu verarbeiten"));
    QCOMPARE(messageOf(std::runtime_error("disk on fire")), QStringLiteral("disk on fire"));
}

void tst_platform::staleTemporaryFiles_data()
{
    // How the name's writer is made: "tag" is this boot's or another's, "pid" a process that has
    // ended, one that runs, or this one.
    QTest::addColumn<QString>("tag");
    // `stays` tells whether the file named after that writer must survive the next write into its
    // folder.
    QTest::addColumn<QString>("pid");
    QTest::addColumn<bool>("stays");
    // Only a file whose writer has certainly ended is removed: same boot and a process that is
    // gone, or another boot, where even this process's id no longer counts.
    QTest::newRow("writer ended") << "this boot" << "ended" << false;
    QTest::newRow("writer still runs") << "this boot" << "running" << true;
    QTest::newRow("this process") << "this boot" << "this" << true;
    QTest::newRow("another boot, same process id") << "other boot" << "this" << false;
}

void tst_platform::staleTemporaryFiles()
{
    QFETCH(QString, tag);
    QFETCH(QString, pid);

    // Helper processes give an id known to have ended and one known to still run.
    QProcess ended;
    QProcess running;
#ifdef Q_OS_WIN
    // The command interpreter ends at once with /c, and otherwise reads commands from its input,
    // which stays open.
    ended.start(QStringLiteral("cmd.exe"), {"/c", "exit"});
    running.start(QStringLiteral("cmd.exe"), QStringList());
#else
    ended.start(QStringLiteral("true"));
    running.start(QStringLiteral("sleep"), {"60"});
#endif
    QVERIFY(ended.waitForStarted());
    const qint64 endedId = ended.processId();
    // The process has finished before its id is used, so the name below refers to a writer that is
    // gone.
    QVERIFY(ended.waitForFinished());
    QVERIFY(running.waitForStarted());
    // The guard kills the running helper on every way out of the test, a failed check's early
    // return included.
    const auto stop = qScopeGuard([&] {
        running.kill();
        running.waitForFinished();
    });

    QString boot = hostfiles::bootTag();
    // Flipping the first character between `0` and `1` gives a tag that differs from this boot's
    // while keeping its length.
    if (tag == "other boot")
        boot[0] = boot[0] == u'0' ? u'1' : u'0';
    const qint64 id = pid == "ended" ? endedId
                      : pid == "running" ? running.processId()
                                         : QCoreApplication::applicationPid();
    QTemporaryDir folder;
    // The name carries the writer's boot tag and process id, which is what lets the cleanup tell
    // whether its writer has ended.
    const QString stale = folder.filePath(QStringLiteral(".rx-%1-%2-x1y2.tmp").arg(boot).arg(id));
    // A name of another form says nothing of its writer and is left alone.
    const QString foreign = folder.filePath(".rx-k3j9w2.tmp");
    for (const QString &path : {stale, foreign}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // The stale file is swept when another file is written into the same folder; `InPlace::Never`
    // makes this write a replacement rather than a rewrite of an existing file.
    QVERIFY(atomicfile::write(folder.filePath("TKUpdate.exe"), "MZ", atomicfile::InPlace::Never,
                              atomicfile::Sync::No));
    QTEST(QFile::exists(stale), "stays");
    QVERIFY(QFile::exists(foreign));
    // The count is the written file, the foreign file, and the stale one when it stays. It also
    // shows that the write left no temporary file of its own.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), QFile::exists(stale) ? 3 : 2);
}

void tst_platform::interruptedReplacementIsPutBack_data()
{
    // A replacement ended between moving the old file aside and the new one in: the old file
    // under its backup name, and the target missing or made again since.
    QTest::addColumn<bool>("writerEnded");
    QTest::addColumn<bool>("targetThere");
    QTest::addColumn<bool>("restore"); // as a read of the missing target does
    QTest::addColumn<QByteArray>("targetAfter"); // empty: still missing
    QTest::addColumn<bool>("backupStays");
    // With the writer ended and the target missing, restoring renames the backup back: the target
    // holds `OLD` and the backup is gone.
    QTest::newRow("writer ended, target missing") << true << false << true << QByteArray("OLD") << false;
    // The backup is then the only whole file: a write into its folder leaves it.
    QTest::newRow("writer ended, target missing, not read")
            << true << false << false << QByteArray() << true;
    // A writer that still runs may yet finish its replacement, so nothing is restored and its
    // backup stays.
    QTest::newRow("writer runs, target missing") << false << false << true << QByteArray() << true;
    // A target made since the interruption is newer than the backup: it is kept as it is, and the
    // backup goes once its writer has ended.
    QTest::newRow("writer ended, target made since")
            << true << true << true << QByteArray("NEWER") << false;
    QTest::newRow("writer runs, target made since")
            << false << true << true << QByteArray("NEWER") << true;
}

void tst_platform::interruptedReplacementIsPutBack()
{
    QFETCH(bool, writerEnded);
    QFETCH(bool, targetThere);

    QString boot = hostfiles::bootTag();
    if (writerEnded)
        boot[0] = boot[0] == u'0' ? u'1' : u'0'; // another boot's
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("TKBackupqrn.ini"));
    // A backup is named after its target with `.rx-<boot>-<pid>-<suffix>.old` appended, in the
    // same folder.
    const QString backup = target
                           + QStringLiteral(".rx-%1-%2-x1y2.old")
                                     .arg(boot)
                                     .arg(QCoreApplication::applicationPid());
    const auto put = [](const QString &path, const QByteArray &content) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    QVERIFY(put(backup, "OLD"));
    if (targetThere)
        QVERIFY(put(target, "NEWER"));

    QFETCH(bool, restore);
    if (restore) {
        // `restoreInterrupted` reports true only when it put the backup back, which needs an ended
        // writer and a missing target.
        QCOMPARE(atomicfile::restoreInterrupted(hostfiles::fromHostText(target)),
                 writerEnded && !targetThere);
    }
    // A write into the folder clears what has served its purpose.
    QVERIFY(atomicfile::write(folder.filePath("TKUpdate.exe"), "MZ", atomicfile::InPlace::Never,
                              atomicfile::Sync::No));
    QFETCH(QByteArray, targetAfter);
    // An empty `targetAfter` means the target must still be missing.
    if (targetAfter.isEmpty()) {
        QVERIFY(!QFile::exists(target));
    } else {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), targetAfter);
    }
    QTEST(QFile::exists(backup), "backupStays");
}

void tst_platform::inPlaceSaveStoppedPartWay_data()
{
    // A save in place that stops after `written` bytes of its writes (as a kill stops it): the
    // file it leaves. Old and new content are lines of their own, each ending with its line end.
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("written");
    QTest::addColumn<QByteArray>("left");

    const QByteArray shortLine = "file=AAAA||\r\n";
    const QByteArray longLine = "file=BBBBBBBBBBBB||\r\n";
    // Longer: its part past the old end goes first, then all of it from the start.
    QTest::newRow("longer, stopped in its tail")
            << shortLine << longLine << qint64(3) << shortLine + longLine.sliced(shortLine.size(), 3);
    // A budget of 12 covers the 8-byte tail, then 4 bytes at the start. The file is new bytes 0 to
    // 3, old bytes 4 to 12 and new bytes 13 to 20, which is 21 bytes.
    QTest::newRow("longer, stopped after its tail")
            << shortLine << longLine << qint64(longLine.size() - shortLine.size() + 4)
            << longLine.first(4) + shortLine.sliced(4) + longLine.sliced(shortLine.size());
    QTest::newRow("longer, whole") << shortLine << longLine << qint64(1000) << longLine;
    // Shorter: written from the start, cut last.
    QTest::newRow("shorter, stopped half-way")
            << longLine << shortLine << qint64(6) << shortLine.first(6) + longLine.sliced(6);
    // Stopped at 12 of 13 bytes, the new line's CR is in place and the old line's tail after
    // offset 12 still ends the file with its CR LF.
    QTest::newRow("shorter, stopped a byte before its end")
            << longLine << shortLine << qint64(shortLine.size() - 1)
            << shortLine.first(shortLine.size() - 1) + longLine.sliced(shortLine.size() - 1);
    QTest::newRow("shorter, whole") << longLine << shortLine << qint64(1000) << shortLine;
}

void tst_platform::inPlaceSaveStoppedPartWay()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, content);
    QFETCH(qint64, written);
    QFETCH(QByteArray, left);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("TKBackupqrn.ini"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
    }
    // The `Replacement` for the file must inspect it without error before `replaced()` is handed
    // to the rewrite.
    atomicfile::Replacement replacement(hostfiles::fromHostText(path));
    QCOMPARE(replacement.inspect(), HostError{});

    // One budget for all calls of the writer, so a single cut point spans both the tail part and
    // the part from the start.
    qint64 budget = written;
    // The writer is called with the open file and the offset to write from; it writes the content
    // from that offset on.
    const atomicfile::PartWriter stopping = [&](hostfiles::NativeFile file, qint64 from) {
        const QByteArrayView rest = QByteArrayView(content).sliced(from);
        const qint64 n = qMin(budget, rest.size());
        budget -= n;
        if (const HostError error = hostfiles::writeAll(file, rest.first(n)))
            return error;
        // Reporting EIO once the budget runs out makes `rewriteInPlace` stop where a kill would,
        // leaving the bytes written so far.
        return n < rest.size() ? HostError::fromErrno(EIO) : HostError{}; // the process ends here
    };
    const atomicfile::Result result =
            atomicfile::rewriteInPlace(replacement.replaced(), content.size(), stopping,
                                       hostfiles::FileTraits::none(), atomicfile::Sync::No);

    // The rewrite reports success only in the rows where the whole new content landed.
    QCOMPARE(bool(result), left == content);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray leftBytes = file.readAll();
    QCOMPARE(leftBytes, left);
    // Never shorter than either content, and the line it starts with keeps its line end (a save
    // after this one keeps what follows that line, but never a line cut off at the file's end).
    QVERIFY(leftBytes.size() >= qMin(old.size(), content.size()));
    QVERIFY(leftBytes.indexOf("\r\n") >= 0);
}

QTEST_GUILESS_MAIN(tst_platform)
#include "tst_platform.moc"
