/*
 * Tests the download of an installer: a click on Button7 or Button8 fetches a file over HTTP from
 * a scripted local server, streams the body into an InstallerBuffer that writes it to an unnamed
 * temporary file beside the target, saves it as TKUpdate.exe, has its signature checked and starts
 * it. Bench builds the window on a mapped drive C: with a settings file and FormServices callbacks
 * that record errors, status texts, checks and starts, and that let a test act at progress
 * reports, at every processing point or during the check. Several tests drive InstallerBuffer
 * directly through feed and save, with no window. steppedReply holds the server back until a test
 * calls release, so reports come at fixed points, and temporaryFile reaches the unnamed file
 * through /proc.
 */
#include "AppError.h"
#include "HeldFile.h"
#include "HostFileSystem.h"
#include "HttpClient.h"
#include "HttpTestHelpers.h"
#include "IniFile.h"
#include "InstallerBuffer.h"
#include "MinimalPe.h"
#include "PeImage.h"
#include "InstallerDownload.h"
#include "RXUpdaterMain.h"
#include "ScriptedHttpServer.h"
#include "StreamedReplacement.h"
#include "FileSizeLimit.h"
#include "TempDrives.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QTest>
#include <QThread>

#include <cstring>

namespace {

// Windows-style paths as the window sees them; TempDrives::host turns them into paths on the host
// file system, where the tests look at the results.
const QString kDocuments = QStringLiteral("C:\\Users\\anna\\Documents");
const QString kTarget = QStringLiteral("C:\\Users\\anna\\Documents\\TKUpdate.exe");
const QString kPublisher = QStringLiteral("Talvek Software GmbH");
const QString kRefusal = QStringLiteral("Die Datei ist nicht von Talvek Software GmbH signiert");
// Request paths of the two buttons: Button7 fetches kUpdatePath and Button8 kServicePackPath, as
// buttonSequence and secondDownloadUsesTheKeptConnection check through expectedRequest.
const QByteArray kUpdatePath = "/DIVidiruv/setup.exe";
const QByteArray kServicePackPath = "/DIVidiruv/TK7RXServicePackSetup.exe";
// Content of a TKUpdate.exe from an earlier run; each test that writes it checks whether it is
// kept, replaced or removed.
const QByteArray kOldInstaller = "the installer of last time";

// What the Documents folder holds, hidden files included.
QStringList documentsContent()
{
    // Hidden is in the filter so that a dot-file left by the download would show too;
    // NoDotAndDotDot makes an empty folder an empty list, which the tests compare against.
    return QDir(TempDrives::host(kDocuments))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The download's temporary file, which has no name in the Documents folder while it is written:
// the file this process holds open there, reached through /proc.
QString temporaryFile()
{
    // canonicalPath resolves links, so the prefix matches the resolved paths that /proc reports;
    // it is empty when the folder does not exist, which the isEmpty test below turns into no
    // match.
    const QString documents = QDir(TempDrives::host(kDocuments)).canonicalPath();
    // Each entry of /proc/<pid>/fd is a symbolic link named by a descriptor number whose target is
    // the file held open under it.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(QCoreApplication::applicationPid());
    QStringList found;
    // System is in the filter because under it Qt also lists symbolic links whose target no longer
    // exists by that name, as for an unlinked file.
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds + u'/' + fd);
        // Only a file directly in Documents whose name starts with # and whose target the kernel
        // marks " (deleted)" counts, that is a file this process holds open after its name was
        // removed.
        if (!documents.isEmpty() && target.startsWith(documents + QStringLiteral("/#"))
            && target.endsWith(QStringLiteral(" (deleted)")))
            found.append(fds + u'/' + fd);
    }
    // The /proc path is returned rather than the link target, since only it still reaches the
    // file; empty when nothing matches, which callers take as nothing written yet.
    return found.isEmpty() ? QString() : found.first();
}

// The disk space a file takes, as the file system counts its blocks.
qint64 allocatedBytes(const QString &hostFile)
{
    // The stat tool is asked for the allocated block count (%b) and the size of such a block (%B);
    // --dereference makes it describe the file behind a /proc link rather than the link.
    QProcess stat;
    stat.start(QStringLiteral("stat"), {QStringLiteral("--dereference"), QStringLiteral("--format=%b %B"), hostFile});
    // A failed start, a timeout or a non-zero exit gives -1, which the callers compare against as
    // an impossible size.
    if (!stat.waitForFinished() || stat.exitCode() != 0)
        return -1;
    const QList<QByteArray> fields = stat.readAllStandardOutput().trimmed().split(' ');
    // The product is the space taken on disk, e.g. output "8 512" gives 4096; any output that does
    // not split into exactly two fields also gives -1.
    return fields.size() == 2 ? fields[0].toLongLong() * fields[1].toLongLong() : -1;
}

// Feeds bytes to the buffer in pieces, as the client does.
void feed(InstallerBuffer &buffer, const QByteArray &bytes)
{
    // 64 KiB pieces, so a body of 100000 bytes goes in as 65536 and then 34464 bytes.
    constexpr qsizetype piece = 64 * 1024;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        const qsizetype n = qMin(piece, bytes.size() - at);
        // room(n) hands out space for n bytes and commit(n) adds them to the body, the order the
        // client itself uses.
        std::memcpy(buffer.room(n), bytes.constData() + at, size_t(n));
        buffer.commit(n);
    }
}

// Saves the buffer as TKUpdate.exe; the error's message, or nothing.
QString save(InstallerBuffer &buffer, const QString &target = kTarget)
{
    // Receives the saved file from saveInstaller; here it is only needed as the argument and ends
    // with the function.
    HeldFile saved;
    try {
        // An AppError from saving becomes its message, so a test compares one string whether
        // saving worked (empty) or failed.
        installerdownload::saveInstaller(target, buffer, saved);
    } catch (const AppError &error) {
        return error.message();
    }
    return {};
}

// A reply that sends its head with up to 1,000 body bytes, then waits for the first progress
// report, so that the reports are the same on every run.
ScriptedHttpServer::Reply steppedReply(const QByteArray &bytes, bool closeAfter = false)
{
    // headEnd is the offset just past the blank line that ends the head, e.g. 45 for a 41-byte
    // head before "\r\n\r\n".
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n") + 4;
    // The second field is how many bytes go out before the server waits for release: the head and
    // at most 1000 body bytes, never past the end of the reply, so a short 404 reply is sent
    // whole.
    return {bytes, qMin(bytes.size(), headEnd + 1000), closeAfter};
}

