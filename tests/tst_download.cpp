#include "AppError.h"
#include "HostFileSystem.h"
#include "HttpTestHelpers.h"
#include "IniFile.h"
#include "InstallerBuffer.h"
#include "InstallerDownload.h"
#include "RXUpdaterMain.h"
#include "ScriptedHttpServer.h"
#include "FileSizeLimit.h"
#include "TempDrives.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QTest>

#include <cstring>


namespace {

const QString kDocuments = QStringLiteral("C:\\Users\\anna\\Documents");
const QString kTarget = QStringLiteral("C:\\Users\\anna\\Documents\\TKUpdate.exe");
const QString kPublisher = QStringLiteral("Talvek Software GmbH");
const QString kRefusal = QStringLiteral("Die Datei ist nicht von Talvek Software GmbH signiert");
const QByteArray kUpdatePath = "/DIVidiruv/setup.exe";
const QByteArray kServicePackPath = "/DIVidiruv/TK7RXServicePackSetup.exe";
const QByteArray kOldInstaller = "the installer of last time";

// What the Documents folder holds, hidden files included.
QStringList documentsContent()
{
    return QDir(TempDrives::host(kDocuments))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// A reply that sends its head with up to 1,000 body bytes, then waits for the first progress
// report, so that the reports are the same on every run.
ScriptedHttpServer::Reply steppedReply(const QByteArray &bytes, bool closeAfter = false)
{
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n") + 4;
    return {bytes, qMin(bytes.size(), headEnd + 1000), closeAfter};
}

// The window with a settings file on drive C:, the Documents folder, and recorders for the error
// display, the status line, the signature check and the shell start.
class Bench
{
public:
    explicit Bench(const QString &downloadSection, QString documents = kDocuments,
                   bool realVerifier = false)
    {
        m_drives.map(u'C');
        TempDrives::makeFolder(kDocuments);
        TempDrives::writeFile(QStringLiteral("C:\\Prog\\TKBackupqrn.ini"),
                              "[Copy]\r\nfile=D:\\Update\\talvek.accde||\r\n[Download]\r\n"
                                      + downloadSection.toUtf8());
        FormServices services;
        services.programFile = QStringLiteral("C:\\Prog\\RXUpdater.exe");
        services.showError = [this](QWidget *, const QString &, const QString &text) {
            errors.append(text);
        };
        services.processEvents = [this] {
            if (atProgress)
                atProgress();
        };
        services.documentsFolder = [documents] { return documents; };
        if (!realVerifier) {
            services.verifySignature = [this](const QString &hostFile, const SignaturePolicy &p) {
                verified.append(hostFile);
                policy = p;
                if (!refuseWith.isEmpty())
                    throw AppError(refuseWith);
            };
        }
        services.startFile = [this](const QString &windowsPath) { started.append(windowsPath); };
        form = std::make_unique<TForm6>(std::move(services));
        QObject::connect(form->StatusBar1, &QStatusBar::messageChanged,
                         [this](const QString &text) { statuses.append(text); });
        form->show();
    }

    static QString settings(const ScriptedHttpServer &server)
    {
        return QStringLiteral("Host=%1\r\nPublisher=%2\r\n").arg(server.hostAndPort(), kPublisher);
    }

    std::unique_ptr<TForm6> form;
    QStringList errors;
    QStringList statuses;
    QStringList verified;
    QStringList started;
    SignaturePolicy policy;
    QString refuseWith;
    std::function<void()> atProgress;

private:
    TempDrives m_drives;
};

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT
private slots:
    void buttonSequence_data();
    void buttonSequence();
    void settingsErrors_data();
    void settingsErrors();
    void target_data();
    void target();
    void bodyOfAnnouncedLengthGoesStraightToItsFile_data();
    void bodyOfAnnouncedLengthGoesStraightToItsFile();
    void failedWriteLeavesTargetWhole_data();
    void failedWriteLeavesTargetWhole();
    void secondDownloadUsesTheKeptConnection();
    void clicksDuringDownloadAreRefused();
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

    const qint64 block = 32 * 1024;
    const QByteArray body = randomBytes(1000 + 3 * block + 500);
    const QStringList loaded{QStringLiteral("Laden ... 0 KB"), QStringLiteral("Laden ... 32 KB"),
                             QStringLiteral("Laden ... 64 KB"), QStringLiteral("Laden ... 96 KB"),
                             QStringLiteral("Laden ... 97 KB"), QStringLiteral("Update geladen"),
                             QStringLiteral("Update gespeichert")};
    QTest::newRow("Button7 starts the verified update")
            << false << ok(body) << false << false << body << loaded << QString();
    QTest::newRow("Button8 starts the verified service pack")
            << true << ok(body) << false << false << body << loaded << QString();
    QTest::newRow("refused signature: saved, not started")
            << false << ok(body) << false << true << body << loaded << kRefusal + u'.';
    QTest::newRow("404")
            << false << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
            << false << false << QByteArray() << QStringList{QStringLiteral("Laden ... 0 KB")}
            << QStringLiteral("HTTP/1.1 404 Not Found.");
    QTest::newRow("301 not followed")
            << false
            << QByteArray("HTTP/1.1 301 Moved Permanently\r\nLocation: /DIVidiruv/new.exe\r\n"
                          "Content-Length: 0\r\n\r\n")
            << false << false << QByteArray() << QStringList()
            << QStringLiteral("HTTP/1.1 301 Moved Permanently.");
    const QByteArray part = body.first(1000 + block + 7000);
    QTest::newRow("announced length cut short: saved, refused, not started")
            << false << "HTTP/1.1 200 OK\r\nContent-Length: 500000\r\n\r\n" + part << true << true
            << part
            << QStringList{QStringLiteral("Laden ... 0 KB"), QStringLiteral("Laden ... 32 KB"),
                           QStringLiteral("Laden ... 39 KB"), QStringLiteral("Update geladen"),
                           QStringLiteral("Update gespeichert")}
            << kRefusal + u'.';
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

    ScriptedHttpServer server({{steppedReply(response, closeAfter)}});
    Bench bench(Bench::settings(server)
                + QStringLiteral("TrustedRoots=C:\\Prog\\roots.pem\r\nAllowSha1=1\r\n"));
    bench.atProgress = [&] { server.release(); };
    if (refuse)
        bench.refuseWith = kRefusal;
    TempDrives::writeFile(kTarget, kOldInstaller);

    (button8 ? bench.form->Button8 : bench.form->Button7)->click();

    QCOMPARE(bench.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QCOMPARE(bench.statuses, statuses);
    QCOMPARE(TempDrives::exists(kTarget), !saved.isNull());
    if (!saved.isNull())
        QVERIFY(TempDrives::readFile(kTarget) == saved);
    // No temporary file is left beside the target, whatever the outcome.
    QCOMPARE(documentsContent(), saved.isNull() ? QStringList() : QStringList{"TKUpdate.exe"});
    // Only a saved file is checked, and only a file that passed the check is started.
    QCOMPARE(bench.verified,
             saved.isNull() ? QStringList() : QStringList{TempDrives::host(kTarget)});
    QCOMPARE(bench.started, error.isEmpty() ? QStringList{kTarget} : QStringList());
    if (!bench.verified.isEmpty()) {
        QCOMPARE(bench.policy.publisher, kPublisher);
        QCOMPARE(bench.policy.trustedRootsFile, TempDrives::host(QStringLiteral("C:\\Prog\\roots.pem")));
        QVERIFY(bench.policy.allowSha1);
        QVERIFY(!bench.policy.now.has_value());
    }

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].bytes,
             expectedRequest(button8 ? kServicePackPath : kUpdatePath, server.hostAndPort()));
}