// The window with a settings file on drive C:, the Documents folder, and recorders for the error
// display, the status line, the signature check and the shell start.
class Bench
{
public:
    // The window processes its messages at every progress report unless `pace` is given, on the
    // system's clock unless `paceClock` is given.
    explicit Bench(const QString &downloadSection, QString documents = kDocuments,
                   bool realVerifier = false,
                   std::chrono::milliseconds pace = std::chrono::milliseconds(0),
                   OperationPulse::Clock paceClock = {})
    {
        // The mapping lives as long as the Bench, so every path the window resolves on C: stays
        // valid through the click.
        m_drives.map(u'C');
        TempDrives::makeFolder(kDocuments);
        // The settings file holds a Copy section and then the Download section the test passes, so
        // each test only spells out its download entries.
        TempDrives::writeFile(QStringLiteral("C:\\Prog\\TKBackupqrn.ini"),
                              "[Copy]\r\nfile=D:\\Update\\talvek.accde||\r\n[Download]\r\n"
                                      + downloadSection.toUtf8());
        FormServices services;
        services.programFile = QStringLiteral("C:\\Prog\\RXUpdater.exe");
        // Only the text is recorded; the parent window and the caption are dropped, so the
        // expected errors are plain messages.
        services.showError = [this](QWidget *, const QString &, const QString &text) {
            errors.append(text);
        };
        // A processing point with a new status text follows a progress report; the others are
        // the waits of the HTTP client.
        services.processEvents = [this] {
            // form is checked because processing points can come while the window is still being
            // made, before form is set.
            const QString status = form ? form->statusText() : QString();
            // A new status text since the last processing point marks a point after a progress
            // report; waits of the HTTP client repeat the old text and run only atAnyPoint.
            if (status != m_lastStatus && atProgress) {
                m_lastStatus = status;
                atProgress();
            }
            if (atAnyPoint)
                atAnyPoint();
        };
        // Zero by default makes the window process its messages at every progress report; a test
        // gives a pace to see reports skipped.
        services.processingInterval = pace;
        services.paceClock = std::move(paceClock);
        // documents is captured by value, so a test can give a missing folder, an invalid path or
        // an empty string, which target_data uses for the current folder.
        services.documentsFolder = [documents] { return documents; };
        if (!realVerifier) {
            services.verifySignature = [this](QIODevice &installer, const SignaturePolicy &p) {
                installer.seek(0);
                verified.append(installer.readAll());
                policy = p;
                // atCheck runs between reading and the verdict, where startedFileIsTheCheckedFile
                // changes the file behind the check's back.
                if (atCheck)
                    atCheck();
                // A non-empty refuseWith makes the check fail with that message, which the window
                // shows as its error and which keeps the file from being started.
                if (!refuseWith.isEmpty())
                    throw AppError(refuseWith);
            };
        }
        // Records the Windows path the window would start instead of starting a program.
        services.startFile = [this](const QString &windowsPath) { started.append(windowsPath); };
        form = std::make_unique<TForm6>(std::move(services));
        // Every change of the status bar is recorded in order, including texts that a later report
        // overwrites before the window paints them.
        QObject::connect(form->StatusBar1, &QStatusBar::messageChanged,
                         [this](const QString &text) { statuses.append(text); });
        form->show();
    }

    // Host and Publisher entries that point the window at the scripted server; tests append
    // further entries such as MaxSize or TrustedRoots.
    static QString settings(const ScriptedHttpServer &server)
    {
        return QStringLiteral("Host=%1\r\nPublisher=%2\r\n").arg(server.hostAndPort(), kPublisher);
    }

    std::unique_ptr<TForm6> form;
    QStringList errors;
    QStringList statuses;
    QList<QByteArray> verified; // what each check read
    QStringList started;
    // The policy of the last check, read by tests only when verified is non-empty.
    SignaturePolicy policy;
    QString refuseWith;
    std::function<void()> atProgress; // after each progress report
    std::function<void()> atAnyPoint; // at every processing point, waits included
    std::function<void()> atCheck;    // during the signature check

private:
    TempDrives m_drives;
    QString m_lastStatus;
};

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT
private slots:
    void buttonSequence_data();
    void buttonSequence();
    void bodyBounds_data();
    void bodyBounds();
    void maxSizeFromTheSettings_data();
    void maxSizeFromTheSettings();
    void settingsErrors_data();
    void settingsErrors();
    void target_data();
    void target();
    void plantedTarget_data();
    void plantedTarget();
    void checkGetsTheDigestMadeAsTheBodyArrived_data();
    void checkGetsTheDigestMadeAsTheBodyArrived();
    void digestStartsAnewWithANewBody();
    void bodyGoesToItsFileAsItArrives_data();
    void bodyGoesToItsFileAsItArrives();
    void failedWriteLeavesTargetWhole_data();
    void failedWriteLeavesTargetWhole();
    void fileCutByAnotherProgramIsAWriteError_data();
    void fileCutByAnotherProgramIsAWriteError();
    void diskSpaceIsReservedAsTheBodyArrives();
    void startedFileIsTheCheckedFile_data();
    void startedFileIsTheCheckedFile();
    void closingEndsTheWaitForASilentServer_data();
    void closingEndsTheWaitForASilentServer();
    void secondDownloadUsesTheKeptConnection();
    void clicksDuringDownloadAreRefused();
    void progressIsPaintedAtItsPace_data();
    void progressIsPaintedAtItsPace();
    void cutOffDownloadIsNeverStarted_data();
    void cutOffDownloadIsNeverStarted();
    void closingEndsTheDownload();
    void unsignedFileIsNotStarted();
    void defaultTrustedRoots();
};

void TestDownload::buttonSequence_data()
{
    QTest::addColumn<bool>("button8");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<bool>("refuse");         // the signature check refuses the file
    QTest::addColumn<QByteArray>("saved");    // TKUpdate.exe afterwards; null: none
    QTest::addColumn<QStringList>("statuses"); // every status text, in order
    QTest::addColumn<QString>("error");        // as the error display shows it

    // 32 KiB, the step between the progress texts in these rows: the body is 1000 + 3 × 32768 +
    // 500 = 99804 bytes.
    const qint64 block = 32 * 1024;
    const QByteArray body = randomBytes(1000 + 3 * block + 500);
    // Traced with the first 1000 body bytes in the first send: 1000 bytes shows 0 KB, 33768 shows
    // 32 KB, 66536 shows 64 KB, 99304 shows 96 KB and 99804 shows 97 KB, the byte count divided by
    // 1024 and rounded down.
    const QStringList loaded{QStringLiteral("Laden ... 0 KB"), QStringLiteral("Laden ... 32 KB"),
                             QStringLiteral("Laden ... 64 KB"), QStringLiteral("Laden ... 96 KB"),
                             QStringLiteral("Laden ... 97 KB"), QStringLiteral("Update geladen"),
                             QStringLiteral("Update gespeichert")};
    QTest::newRow("Button7 starts the verified update")
            << false << ok(body) << false << false << body << loaded << QString();
    QTest::newRow("Button8 starts the verified service pack")
            << true << ok(body) << false << false << body << loaded << QString();
    // A refused check still leaves the saved file in place and shows the check's message with a
    // full stop added.
    QTest::newRow("refused signature: saved, not started")
            << false << ok(body) << false << true << body << loaded << kRefusal + u'.';
    // An error status gets a single progress text and the status line as the error; nothing is
    // saved, and the old installer is gone as well.
    QTest::newRow("404")
            << false << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
            << false << false << QByteArray() << QStringList{QStringLiteral("Laden ... 0 KB")}
            << QStringLiteral("HTTP/1.1 404 Not Found.");
    // A redirect is reported as its status line before any progress text and is not followed, so
    // the server sees one request.
    QTest::newRow("301 not followed")
            << false
            << QByteArray("HTTP/1.1 301 Moved Permanently\r\nLocation: /DIVidiruv/new.exe\r\n"
                          "Content-Length: 0\r\n\r\n")
            << false << false << QByteArray() << QStringList()
            << QStringLiteral("HTTP/1.1 301 Moved Permanently.");
    // 1000 + 32768 + 7000 = 40768 body bytes of a body announced as 500000, so the texts stop at
    // 39 KB (40768 / 1024 rounded down) before the close.
    const QByteArray part = body.first(1000 + block + 7000);
    QTest::newRow("announced length cut short: nothing saved")
            << false << "HTTP/1.1 200 OK\r\nContent-Length: 500000\r\n\r\n" + part << true << false
            << QByteArray()
            << QStringList{QStringLiteral("Laden ... 0 KB"), QStringLiteral("Laden ... 32 KB"),
                           QStringLiteral("Laden ... 39 KB")}
            << kClosedEarly + u'.';
    // The chunk announces 0x10000 bytes but only 5000 arrive before the close; those 5000 show as
    // 4 KB and the short body is an early close like the cut length above.
    QTest::newRow("chunked cut short")
            << false
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" + body.first(5000)
            << true << false << QByteArray()
            << QStringList{QStringLiteral("Laden ... 0 KB"), QStringLiteral("Laden ... 4 KB")}
            << kClosedEarly + u'.';
}

void TestDownload::buttonSequence()
{
    QFETCH(bool, button8);
    QFETCH(QByteArray, response);
    QFETCH(bool, closeAfter);
    QFETCH(bool, refuse);
    QFETCH(QByteArray, saved);
    QFETCH(QStringList, statuses);
    QFETCH(QString, error);

    // One connection with one reply; the head and up to 1000 body bytes come at once and the rest
    // only after release.
    ScriptedHttpServer server({{steppedReply(response, closeAfter)}});
    Bench bench(Bench::settings(server)
                + QStringLiteral("TrustedRoots=C:\\Prog\\roots.pem\r\nAllowSha1=1\r\n"));
    // Releasing at the first progress report lets the rest of the body arrive, so the reports come
    // in the order the rows list.
    bench.atProgress = [&] { server.release(); };
    if (refuse)
        bench.refuseWith = kRefusal;
    // An old installer is in place before each click; the rows with nothing saved expect no
    // TKUpdate.exe at all afterwards.
    TempDrives::writeFile(kTarget, kOldInstaller);

    (button8 ? bench.form->Button8 : bench.form->Button7)->click();

    // The rows' error is expected alone and only when non-empty, since a run that starts the file
    // shows no error.
    QCOMPARE(bench.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QCOMPARE(bench.statuses, statuses);
    QCOMPARE(TempDrives::exists(kTarget), !saved.isNull());
    if (!saved.isNull())
        QVERIFY(TempDrives::readFile(kTarget) == saved);
    // No temporary file is left beside the target, whatever the outcome.
    QCOMPARE(documentsContent(), saved.isNull() ? QStringList() : QStringList{"TKUpdate.exe"});
    // Only a saved file is checked, and only a file that passed the check is started.
    QCOMPARE(bench.verified, saved.isNull() ? QList<QByteArray>() : QList<QByteArray>{saved});
    // Started exactly when no error was shown, and under the Windows path of the target.
    QCOMPARE(bench.started, error.isEmpty() ? QStringList{kTarget} : QStringList());
    if (!bench.verified.isEmpty()) {
        QCOMPARE(bench.policy.publisher, kPublisher);
        // The policy carries the host path of the TrustedRoots entry, AllowSha1=1 as true and no
        // fixed time, so the check uses the current time.
        QCOMPARE(bench.policy.trustedRootsFile, TempDrives::host(QStringLiteral("C:\\Prog\\roots.pem")));
        QVERIFY(bench.policy.allowSha1);
        QVERIFY(!bench.policy.now.has_value());
    }

    const auto requests = server.requests();
    // One request per click: neither the 301 nor any failure makes the client try again.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].bytes,
             expectedRequest(button8 ? kServicePackPath : kUpdatePath, server.hostAndPort()));
}

void TestDownload::bodyBounds_data()
{
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<bool>("announced"); // the length comes with the head
    QTest::addColumn<qint64>("bodyBytes");
    QTest::addColumn<qint64>("available"); // free bytes of the disk
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("error"); // empty: saved

    // Binary units; the rows read as sizes and free space in MiB and GiB.
    constexpr qint64 MiB = qint64(1) << 20;
    constexpr qint64 GiB = qint64(1) << 30;
    const QString tooLarge = QStringLiteral("Die Datei ist größer als 2 MiB (Eintrag \"MaxSize\" im "
                                            "Abschnitt \"Download\" der Einstellungsdatei)");
    const QString noSpace = QStringLiteral("Nicht genügend Speicherplatz auf dem Datenträger");
    // A body of exactly MaxSize is accepted, so the maximum is inclusive.
    QTest::newRow("within every bound") << 2 * MiB << true << 2 * MiB << 10 * GiB << 100 * GiB << QString();
    // One byte over, announced in the head: reserve refuses it before any body byte is written.
    QTest::newRow("announced past the maximum: refused up front")
            << 2 * MiB << true << 2 * MiB + 1 << 10 * GiB << 100 * GiB << tooLarge;
    // With no announced length the body is refused once it grows past the maximum while it
    // arrives.
    QTest::newRow("unannounced body past the maximum")
            << 2 * MiB << false << 3 * MiB << 10 * GiB << 100 * GiB << tooLarge;
    // The rows expect the free space left after the body to stay above the larger of 1 GiB and 5 %
    // of the disk: here GiB + 2 MiB − 3 MiB falls below 1 GiB.
    QTest::newRow("1 GiB floor of a small disk")
            << 4 * GiB << true << 3 * MiB << GiB + 2 * MiB << 10 * GiB << noSpace;
    // GiB + 4 MiB − 3 MiB leaves GiB + 1 MiB, above the 1 GiB floor, so the body is saved.
    QTest::newRow("above the 1 GiB floor") << 4 * GiB << true << 3 * MiB << GiB + 4 * MiB << 10 * GiB << QString();
    // On a 200 GiB disk 5 % is 10 GiB, above 1 GiB; 10 GiB + 2 MiB − 3 MiB falls below it, found
    // while the unannounced body arrives.
    QTest::newRow("5 % floor of a large disk")
            << 4 * GiB << false << 3 * MiB << 10 * GiB + 2 * MiB << 200 * GiB << noSpace;
}

// What a server can cost: the body's size and the disk space it leaves. Nothing is left behind.
void TestDownload::bodyBounds()
{
    QFETCH(qint64, maxBytes);
    QFETCH(bool, announced);
    QFETCH(qint64, bodyBytes);
    QFETCH(qint64, available);
    QFETCH(qint64, total);
    QFETCH(QString, error);
    TempDrives drives;
    drives.map(u'C');
    TempDrives::makeFolder(kDocuments);
    const QByteArray body = randomBytes(bodyBytes);

    QString message;
    {
        // The disk's free space shrinks by what the download has written.
        InstallerBuffer buffer(TempDrives::host(kTarget), maxBytes, [available, total] {
            // The size of the unnamed temporary file so far, empty before any byte is written, so
            // the free space the buffer sees shrinks as the body is written.
            const QString written = temporaryFile();
            return std::optional<InstallerBuffer::DiskSpace>(
                    {available - (written.isEmpty() ? 0 : QFileInfo(written).size()), total});
        });
        try {
            // reserve is called only where a length is announced, as the client does with the
            // head's Content-Length.
            if (announced)
                buffer.reserve(bodyBytes);
            feed(buffer, body);
            message = save(buffer);
        } catch (const AppError &e) {
            // Errors from reserve or feed land here; errors from saving come back through save's
            // return value.
            message = e.message();
        }
    }

    // The inner scope above ends the buffer before the folder is listed, so no open temporary file
    // is still counted.
    QCOMPARE(message, error);
    QCOMPARE(documentsContent(), error.isEmpty() ? QStringList{"TKUpdate.exe"} : QStringList());
}