void TestDownload::settingsErrors_data()
{
    QTest::addColumn<QString>("section"); // %1: the server's host and port
    QTest::addColumn<QString>("error");

    QTest::newRow("no Host") << QStringLiteral("Publisher=Talvek Software GmbH\r\n")
                             << QStringLiteral("Der Eintrag \"Host\" im Abschnitt \"Download\" "
                                               "der Einstellungsdatei fehlt.");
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
    QTest::newRow("Host with a bad port")
            << QStringLiteral("Host=127.0.0.1:http\r\nPublisher=Talvek Software GmbH\r\n")
            << QStringLiteral("Der Eintrag \"Host\" im Abschnitt \"Download\" der "
                              "Einstellungsdatei ist ungültig: 127.0.0.1:http.");
}

void TestDownload::settingsErrors()
{
    QFETCH(QString, section);
    QFETCH(QString, error);

    ScriptedHttpServer server({});
    const QString hostAndPort = server.hostAndPort();
    Bench bench(section.contains(u'%') ? section.arg(hostAndPort) : section);
    TempDrives::writeFile(kTarget, kOldInstaller);

    bench.form->Button7->click();

    QCOMPARE(bench.errors,
             QStringList{error.contains(u'%') ? error.arg(hostAndPort) : error});
    // Nothing fetched, deleted or started.
    QCOMPARE(server.connectionsAccepted(), 0);
    QVERIFY(TempDrives::readFile(kTarget) == kOldInstaller);
    QVERIFY(bench.started.isEmpty());
}

void TestDownload::target_data()
{
    QTest::addColumn<QString>("documents");
    QTest::addColumn<bool>("folderAtTarget"); // a folder named TKUpdate.exe is in the way
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("startedAs");
    QTest::addColumn<int>("requests");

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
    QTest::newRow("characters no path may hold")
            << QStringLiteral("C:\\Users\\an|na") << false
            << QStringLiteral("Ungültige Zeichen im Pfad.") << QString() << 0;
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
    ScriptedHttpServer server(requests > 0 ? Script{{reply(ok(body))}} : Script{});
    Bench bench(Bench::settings(server), documents);
    if (folderAtTarget)
        TempDrives::makeFolder(kTarget);
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(TempDrives::host(kDocuments)));

    bench.form->Button7->click();

    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(bench.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QCOMPARE(bench.started, startedAs.isEmpty() ? QStringList() : QStringList{startedAs});
    QCOMPARE(server.requests().size(), requests);
    if (!startedAs.isEmpty())
        QVERIFY(TempDrives::readFile(kTarget) == body); // the current folder was Documents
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
    const QByteArray body = randomBytes(100000);
    QString message;
    {
        // Writes past 10,000 bytes fail, for root too; the reservation of an announced length
        // fails with them, and the body is kept in memory until the write fails.
        const FileSizeLimit limit(10000);
        InstallerBuffer buffer(TempDrives::host(kTarget));
        if (announced)
            QVERIFY(buffer.reserve(body.size()));
        QVERIFY(!buffer.inFile());
        std::memcpy(buffer.room(body.size()), body.constData(), size_t(body.size()));
        buffer.commit(body.size());
        try {
            installerdownload::saveInstaller(kTarget, buffer);
        } catch (const AppError &e) {
            message = e.message();
        }
    }
    QCOMPARE(message, QStringLiteral("Stream-Schreibfehler"));
    // The old file is whole and no partial file is left beside it.
    QVERIFY(TempDrives::readFile(kTarget) == kOldInstaller);
    QCOMPARE(documentsContent(), QStringList{QStringLiteral("TKUpdate.exe")});
}

void TestDownload::bodyOfAnnouncedLengthGoesStraightToItsFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("inFile");
    QTest::addColumn<bool>("saved");
    QTest::newRow("Documents folder") << kTarget << true << true;
    QTest::newRow("missing folder: kept in memory") << "C:\\gone\\TKUpdate.exe" << false << false;
}

void TestDownload::bodyOfAnnouncedLengthGoesStraightToItsFile()
{
    QFETCH(QString, target);
    QFETCH(bool, inFile);
    QFETCH(bool, saved);
    TempDrives drives;
    drives.map(u'C');
    TempDrives::makeFolder(kDocuments);
    const QByteArray body = randomBytes(70000);

    InstallerBuffer buffer(TempDrives::host(target));
    QVERIFY(buffer.reserve(body.size()));
    QCOMPARE(buffer.inFile(), inFile);
    std::memcpy(buffer.room(60000), body.constData(), 60000);
    buffer.commit(60000);
    if (inFile)
        QVERIFY2(!buffer.room(10001), "room past the reserved file");
    std::memcpy(buffer.room(10000), body.constData() + 60000, 10000);
    buffer.commit(10000);
    QCOMPARE(buffer.size(), body.size());
    QVERIFY(!TempDrives::exists(target)); // the target appears only when it is saved

    try {
        installerdownload::saveInstaller(target, buffer);
        QVERIFY(saved);
        QVERIFY(TempDrives::readFile(target) == body);
    } catch (const AppError &error) {
        QVERIFY2(!saved, qPrintable(error.message()));
        QCOMPARE(error.message(), "Datei \"" + target + "\" kann nicht erstellt werden. "
                                      "Das System kann den angegebenen Pfad nicht finden");
    }
    QCOMPARE(documentsContent(), saved ? QStringList{"TKUpdate.exe"} : QStringList());

    // A body given up half-way leaves nothing behind.
    InstallerBuffer abandoned(TempDrives::host(kTarget));
    QVERIFY(abandoned.reserve(body.size()));
    abandoned.commit(100);
    abandoned.clear();
    QCOMPARE(documentsContent(), saved ? QStringList{"TKUpdate.exe"} : QStringList());
}