void TestDownload::maxSizeFromTheSettings_data()
{
    QTest::addColumn<QString>("maxSize");
    QTest::addColumn<QString>("error");

    // MaxSize is given in MiB: "1" is below the 2 MiB body and refused, "3" lets it through.
    QTest::newRow("1 MiB, 2 MiB announced")
            << "1" << QStringLiteral("Die Datei ist größer als 1 MiB (Eintrag \"MaxSize\" im "
                                     "Abschnitt \"Download\" der Einstellungsdatei)");
    QTest::newRow("3 MiB") << "3" << QString();
}

void TestDownload::maxSizeFromTheSettings()
{
    QFETCH(QString, maxSize);
    QFETCH(QString, error);
    // 2 << 20 is 2 MiB of body, announced in the head by ok.
    const QByteArray body = randomBytes(2 << 20);
    ScriptedHttpServer server({{reply(ok(body))}});
    // The MaxSize value is appended as it stands, so the rows give the text of the entry rather
    // than a number.
    Bench bench(Bench::settings(server) + QStringLiteral("MaxSize=") + maxSize + QStringLiteral("\r\n"));

    bench.form->Button7->click();

    QCOMPARE(bench.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QCOMPARE(documentsContent(), error.isEmpty() ? QStringList{"TKUpdate.exe"} : QStringList());
    QCOMPARE(bench.started, error.isEmpty() ? QStringList{kTarget} : QStringList());
}

void TestDownload::settingsErrors_data()
{
    // Sections with %1 get the server's host and port, so a valid Host entry can be formed for a
    // live server.
    QTest::addColumn<QString>("section"); // %1: the server's host and port
    QTest::addColumn<QString>("error");

    QTest::newRow("no Host") << QStringLiteral("Publisher=Talvek Software GmbH\r\n")
                             << QStringLiteral("Der Eintrag \"Host\" im Abschnitt \"Download\" "
                                               "der Einstellungsdatei fehlt.");
    // An empty Host is reported the same way as a missing one.
    QTest::newRow("empty Host") << QStringLiteral("Host=\r\nPublisher=Talvek Software GmbH\r\n")
                                << QStringLiteral("Der Eintrag \"Host\" im Abschnitt \"Download\" "
                                                  "der Einstellungsdatei fehlt.");
    QTest::newRow("no Publisher") << QStringLiteral("Host=%1\r\n")
                                  << QStringLiteral("Der Eintrag \"Publisher\" im Abschnitt "
                                                    "\"Download\" der Einstellungsdatei fehlt.");
    QTest::newRow("Host with a path")
            << QStringLiteral("Host=%1/elsewhere\r\nPublisher=Talvek Software GmbH\r\n")
            << QStringLiteral("Der Eintrag \"Host\" im Abschnitt \"Download\" der "
                              "Einstellungsdatei ist ungültig: %1/elsewhere.");
    // A port that is not a number makes the Host entry invalid; the message repeats the entry's
    // text.
    QTest::newRow("Host with a bad port")
            << QStringLiteral("Host=127.0.0.1:http\r\nPublisher=Talvek Software GmbH\r\n")
            << QStringLiteral("Der Eintrag \"Host\" im Abschnitt \"Download\" der "
                              "Einstellungsdatei ist ungültig: 127.0.0.1:http.");
    QTest::newRow("MaxSize no number")
            << QStringLiteral("Host=%1\r\nPublisher=Talvek Software GmbH\r\nMaxSize=viel\r\n")
            << QStringLiteral("Der Eintrag \"MaxSize\" im Abschnitt \"Download\" der "
                              "Einstellungsdatei ist ungültig: viel.");
    // Zero is rejected as a MaxSize, so a maximum that refuses every body cannot be set.
    QTest::newRow("MaxSize zero")
            << QStringLiteral("Host=%1\r\nPublisher=Talvek Software GmbH\r\nMaxSize=0\r\n")
            << QStringLiteral("Der Eintrag \"MaxSize\" im Abschnitt \"Download\" der "
                              "Einstellungsdatei ist ungültig: 0.");
}

void TestDownload::settingsErrors()
{
    QFETCH(QString, section);
    QFETCH(QString, error);

    // A server with no replies: any connection would show in connectionsAccepted.
    ScriptedHttpServer server({});
    const QString hostAndPort = server.hostAndPort();
    // Only sections with a % go through arg, so the others are passed as written.
    Bench bench(section.contains(u'%') ? section.arg(hostAndPort) : section);
    TempDrives::writeFile(kTarget, kOldInstaller);

    bench.form->Button7->click();

    QCOMPARE(bench.errors,
             QStringList{error.contains(u'%') ? error.arg(hostAndPort) : error});
    // Nothing fetched, deleted or started.
    QCOMPARE(server.connectionsAccepted(), 0);
    // The old installer is untouched, so the settings are also checked before the target is
    // removed.
    QVERIFY(TempDrives::readFile(kTarget) == kOldInstaller);
    QVERIFY(bench.started.isEmpty());
}

void TestDownload::target_data()
{
    QTest::addColumn<QString>("documents");
    // A folder at the target's path makes creating the file fail even though Documents exists.
    QTest::addColumn<bool>("folderAtTarget"); // a folder named TKUpdate.exe is in the way
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("startedAs");
    QTest::addColumn<int>("requests");

    // The folder in the way is found only after the fetch, so one request is made before the
    // error.
    QTest::newRow("folder in the way")
            << kDocuments << true
            << QStringLiteral("Datei \"C:\\Users\\anna\\Documents\\TKUpdate.exe\" kann nicht "
                              "erstellt werden. Zugriff verweigert.")
            << QString() << 1;
    QTest::newRow("Documents folder missing")
            << QStringLiteral("C:\\Users\\anna\\Dokumente\\") << false
            << QStringLiteral("Datei \"C:\\Users\\anna\\Dokumente\\TKUpdate.exe\" kann nicht "
                              "erstellt werden. Das System kann den angegebenen Pfad nicht finden.")
            << QString() << 1;
    // A path with | fails before any request, so the server sees none.
    QTest::newRow("characters no path may hold")
            << QStringLiteral("C:\\Users\\an|na") << false
            << QStringLiteral("Ungültige Zeichen im Pfad.") << QString() << 0;
    // With no Documents folder the file goes to the current folder and is started under the
    // relative name TKUpdate.exe.
    QTest::newRow("no Documents folder: the current folder")
            << QString() << false << QString() << QStringLiteral("TKUpdate.exe") << 1;
}

void TestDownload::target()
{
    QFETCH(QString, documents);
    QFETCH(bool, folderAtTarget);
    QFETCH(QString, error);
    QFETCH(QString, startedAs);
    QFETCH(int, requests);

    const QByteArray body = "MZ installer";
    using Script = QList<QList<ScriptedHttpServer::Reply>>;
    // A script with no connection for the row that expects no request.
    ScriptedHttpServer server(requests > 0 ? Script{{reply(ok(body))}} : Script{});
    Bench bench(Bench::settings(server), documents);
    if (folderAtTarget)
        TempDrives::makeFolder(kTarget);
    // The current folder is set to the host Documents folder so that the relative target of the
    // last row lands where the test can read it back.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(TempDrives::host(kDocuments)));

    bench.form->Button7->click();

    // Restored before the comparisons, since a failing QCOMPARE returns at once and would leave
    // the current folder changed for later tests.
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(bench.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QCOMPARE(bench.started, startedAs.isEmpty() ? QStringList() : QStringList{startedAs});
    QCOMPARE(server.requests().size(), requests);
    if (!startedAs.isEmpty())
        QVERIFY(TempDrives::readFile(kTarget) == body); // the current folder was Documents
}

void TestDownload::plantedTarget_data()
{
    // true puts a symbolic link at TKUpdate.exe that points at another file of the user; false
    // puts a read-only TKUpdate.exe there.
    QTest::addColumn<bool>("link"); // else a read-only TKUpdate.exe
    QTest::addColumn<QString>("error");

    QTest::newRow("read-only TKUpdate.exe stays, nothing started")
            << false
            << QStringLiteral("Datei \"C:\\Users\\anna\\Documents\\TKUpdate.exe\" kann nicht "
                              "erstellt werden. Zugriff verweigert.");
    // The link itself is replaced by the new file and the file it pointed at keeps its content.
    QTest::newRow("link in its place goes, the file behind it stays") << true << QString();
}

void TestDownload::plantedTarget()
{
    QFETCH(bool, link);
    QFETCH(QString, error);

    const QByteArray body = "MZ installer";
    ScriptedHttpServer server({{reply(ok(body))}});
    Bench bench(Bench::settings(server));
    const QString hostTarget = TempDrives::host(kTarget);
    const QString profile = QStringLiteral("C:\\Users\\anna\\profile.txt");
    const QString elsewhere = TempDrives::host(profile);
    TempDrives::makeFolder(kDocuments);
    if (link) {
        TempDrives::writeFile(profile, kOldInstaller);
        // QFile::link makes hostTarget a symbolic link pointing at elsewhere.
        QVERIFY(QFile::link(elsewhere, hostTarget));
    } else {
        TempDrives::writeFile(kTarget, kOldInstaller);
        // Read permission for owner and group only, so writing over the file fails with access
        // denied.
        QVERIFY(QFile::setPermissions(hostTarget, QFile::ReadOwner | QFile::ReadGroup));
    }

    bench.form->Button7->click();

    QCOMPARE(bench.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QCOMPARE(bench.started, error.isEmpty() ? QStringList{kTarget} : QStringList());
    if (link) {
        QVERIFY(QFileInfo(elsewhere).isFile());
        QVERIFY(TempDrives::readFile(profile) == kOldInstaller);
        // The target is now a regular file, not the link with new content written through it.
        QVERIFY(!QFileInfo(hostTarget).isSymLink());
        QVERIFY(TempDrives::readFile(kTarget) == body);
    } else {
        // The read-only file keeps its old content.
        QVERIFY(TempDrives::readFile(kTarget) == kOldInstaller);
    }
    QCOMPARE(documentsContent(), QStringList{"TKUpdate.exe"});
}

void TestDownload::failedWriteLeavesTargetWhole_data()
{
    QTest::addColumn<bool>("announced");
    QTest::newRow("body of an announced length") << true;
    QTest::newRow("body until the close") << false;
}

void TestDownload::failedWriteLeavesTargetWhole()
{
    QFETCH(bool, announced);
    TempDrives drives;
    drives.map(u'C');
    TempDrives::writeFile(kTarget, kOldInstaller);
    // Three write buffers of body, so writes past the size limit must happen while the body is
    // fed.
    const QByteArray body = randomBytes(3 * InstallerBuffer::writeSize);
    QString message;
    {
        // Writes past 100,000 bytes fail, for root too, as on a full disk.
        const FileSizeLimit limit(100000);
        InstallerBuffer buffer(TempDrives::host(kTarget));
        if (announced)
            QVERIFY(buffer.reserve(body.size()));
        feed(buffer, body);
        message = save(buffer);
    }
    // A refused write shows as the stream write error at save, not as an exception from feed.
    QCOMPARE(message, QStringLiteral("Stream-Schreibfehler"));
    // The old file is whole and no partial file is left beside it.
    QVERIFY(TempDrives::readFile(kTarget) == kOldInstaller);
    QCOMPARE(documentsContent(), QStringList{QStringLiteral("TKUpdate.exe")});
}

void TestDownload::checkGetsTheDigestMadeAsTheBodyArrived_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("framing");
    QTest::addColumn<bool>("digest"); // whether the check is given one
    // Over several write buffers and reads.
    const QByteArray program = MinimalPe::signedLayout(3 * InstallerBuffer::writeSize + 100);
    QTest::newRow("announced length") << program << "length" << true;
    QTest::newRow("chunked") << program << "chunked" << true;
    QTest::newRow("until the close") << program << "close" << true;
    // A body that is not a program gets no digest, and the check has to hash the file itself.
    QTest::newRow("not a program: the check hashes the file")
            << randomBytes(50000) << "length" << false;
}

void TestDownload::checkGetsTheDigestMadeAsTheBodyArrived()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, framing);
    QFETCH(bool, digest);

    QByteArray response = ok(body);
    if (framing == u"chunked") {
        response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // 100000-byte chunks, each preceded by its size in hex: 100000 is 186a0, and the last
        // chunk holds what is left.
        for (qsizetype at = 0; at < body.size(); at += 100000) {
            const QByteArray chunk = body.mid(at, 100000);
            response += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        // The zero-size chunk and blank line end a chunked body.
        response += "0\r\n\r\n";
    } else if (framing == u"close") {
        // No length in the head, so only the server's close ends the body; closeAfter is set for
        // this row.
        response = "HTTP/1.1 200 OK\r\n\r\n" + body;
    }
    ScriptedHttpServer server({{reply(response, framing == u"close")}});
    Bench bench(Bench::settings(server));

    bench.form->Button7->click();

    QCOMPARE(bench.errors, QStringList());
    // The check still reads the whole saved file, whatever the framing.
    QVERIFY(bench.verified == QList<QByteArray>{body});
    QCOMPARE(bench.policy.imageDigest.has_value(), digest);
    if (digest) {
        QBuffer file;
        file.setData(body);
        file.open(QIODevice::ReadOnly);
        // The expected digest is computed from the complete body through PeImage, so a digest
        // built piece by piece must come out the same.
        const QByteArray expected = imageDigest(file, PeImage::read(file), EVP_sha256());
        QCOMPARE(bench.policy.imageDigest->digest.toHex(), expected.toHex());
    }
}

void TestDownload::digestStartsAnewWithANewBody()
{
    TempDrives drives;
    drives.map(u'C');
    TempDrives::makeFolder(kDocuments);
    const QByteArray program = MinimalPe::signedLayout(3 * InstallerBuffer::writeSize);
    QByteArray other = program;
    // Inverting one byte at the section offset changes what the image digest covers, so a digest
    // carried over from this body would not match.
    other[MinimalPe::sectionOffset] = char(~other[MinimalPe::sectionOffset]);

    // A response given up after some buffers, then the body of the next.
    InstallerBuffer buffer(TempDrives::host(kTarget));
    feed(buffer, other.first(2 * InstallerBuffer::writeSize + 10));
    // clear drops the abandoned body, as when a response is given up and the next one begins.
    buffer.clear();
    feed(buffer, program);
    // Saving works after a clear: the new body goes to the same target.
    QCOMPARE(save(buffer), QString());

    // The digest held by the buffer after saving must be that of program alone, proving clear
    // restarted the hashing.
    const std::optional<PrecomputedImageDigest> digest = buffer.imageDigest();
    QVERIFY(digest);
    QBuffer file;
    file.setData(program);
    file.open(QIODevice::ReadOnly);
    QCOMPARE(digest->digest.toHex(),
             imageDigest(file, PeImage::read(file), EVP_sha256()).toHex());
}

void TestDownload::bodyGoesToItsFileAsItArrives_data()
{
    QTest::addColumn<QString>("target");
    // 0 means no length is announced; reserve(0) must still return true.
    QTest::addColumn<qint64>("announced"); // 0: none
    QTest::addColumn<QString>("error");
    const qint64 size = 3 * InstallerBuffer::writeSize + 1234;
    QTest::newRow("announced length") << kTarget << size << QString();
    QTest::newRow("no length") << kTarget << qint64(0) << QString();
    // The missing folder shows only at save, when the file gets its name; writing the body itself
    // does not fail.
    QTest::newRow("missing folder")
            << QStringLiteral("C:\\gone\\TKUpdate.exe") << size
            << QStringLiteral("Datei \"C:\\gone\\TKUpdate.exe\" kann nicht erstellt werden. "
                              "Das System kann den angegebenen Pfad nicht finden");
}

void TestDownload::bodyGoesToItsFileAsItArrives()
{
    QFETCH(QString, target);
    QFETCH(qint64, announced);
    QFETCH(QString, error);
    TempDrives drives;
    drives.map(u'C');
    TempDrives::makeFolder(kDocuments);
    const QByteArray body = randomBytes(3 * InstallerBuffer::writeSize + 1234);

    InstallerBuffer buffer(TempDrives::host(target));
    QVERIFY(buffer.reserve(announced));
    feed(buffer, body.first(2 * InstallerBuffer::writeSize + 10));
    // size counts every committed byte, including those not yet written out.
    QCOMPARE(buffer.size(), 2 * InstallerBuffer::writeSize + 10);
    if (error.isEmpty()) {
        // Written as it arrives, not kept for the end; the target appears only when saved.
        QVERIFY(QFileInfo(temporaryFile()).size() >= 2 * InstallerBuffer::writeSize);
        QVERIFY(!TempDrives::exists(target));
        // No name that another program of the user could find it by and change it on its way.
        QCOMPARE(documentsContent(), QStringList());
    }
    // sliced gives everything after the first part, so the two feeds together make the whole body.
    feed(buffer, body.sliced(2 * InstallerBuffer::writeSize + 10));

    QCOMPARE(save(buffer, target), error);
    if (error.isEmpty())
        QVERIFY(TempDrives::readFile(target) == body);
    QCOMPARE(documentsContent(), error.isEmpty() ? QStringList{"TKUpdate.exe"} : QStringList());

    // A body given up half-way leaves nothing behind.
    QFile::remove(TempDrives::host(kTarget));
    InstallerBuffer abandoned(TempDrives::host(kTarget));
    feed(abandoned, body);
    // clear on a buffer never saved removes its unnamed file and leaves no name behind.
    abandoned.clear();
    QCOMPARE(documentsContent(), QStringList());
}

void TestDownload::fileCutByAnotherProgramIsAWriteError_data()
{
    // true cuts the file with two write buffers in and feeds the rest afterwards; false feeds the
    // whole body first and cuts before save.
    QTest::addColumn<bool>("moreAfterTheCut"); // body bytes still arrive after the file was cut
    QTest::newRow("cut while the body arrives") << true;
    QTest::newRow("cut before it is saved") << false;
}

void TestDownload::fileCutByAnotherProgramIsAWriteError()
{
    QFETCH(bool, moreAfterTheCut);
    TempDrives drives;
    drives.map(u'C');
    TempDrives::makeFolder(kDocuments);
    const QByteArray body = randomBytes(4 * InstallerBuffer::writeSize);

    InstallerBuffer buffer(TempDrives::host(kTarget));
    QVERIFY(buffer.reserve(body.size()));
    // With nothing after the cut, the second feed below gets an empty slice and the cut is met
    // only at save.
    const qsizetype cutAt = moreAfterTheCut ? 2 * InstallerBuffer::writeSize : body.size();
    feed(buffer, body.first(cutAt));
    const QString temporary = temporaryFile();
    QVERIFY(!temporary.isEmpty());
    // Resizing through the /proc path shrinks the file the buffer holds open to 1000 bytes, as
    // another program with that path could.
    QVERIFY(QFile::resize(temporary, 1000));
    // Further writes land past the cut end; the test expects no crash and the error to show at
    // save.
    feed(buffer, body.sliced(cutAt));

    // No crash, no file: the cut shows as the write error.
    QCOMPARE(save(buffer), QStringLiteral("Stream-Schreibfehler"));
    QCOMPARE(documentsContent(), QStringList());
}

void TestDownload::diskSpaceIsReservedAsTheBodyArrives()
{
    // The server announces 8 GiB, sends 3 MiB and stalls.
    const qint64 announced = qint64(8) << 30;
    // The head announces 8 GiB, twice the 4 GiB default maximum.
    const QByteArray head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(announced) + "\r\n\r\n";
    const QByteArray sent = head + randomBytes(3 << 20);
    // The server sends the head and 3 MiB, then waits; the "more" after the pause point only goes
    // out after release.
    ScriptedHttpServer server({{pausedReply(sent + "more", sent.size())}});
    // A bound above the announced length (the default, 4 GiB, would refuse it up front).
    Bench bench(Bench::settings(server) + QStringLiteral("MaxSize=16384\r\n"));
    qint64 written = -1;
    qint64 allocated = -1;
    // At the first processing point with at least 2 MiB in the temporary file, the size and
    // allocated space are taken once and the window is closed, which ends the download.
    bench.atAnyPoint = [&] {
        const QString temporary = temporaryFile();
        if (written < 0 && !temporary.isEmpty() && QFileInfo(temporary).size() >= (2 << 20)) {
            written = QFileInfo(temporary).size();
            allocated = allocatedBytes(temporary);
            bench.form->close();
        }
    };

    bench.form->Button7->click();
    // Releases the paused server after the click has returned, so it can finish its script.
    server.release();

    QVERIFY(written > 0);
    // What has come and one step ahead, never the announced length.
    QVERIFY2(allocated >= written, QByteArray::number(allocated));
    QVERIFY2(allocated <= written + atomicfile::StreamedReplacement::reservationStep
                                  + 2 * InstallerBuffer::writeSize,
             QByteArray::number(allocated));
    // Closing the window ends the download with no error and leaves neither target nor temporary
    // file.
    QCOMPARE(bench.errors, QStringList());
    QCOMPARE(documentsContent(), QStringList());
}

void TestDownload::startedFileIsTheCheckedFile_data()
{
    // What another program does to TKUpdate.exe between the check and the start.
    QTest::addColumn<QString>("change");
    // Only the unchanged file is started; each change is caught after the check.
    QTest::addColumn<bool>("started");
    QTest::newRow("nothing: started") << QString() << true;
    QTest::newRow("another file put in its place") << "replace" << false;
    QTest::newRow("rewritten in place, same length") << "rewrite" << false;
    QTest::newRow("a link to a copy put in its place") << "link" << false;
}

void TestDownload::startedFileIsTheCheckedFile()
{
    QFETCH(QString, change);
    QFETCH(bool, started);

    const QByteArray body = "MZ" + randomBytes(50000);
    ScriptedHttpServer server({{reply(ok(body))}});
    Bench bench(Bench::settings(server));
    const QString target = TempDrives::host(kTarget);
    const QString other = TempDrives::host(kDocuments + QStringLiteral("\\other.exe"));
    bench.atCheck = [&] {
        // Past the granularity of coarse change times, so that a rewrite shows in them too.
        QThread::msleep(20);
        if (change == u"replace") {
            TempDrives::writeFile(kDocuments + QStringLiteral("\\other.exe"), "MZ unsigned");
            // The checked file is removed and another one renamed into its place, so the path
            // names a different file.
            QVERIFY(QFile::remove(target) && QFile::rename(other, target));
        } else if (change == u"rewrite") {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // ReadWrite does not truncate, so 11 bytes are written over the start and the length
            // stays that of the 50002-byte body.
            QVERIFY(file.write("MZ unsigned") == 11);
        } else if (change == u"link") {
            QVERIFY(QFile::copy(target, other));
            // A copy with the same bytes is put behind a symbolic link at the target, so the
            // content matches but the file does not.
            QVERIFY(QFile::remove(target) && QFile::link(other, target));
        }
    };

    bench.form->Button7->click();

    // The check read the file as it was written.
    QCOMPARE(bench.verified, QList<QByteArray>{body});
    QCOMPARE(bench.started, started ? QStringList{kTarget} : QStringList());
    QCOMPARE(bench.errors, started ? QStringList()
                                   : QStringList{QStringLiteral(
                                             "Das Update wurde nicht gestartet: Die Datei wurde "
                                             "nach der Prüfung verändert.")});
}

void TestDownload::closingEndsTheWaitForASilentServer_data()
{
    // The response the server sends before it falls silent.
    QTest::addColumn<QByteArray>("response");
    // How many bytes of the response go out before the server falls silent.
    QTest::addColumn<qsizetype>("sent");
    const QByteArray body = randomBytes(3 * InstallerBuffer::writeSize);
    const QByteArray byLength = ok(body);
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               + QByteArray::number(body.size(), 16) + "\r\n" + body
                               + "\r\n0\r\n\r\n";
    // 0: not even the head arrives.
    QTest::newRow("nothing") << ok("late") << qsizetype(0);
    // Exactly the head, ending at its blank line.
    QTest::newRow("the head") << byLength << byLength.indexOf("\r\n\r\n") + 4;
    // One write buffer and 5000 bytes more, so some body is already written to the temporary file.
    QTest::newRow("the head and part of the body")
            << byLength << qsizetype(InstallerBuffer::writeSize + 5000);
    QTest::newRow("a chunked head and part of the body")
            << chunked << qsizetype(InstallerBuffer::writeSize + 5000);
}

void TestDownload::closingEndsTheWaitForASilentServer()
{
    QFETCH(QByteArray, response);
    QFETCH(qsizetype, sent);
    ScriptedHttpServer server({{pausedReply(response, sent)}});
    // The default processing interval, so the close request is seen at the pace the window
    // normally uses.
    Bench bench(Bench::settings(server), kDocuments, false, FormServices().processingInterval);
    TempDrives::writeFile(kTarget, kOldInstaller);
    QElapsedTimer sinceClick;
    // 200 ms after the click, the next processing point closes the window, which must end the wait
    // for the silent server.
    bench.atAnyPoint = [&] {
        if (sinceClick.elapsed() >= 200)
            bench.form->close();
    };

    sinceClick.start();
    bench.form->Button7->click();
    // Release only after the click has returned, so the server sends nothing more during the test.
    server.release();

    // The client's own limit is far off: the close request ended the wait.
    QVERIFY2(sinceClick.elapsed() < 1200, QByteArray::number(sinceClick.elapsed()));
    QVERIFY(!bench.form->isVisible());
    QCOMPARE(bench.errors, QStringList());
    // No TKUpdate.exe (the old one went before the fetch) and no temporary file.
    QCOMPARE(documentsContent(), QStringList());
    QVERIFY(bench.verified.isEmpty());
    QVERIFY(bench.started.isEmpty());
}

void TestDownload::secondDownloadUsesTheKeptConnection()
{
    const QByteArray update = randomBytes(50000);
    const QByteArray graphics = randomBytes(20000);
    // One connection with two replies, one per click.
    ScriptedHttpServer server({{reply(ok(update)), reply(ok(graphics))}});
    Bench bench(Bench::settings(server));

    bench.form->Button7->click();
    // The first click's file is in place before the second click replaces it.
    QVERIFY(TempDrives::readFile(kTarget) == update);
    bench.form->Button8->click();

    QCOMPARE(bench.errors, QStringList());
    QVERIFY(TempDrives::readFile(kTarget) == graphics);
    // Both downloads are started, each under the same target path.
    QCOMPARE(bench.started, (QStringList{kTarget, kTarget}));
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].bytes, expectedRequest(kUpdatePath, server.hostAndPort()));
    QCOMPARE(requests[1].bytes, expectedRequest(kServicePackPath, server.hostAndPort()));
    // Connection 0 is the first accepted connection, so the second request reused it.
    QCOMPARE(requests[1].connection, 0);
}

void TestDownload::clicksDuringDownloadAreRefused()
{
    const QByteArray body = randomBytes(200000);
    // The first reply is stepped so the window is still downloading at its first progress report;
    // the second reply serves the click after the download.
    ScriptedHttpServer server({{steppedReply(ok(body)), reply(ok("second"))}});
    Bench bench(Bench::settings(server));
    int points = 0;
    bench.atProgress = [&] {
        // Only at the first report: both buttons are clicked during the download and then the
        // server is released.
        if (points++ == 0) {
            bench.form->Button7->click();
            bench.form->Button8->click();
            server.release();
        }
    };

    bench.form->Button7->click();

    // Refused clicks show no error.
    QCOMPARE(bench.errors, QStringList());
    QVERIFY(TempDrives::readFile(kTarget) == body);
    QCOMPARE(bench.started, QStringList{kTarget});
    // One request means the clicks during the download fetched nothing.
    QCOMPARE(server.requests().size(), 1);
    // More than one report shows the download went on after the refused clicks.
    QVERIFY(points > 1);
    // Once the download has ended the buttons work again, on the same connection.
    bench.form->Button8->click();
    // After the download a click works again, over the same connection 0.
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests()[1].connection, 0);
}

void TestDownload::progressIsPaintedAtItsPace_data()
{
    QTest::addColumn<int>("paceMs");
    QTest::newRow("every report") << 0;
    // 4 ms with the clock below, which moves by one per progress text, means about every fourth
    // text is painted.
    QTest::newRow("every fourth report") << 4;
    // An hour never passes on that clock, so at most one text is painted.
    QTest::newRow("an hour") << 3600 * 1000;
}