void TestDownload::secondDownloadUsesTheKeptConnection()
{
    const QByteArray update = randomBytes(50000);
    const QByteArray graphics = randomBytes(20000);
    ScriptedHttpServer server({{reply(ok(update)), reply(ok(graphics))}});
    Bench bench(Bench::settings(server));

    bench.form->Button7->click();
    QVERIFY(TempDrives::readFile(kTarget) == update);
    bench.form->Button8->click();

    QCOMPARE(bench.errors, QStringList());
    QVERIFY(TempDrives::readFile(kTarget) == graphics);
    QCOMPARE(bench.started, (QStringList{kTarget, kTarget}));
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].bytes, expectedRequest(kUpdatePath, server.hostAndPort()));
    QCOMPARE(requests[1].bytes, expectedRequest(kServicePackPath, server.hostAndPort()));
    QCOMPARE(requests[1].connection, 0);
}

void TestDownload::clicksDuringDownloadAreRefused()
{
    const QByteArray body = randomBytes(200000);
    ScriptedHttpServer server({{steppedReply(ok(body)), reply(ok("second"))}});
    Bench bench(Bench::settings(server));
    int points = 0;
    bench.atProgress = [&] {
        if (points++ == 0) {
            bench.form->Button7->click();
            bench.form->Button8->click();
            server.release();
        }
    };

    bench.form->Button7->click();

    QCOMPARE(bench.errors, QStringList());
    QVERIFY(TempDrives::readFile(kTarget) == body);
    QCOMPARE(bench.started, QStringList{kTarget});
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(points > 1);
    // Once the download has ended the buttons work again, on the same connection.
    bench.form->Button8->click();
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests()[1].connection, 0);
}

// A signed installer that the real check accepts, with its publisher and trusted root.
struct SignedInstaller
{
    QByteArray bytes;
    QByteArray roots;
    QString publisher;
};

SignedInstaller signedInstaller()
{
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
        const bool chunked = i % 3 == 2;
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
    const qsizetype sent = cut == -1   ? response.size()
                           : cut == -2 ? head.size()
                                       : qMin<qsizetype>(cut, response.size() - 1);
    ScriptedHttpServer server({{{response.first(sent), -1, true, stallMs}}});
    Bench bench(QStringLiteral("Host=%1\r\nPublisher=%2\r\nTrustedRoots=C:\\Prog\\roots.pem\r\n")
                        .arg(server.hostAndPort(), installer.publisher),
                kDocuments, true);
    TempDrives::writeFile(QStringLiteral("C:\\Prog\\roots.pem"), installer.roots);

    bench.form->Button7->click();

    if (cut == -1) {
        QCOMPARE(bench.errors, QStringList());
        QCOMPARE(bench.started, QStringList{kTarget});
    } else {
        QCOMPARE(bench.started, QStringList());
        QCOMPARE(bench.errors.size(), 1); // a clear error or a refused check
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
    bench.atProgress = [&] {
        bench.form->close();
        server.release();
    };

    bench.form->Button7->click();

    QVERIFY(!bench.form->isVisible());
    QCOMPARE(bench.errors, QStringList());
    QCOMPARE(documentsContent(), QStringList());
    QVERIFY(bench.verified.isEmpty());
    QVERIFY(bench.started.isEmpty());
    QCOMPARE(bench.statuses, QStringList{QStringLiteral("Laden ... 0 KB")});
}

void TestDownload::unsignedFileIsNotStarted()
{
    const QByteArray body = "MZ" + randomBytes(5000);
    ScriptedHttpServer server({{reply(ok(body))}});
    Bench bench(Bench::settings(server), kDocuments, /*realVerifier=*/true);

    bench.form->Button7->click();

    QCOMPARE(bench.errors.size(), 1);
    QVERIFY(!bench.errors[0].isEmpty());
    QVERIFY(TempDrives::readFile(kTarget) == body);
    QVERIFY(bench.started.isEmpty());
    QCOMPARE(bench.statuses.last(), QStringLiteral("Update gespeichert"));
}

void TestDownload::defaultTrustedRoots()
{
    TempDrives drives;
    drives.map(u'C');
    TempDrives::writeFile(QStringLiteral("C:\\x.ini"), "[download]\r\nHost=dl.example.com\r\n");
    const installerdownload::DownloadSettings settings =
            installerdownload::readSettings(IniFile(QStringLiteral("C:\\x.ini")));
    QCOMPARE(settings.host, QStringLiteral("dl.example.com"));
    QVERIFY(!settings.allowSha1);
    QCOMPARE(settings.trustedRoots, QStringLiteral("Z:\\etc\\ssl\\certs\\ca-certificates.crt"));
}

QTEST_MAIN(TestDownload)
#include "tst_download.moc"