void TestDownload::progressIsPaintedAtItsPace()
{
    QFETCH(int, paceMs);
    // 2 MiB, which ends with the text for 2048 KB.
    const QByteArray body = randomBytes(2 << 20);
    ScriptedHttpServer server({{reply(ok(body))}});
    // The pace's clock moves on by a millisecond with each progress text and stands still
    // otherwise, so that what is painted does not depend on how busy the machine is.
    qint64 now = 0;
    Bench bench(Bench::settings(server), kDocuments, false, std::chrono::milliseconds(paceMs),
                [&now] { return now; });
    // The clock moves on by one with every status text, so the pace is counted in texts, not in
    // real time.
    QObject::connect(bench.form->StatusBar1, &QStatusBar::messageChanged, [&now] { ++now; });
    int painted = 0; // processing points that had a new progress text to show
    bench.atProgress = [&] { ++painted; };

    bench.form->Button7->click();

    QCOMPARE(bench.errors, QStringList());
    // Every block still sets its text.
    const qsizetype reports = bench.statuses.count() - 2; // then "Update geladen", "gespeichert"
    // At least one report per block of the HTTP client, since each block sets a text even if it is
    // not painted.
    QVERIFY2(reports >= body.size() / HttpClient::blockSize, QByteArray::number(reports));
    QCOMPARE(bench.statuses[reports - 1], QStringLiteral("Laden ... 2048 KB"));
    // The first processing point may be a wait for the server, taken before any text is there;
    // after it, a text is painted whenever the pace has passed since the last processing.
    const QByteArray counts = QByteArray::number(painted) + " of " + QByteArray::number(reports);
    if (paceMs == 0)
        QCOMPARE(painted, reports);
    else if (paceMs == 4)
        QVERIFY2(painted >= reports / 4 && painted <= (reports + 3) / 4, counts);
    else
        QVERIFY2(painted <= 1, counts);
}

// A signed installer that the real check accepts, with its publisher and trusted root.
struct SignedInstaller
{
    // The installer as the server sends it.
    QByteArray bytes;
    // The trusted roots in PEM form, written where the TrustedRoots entry points.
    QByteArray roots;
    // The publisher name the installer is signed by, read from a fixture so the settings match the
    // signature.
    QString publisher;
};

SignedInstaller signedInstaller()
{
    // Fixtures read from the source tree, so the test does not depend on the build folder.
    const QString fixtures = QStringLiteral(QT_TESTCASE_SOURCEDIR "/fixtures/signed-programs/");
    QFile program(fixtures + "timestamped-pe32plus.exe");
    QFile roots(fixtures + "roots.pem");
    QFile publisher(fixtures + "publisher.txt");
    if (!program.open(QIODevice::ReadOnly) || !roots.open(QIODevice::ReadOnly)
        || !publisher.open(QIODevice::ReadOnly))
        return {};
    return {program.readAll(), roots.readAll(), QString::fromUtf8(publisher.readAll().trimmed())};
}

void TestDownload::cutOffDownloadIsNeverStarted_data()
{
    // -2 is a further code: only the head is sent, then the server stalls before the close.
    QTest::addColumn<int>("cut");     // bytes of the response sent before the server closes; -1: all
    QTest::addColumn<int>("stallMs"); // silence before the close
    QTest::addColumn<bool>("chunked");
    QTest::newRow("whole response: started") << -1 << 0 << false;
    QTest::newRow("stall after the head, then close") << -2 << 300 << false;
    QTest::newRow("chunked stall after the head, then close") << -2 << 300 << true;
    QTest::newRow("cut in the status line") << 20 << 0 << false;
    QTest::newRow("cut in the headers") << 40 << 0 << false;
    // Fixed seed: the same random cut points on every run.
    QRandomGenerator random(7);
    for (int i = 0; i < 24; ++i) {
        // Every third row, i = 2, 5, ..., 23, is chunked: 8 of the 24.
        const bool chunked = i % 3 == 2;
        // Cuts below 3700 bytes fall in the head or the early body of the response.
        const int cut = int(random.bounded(3700));
        QTest::addRow("%s cut at %d", chunked ? "chunked" : "length", cut) << cut << 0 << chunked;
    }
}

void TestDownload::cutOffDownloadIsNeverStarted()
{
    QFETCH(int, cut);
    QFETCH(int, stallMs);
    QFETCH(bool, chunked);

    const SignedInstaller installer = signedInstaller();
    QVERIFY(!installer.bytes.isEmpty());
    const QByteArray head =
            chunked ? QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                    : "HTTP/1.1 200 OK\r\nContent-Length: "
                              + QByteArray::number(installer.bytes.size()) + "\r\n\r\n";
    const QByteArray body = chunked ? QByteArray::number(installer.bytes.size(), 16) + "\r\n"
                                              + installer.bytes + "\r\n0\r\n\r\n"
                                    : installer.bytes;
    const QByteArray response = head + body;
    // A random cut is capped at one byte short of the whole response, so it never sends all of it
    // and the row always expects no start.
    const qsizetype sent = cut == -1   ? response.size()
                           : cut == -2 ? head.size()
                                       : qMin<qsizetype>(cut, response.size() - 1);
    // The reply sends only the first sent bytes, waits stallMs and then closes the connection.
    ScriptedHttpServer server({{{response.first(sent), -1, true, stallMs}}});
    Bench bench(QStringLiteral("Host=%1\r\nPublisher=%2\r\nTrustedRoots=C:\\Prog\\roots.pem\r\n")
                        .arg(server.hostAndPort(), installer.publisher),
                kDocuments, true);
    // The roots file is written where the TrustedRoots entry points, so the complete installer
    // passes the real check.
    TempDrives::writeFile(QStringLiteral("C:\\Prog\\roots.pem"), installer.roots);

    bench.form->Button7->click();

    if (cut == -1) {
        QCOMPARE(bench.errors, QStringList());
        QCOMPARE(bench.started, QStringList{kTarget});
    } else {
        QCOMPARE(bench.started, QStringList());
        // Exactly one error, whether the download reports the cut or the check refuses the file.
        QCOMPARE(bench.errors.size(), 1); // a clear error or a refused check
        // Longer than one character, so an error of a bare full stop counts as empty.
        QVERIFY2(bench.errors[0].size() > 1, "an empty error");
        qInfo("%s", qPrintable(bench.errors[0]));
    }
}

void TestDownload::closingEndsTheDownload()
{
    const QByteArray body = randomBytes(200000);
    ScriptedHttpServer server({{steppedReply(ok(body))}});
    Bench bench(Bench::settings(server));
    TempDrives::writeFile(kTarget, kOldInstaller);
    // Closing at the first progress report, then releasing the server, must end the download
    // there.
    bench.atProgress = [&] {
        bench.form->close();
        server.release();
    };

    bench.form->Button7->click();

    QVERIFY(!bench.form->isVisible());
    QCOMPARE(bench.errors, QStringList());
    // The old installer was removed before the fetch and nothing was saved or left behind.
    QCOMPARE(documentsContent(), QStringList());
    QVERIFY(bench.verified.isEmpty());
    QVERIFY(bench.started.isEmpty());
    // Only the first progress text appears; the rest of the body is not read.
    QCOMPARE(bench.statuses, QStringList{QStringLiteral("Laden ... 0 KB")});
}

void TestDownload::unsignedFileIsNotStarted()
{
    const QByteArray body = "MZ" + randomBytes(5000);
    ScriptedHttpServer server({{reply(ok(body))}});
    // The real check refuses this unsigned body.
    Bench bench(Bench::settings(server), kDocuments, /*realVerifier=*/true);

    bench.form->Button7->click();

    QCOMPARE(bench.errors.size(), 1);
    QVERIFY(!bench.errors[0].isEmpty());
    // The refused file stays saved as downloaded; it is only not started.
    QVERIFY(TempDrives::readFile(kTarget) == body);
    QVERIFY(bench.started.isEmpty());
    // The last status is the saved text, so the refusal comes after saving.
    QCOMPARE(bench.statuses.last(), QStringLiteral("Update gespeichert"));
}

void TestDownload::defaultTrustedRoots()
{
    TempDrives drives;
    drives.map(u'C');
    // The section name is lowercase here, so the test also expects sections to be found regardless
    // of case.
    TempDrives::writeFile(QStringLiteral("C:\\x.ini"), "[download]\r\nHost=dl.example.com\r\n");
    const installerdownload::DownloadSettings settings =
            installerdownload::readSettings(IniFile(QStringLiteral("C:\\x.ini")));
    QCOMPARE(settings.host, QStringLiteral("dl.example.com"));
    // SHA-1 is not allowed unless AllowSha1 is given.
    QVERIFY(!settings.allowSha1);
    // With no TrustedRoots entry the settings fall back to this path to a certificate bundle.
    QCOMPARE(settings.trustedRoots, QStringLiteral("Z:\\etc\\ssl\\certs\\ca-certificates.crt"));
}

QTEST_MAIN(TestDownload)
#include "tst_download.moc"
