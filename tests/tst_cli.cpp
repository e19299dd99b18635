/*
 * Tests the command-line program end to end by starting its built binary (RX_CLI_PROGRAM) as a
 * child process inside a Sandbox, a fresh temporary folder with its own settings file, home,
 * Documents folder and an xdg-open script that appends every argument it gets to a file named
 * opened. Sandbox::run() sets up the child's environment, waits for it, rejects control characters
 * in either stream and, through takeDates(), checks and strips the dated first and last lines of
 * standard error, so each test compares only the program's own messages. Expected texts use %T for
 * the sandbox in Windows form and %H for it on the host, filled in by expand() and
 * expandArguments(). Download cases get their responses from a ScriptedHttpServer, permission
 * cases run the program as user 65534 through setpriv, and the signal cases outside Windows start
 * the child with startIn() and stop it partway through.
 */
#include "HostFileSystem.h"
#include "HttpTestHelpers.h"
#include "IniFile.h"
#include "ScriptedHttpServer.h"
#include "SettingsRead.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

// rxupdater-cli as its users run it: the real program in a child process, on temporary folders,
// with the scripted HTTP server, without a display.

namespace {

// QT_TESTCASE_SOURCEDIR names the test sources' folder, so the fixtures are read where they lie
// and need not be copied.
const QString kFixtures = QStringLiteral(QT_TESTCASE_SOURCEDIR "/fixtures/signed-programs/");
// The headings that list prints before its two lists, compared with a colon appended.
const QString kUsers = QStringLiteral("User TALVEK 7 Verzeichnisse");
const QString kCopyList = QStringLiteral("zu kopierende Dateien");

QString fixture(const QString &name)
{
    return kFixtures + name;
}

// A missing file reads as empty, so a comparison with expected content fails instead of stopping
// the test.
QByteArray readAll(const QString &hostPath)
{
    QFile file(hostPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &hostPath, const QByteArray &bytes)
{
    // Parent folders are made first; a failing QVERIFY2 ends only this helper, and the caller's
    // later comparisons then fail.
    QDir().mkpath(QFileInfo(hostPath).absolutePath());
    QFile file(hostPath);
    QVERIFY2(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(),
             qPrintable(hostPath));
}

QString publisher()
{
    // Trimmed, so a line break at the end of the fixture text does not become part of the
    // publisher's name.
    return QString::fromUtf8(readAll(fixture(QStringLiteral("publisher.txt"))).trimmed());
}

// A settings file's download section for the fixtures' installer from server.
QByteArray downloadSettings(const ScriptedHttpServer &server)
{
    // The roots file is given in the program's Windows form through hostfs::fromHost, as are all
    // paths the program reads from settings.
    return QStringLiteral("[Download]\r\nHost=%1\r\nPublisher=%2\r\nTrustedRoots=%3\r\n")
            .arg(server.hostAndPort(), publisher(), hostfs::fromHost(fixture(QStringLiteral("roots.pem"))))
            .toUtf8();
}

// Control characters other than the line break: a log must not hold any.
bool hasControlCharacters(const QString &text)
{
    // Only the line break is allowed, so a carriage return counts as a control character: progress
    // drawn with carriage returns must not reach a log.
    for (const QChar c : text) {
        if ((c.unicode() < 0x20 && c != u'\n') || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

QStringList lines(const QString &text)
{
    // A final line break leaves one empty last element, which is dropped: "a\nb\n" gives {"a",
    // "b"}, and empty text gives an empty list.
    QStringList result = text.split(u'\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

struct Result
{
    // -1 stands for a crash or a run that was killed for not ending.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs that only print help or the version carry no dates.
bool undated(const QStringList &arguments)
{
    // Only arguments before "--" count as options; after it even "--help" is an operand, as the
    // row "help after -- is an operand" expects.
    const qsizetype end = arguments.indexOf(QStringLiteral("--"));
    const QStringList options = arguments.mid(0, end < 0 ? arguments.size() : end);
    // Covers --help, -h and --version anywhere before "--", help as the first word, and help right
    // after the --settings= option that run() prepends.
    return options.contains(QStringLiteral("--help")) || options.contains(QStringLiteral("-h"))
           || options.contains(QStringLiteral("--version"))
           || (!options.isEmpty() && options.constFirst() == u"help")
           || (options.size() > 1 && options[0].startsWith(QStringLiteral("--settings="))
               && options[1] == u"help");
}

// Output that is no terminal (a log) begins and ends with the date, time and offset of the run,
// the end with the exit code: checked, then taken from standard error.
bool takeDates(Result &result)
{
    // The first line: "Beginn", an ISO date and time with Z or a ±hh:mm offset, then the program's
    // name and optionally its arguments.
    static const QRegularExpression begin(
            QStringLiteral("^Beginn \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d): rxupdater-cli( .*)?$"));
    static const QRegularExpression end(
            QStringLiteral("^Ende \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d): Rückgabewert (\\d+)$"));
    QStringList errors = lines(result.err);
    if (errors.size() < 2 || !begin.match(errors.constFirst()).hasMatch())
        return false;
    // captured(2) is the exit code, because group 1 is the offset; it must equal the exit code the
    // process really returned.
    const QRegularExpressionMatch ended = end.match(errors.constLast());
    if (!ended.hasMatch() || ended.captured(2).toInt() != result.exitCode)
        return false;
    // Drops the first and last lines; a run that printed only those two leaves err empty rather
    // than a lone line break.
    errors = errors.mid(1, errors.size() - 2);
    // The final line break is put back, so err keeps the shape in which the program wrote it.
    result.err = errors.isEmpty() ? QString() : errors.join(u'\n') + u'\n';
    return true;
}

// A temporary folder for one test: the settings file, the lists' folders, a home with its
// Documents folder, and an xdg-open that records what it is asked to open.
class Sandbox
{
public:
    Sandbox()
    {
        QVERIFY(m_dir.isValid());
        QDir().mkpath(host(QStringLiteral("home/Documents")));
        QDir().mkpath(host(QStringLiteral("bin")));
        const QString opener = host(QStringLiteral("bin/xdg-open"));
        // The script appends "$1" as one line to the file opened; the sandbox path sits in single
        // quotes inside the script.
        writeAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + host(QStringLiteral("opened")).toUtf8()
                                 + "'\n");
        // Executable by owner, group and others, so the script runs whichever user the program
        // runs as.
        QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                              | QFile::ExeGroup | QFile::ExeOther);
#ifdef Q_OS_WIN
        // The user's Documents folder is shared by every case: each starts without a download.
        QFile::remove(installer());
#endif
    }

    // A path inside the sandbox on this host, and in the program's Windows form.
    QString host(const QString &relative) const { return m_dir.filePath(relative); }
    // The Windows form that the program prints and stores, made by hostfs::fromHost from the host
    // path.
    QString windows(const QString &relative) const { return hostfs::fromHost(host(relative)); }
    // At the sandbox root; commandLine and other tests check that runs which should not create it
    // leave it absent.
    QString settingsFile() const { return host(QStringLiteral("TKBackupqrn.ini")); }
    // Where a download lands: the Documents folder below the sandbox's home; on Windows the
    // user's own Documents folder, which the system names whatever the environment says.
    QString installer() const
    {
#ifdef Q_OS_WIN
        // On Windows the download lands outside the sandbox, which is why the constructor deletes
        // a leftover installer there.
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
               + QStringLiteral("/TKUpdate.exe");
#else
        return host(QStringLiteral("home/Documents/TKUpdate.exe"));
#endif
    }

    void writeSettings(const QByteArray &content) const { writeAll(settingsFile(), content); }

    // Variables set for the program's runs besides the sandbox's own.
    QProcessEnvironment environment;

    // The stored value of a list key, read as the window would.
    QString stored(const QString &section, const QString &key) const
    {
        // Read through the same IniFile class the program uses, given the path in Windows form.
        return IniFile(hostfs::fromHost(settingsFile())).readString(section, key);
    }

    // What xdg-open was asked to open.
    QStringList opened() const
    {
        // Empty when xdg-open was never called: readAll gives empty bytes and lines() turns those
        // into an empty list.
        return lines(QString::fromUtf8(readAll(host(QStringLiteral("opened")))));
    }

    // Runs the program with the settings file of the sandbox (unless the arguments bring their
    // own), from the sandbox as its current folder. No display: a program that needed one
    // would abort on the xcb platform without DISPLAY.
    Result run(QStringList arguments, bool withSettings = true, const QString &program = {}) const
    {
        // Prepended, so it comes before the command like the other global options; withSettings is
        // false for tests that name their own file or test the search for one.
        if (withSettings)
            arguments.prepend(QStringLiteral("--settings=") + settingsFile());
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without DISPLAY or WAYLAND_DISPLAY and with xcb forced, a program that tried to open a
        // window would abort rather than show one.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // HOME and XDG_CONFIG_HOME point into the sandbox, so the per-user settings file and the
        // Documents folder are the sandbox's own.
        environment.insert(QStringLiteral("HOME"), host(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), host(QStringLiteral("home/.config")));
        // The sandbox's bin comes first on PATH, so xdg-open resolves to the recording script.
        environment.insert(QStringLiteral("PATH"), host(QStringLiteral("bin")) + u':'
                                                           + environment.value(QStringLiteral("PATH")));
        // A value inherited from the test runner would change which settings file the program
        // reads; it is removed before the test's own variables go in, so a test can still set it.
        environment.remove(QStringLiteral("RXUPDATER_SETTINGS"));
        // The test's variables are inserted last and override any set above.
        for (const QString &name : this->environment.keys())
            environment.insert(name, this->environment.value(name));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_dir.path());
        // An empty program means the built binary; settingsFileBesideTheProgram passes a copy of
        // it and runAsNobody passes setpriv.
        process.setProgram(program.isEmpty() ? QStringLiteral(RX_CLI_PROGRAM) : program);
        process.setArguments(arguments);
        process.start();
        process.closeWriteChannel(); // it must never wait for input
        // Bounded at 120 s; on timeout the child is killed and reaped before an empty Result is
        // returned.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            QTest::qFail("rxupdater-cli did not end", __FILE__, __LINE__);
            return {};
        }
        // A crash gives -1 in place of the exit code.
        Result result{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
        if (hasControlCharacters(result.out) || hasControlCharacters(result.err))
            QTest::qFail("control characters in output that is no terminal", __FILE__, __LINE__);
        // A run whose standard error starts with "Beginn " is checked even for help or the
        // version; every other run must be dated.
        const bool dated = result.err.startsWith(QStringLiteral("Beginn "));
        // For a dated help run the dated lines are still checked and stripped, because dated is
        // true.
        if ((dated || !undated(arguments)) && !takeDates(result))
            QTest::qFail(qPrintable(QStringLiteral("no date at the start and end of the run:\n")
                                    + result.err), __FILE__, __LINE__);
        return result;
    }

    // The same as an unprivileged user (root's permission bits refuse nothing), for whom the
    // sandbox is opened up.
    Result runAsNobody(const QStringList &arguments) const
    {
        // Owner read, write and search plus read and search for others, so user 65534 reaches the
        // files inside but cannot create any in the sandbox folder.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ReadOther | QFile::ExeOther);
        // setpriv switches to uid and gid 65534 with no supplementary groups and then starts the
        // program; --settings comes after the program path here, because run() would put it in
        // front of setpriv's own options.
        const QStringList asNobody{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                   QStringLiteral("--clear-groups"), QStringLiteral(RX_CLI_PROGRAM),
                                   QStringLiteral("--settings=") + settingsFile()};
        // withSettings is false because asNobody already names the settings file.
        return run(asNobody + arguments,
                   false, QStringLiteral("setpriv"));
    }

private:
    QTemporaryDir m_dir;
};

// "%T" in expected texts stands for the sandbox in Windows form.
QString expand(QString text, const Sandbox &sandbox)
{
    // An empty relative path gives the sandbox root in Windows form.
    return text.replace(QStringLiteral("%T"), sandbox.windows(QString()));
}

QStringList expand(QStringList texts, const Sandbox &sandbox)
{
    for (QString &text : texts)
        text = expand(text, sandbox);
    return texts;
}

QStringList expandArguments(QStringList arguments, const Sandbox &sandbox)
{
    // "%H" stands for the sandbox on this host.
    for (QString &argument : arguments)
        argument = expand(argument, sandbox).replace(QStringLiteral("%H"), sandbox.host(QString()));
    return arguments;
}

// Why a child cannot run as another user here; empty when it can. (A skip in a helper would end
// only the helper: the test skips itself.)
QString noOtherUser()
{
#ifdef Q_OS_WIN
    return QStringLiteral("a child as another user is started with setpriv, which Windows does not have");
#else
    // Switching a child to another user with setpriv needs root.
    return ::geteuid() != 0 ? QStringLiteral("needs root to run a child as another user") : QString();
#endif
}

} // namespace

// Each private slot is one test; a slot named X_data supplies the rows that X runs through QFETCH.
class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void settingsFileMustBeReadable_data();
    void settingsFileMustBeReadable();
    void settingsFileBesideTheProgram();
    void listShowsBothLists();
    void listCommands_data();
    void listCommands();
    void refusedWriteKeepsTheFile();
    void copy_data();
    void copy();
    void copyChangedOnly();
    void copyProgressOnATerminal();
    void downloadWithoutStart();
    void downloadStartsTheCheckedInstaller();
    void downloadRefused_data();
    void downloadRefused();
    void verify_data();
    void verify();
    void settingsLocation_data();
    void settingsLocation();
    void dryRunNamesThePairsOnly();
    void bigFileProgressInALog();
    void documentsFolder_data();
    void documentsFolder();
#ifndef Q_OS_WIN
    // Stop requests are POSIX signals here; Windows delivers console control events instead.
    void interruptedCopy_data();
    void interruptedCopy();
    void interruptedDownload_data();
    void interruptedDownload();
#endif
};

void TestCli::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine"); // of standard output for 0, of standard error else
    QTest::addColumn<QString>("hint");      // for 2: the one line after the error

    // The full usage line, expected as the first line of every help variant.
    const QString usage = QStringLiteral("Aufruf: rxupdater-cli [--settings DATEI] [--quiet] BEFEHL [ARGUMENT] [OPTIONEN]");
    // The hint for errors where no known command is given: the usage plus a pointer to --help.
    const QString anyHint = usage + QStringLiteral(" (alle Befehle mit „rxupdater-cli --help“)");
    // The one-line hint that follows an error in a copy command line.
    const QString copyHint = QStringLiteral("Aufruf: rxupdater-cli [--settings DATEI] [--quiet] copy "
                                            "[--keep-going] [--dry-run] [--changed-only] (mehr mit „rxupdater-cli help copy“)");
    QTest::newRow("help") << QStringList{"--help"} << 0 << usage << "";
    QTest::newRow("help after a command") << QStringList{"copy", "-h"} << 0 << usage << "";
    QTest::newRow("help command") << QStringList{"help"} << 0 << usage << "";
    QTest::newRow("help for one command")
            << QStringList{"help", "verify"} << 0
            << "Aufruf: rxupdater-cli [--settings DATEI] [--quiet] verify DATEI [--publisher NAME] "
               "[--roots PEM] [--allow-sha1]"
            << "";
    // RX_VERSION comes from the build, so the line follows the version being built.
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << QStringLiteral("rxupdater-cli " RX_VERSION) << "";
    // Exit code 2 marks a wrong command line throughout these rows, against 0 for help and the
    // version.
    QTest::newRow("nothing") << QStringList{} << 2 << "Kein Befehl angegeben" << anyHint;
    QTest::newRow("unknown command") << QStringList{"sync"} << 2 << "Unbekannter Befehl „sync“"
                                     << anyHint;
    QTest::newRow("help for an unknown command") << QStringList{"help", "sync"} << 2
                                                 << "Unbekannter Befehl „sync“" << anyHint;
    QTest::newRow("unknown option") << QStringList{"list", "--all"} << 2
                                    << "Unbekannte Option „--all“"
                                    << "Aufruf: rxupdater-cli [--settings DATEI] [--quiet] list "
                                       "(mehr mit „rxupdater-cli help list“)";
    QTest::newRow("flag with a value") << QStringList{"copy", "--keep-going=1"} << 2
                                       << "Unbekannte Option „--keep-going=1“" << copyHint;
    QTest::newRow("option of another command") << QStringList{"copy", "--no-start"} << 2
                                               << "Die Option „--no-start“ gilt nicht für „copy“"
                                               << copyHint;
    QTest::newRow("--dry-run is for copy only")
            << QStringList{"list", "--dry-run"} << 2 << "Die Option „--dry-run“ gilt nicht für „list“"
            << "Aufruf: rxupdater-cli [--settings DATEI] [--quiet] list "
               "(mehr mit „rxupdater-cli help list“)";
    QTest::newRow("option twice") << QStringList{"copy", "--keep-going", "--keep-going"} << 2
                                  << "Die Option „--keep-going“ ist mehrfach angegeben" << copyHint;
    QTest::newRow("option without its value") << QStringList{"list", "--settings"} << 2
                                              << "Die Option „--settings“ verlangt einen Wert"
                                              << "Aufruf: rxupdater-cli [--settings DATEI] [--quiet] list "
                                                 "(mehr mit „rxupdater-cli help list“)";
    QTest::newRow("operand missing") << QStringList{"add-user"} << 2
                                     << "Zu „add-user“ fehlt VERZEICHNIS"
                                     << "Aufruf: rxupdater-cli [--settings DATEI] [--quiet] add-user "
                                        "VERZEICHNIS (mehr mit „rxupdater-cli help add-user“)";
    QTest::newRow("empty operand") << QStringList{"remove-entry", ""} << 2
                                   << "Zu „remove-entry“ fehlt PFAD"
                                   << "Aufruf: rxupdater-cli [--settings DATEI] [--quiet] remove-entry "
                                      "PFAD (mehr mit „rxupdater-cli help remove-entry“)";
    QTest::newRow("operand too many") << QStringList{"add-file", "a", "b"} << 2
                                      << "Überzähliges Argument „b“ für „add-file“"
                                      << "Aufruf: rxupdater-cli [--settings DATEI] [--quiet] add-file "
                                         "DATEI (mehr mit „rxupdater-cli help add-file“)";
    QTest::newRow("operand for a command without") << QStringList{"list", "x"} << 2
                                                   << "Überzähliges Argument „x“ für „list“"
                                                   << "Aufruf: rxupdater-cli [--settings DATEI] [--quiet] list "
                                                      "(mehr mit „rxupdater-cli help list“)";
    QTest::newRow("unknown download") << QStringList{"download", "nightly"} << 2
                                      << "„download“ lädt „update“ oder „graphics“, nicht „nightly“"
                                      << "Aufruf: rxupdater-cli [--settings DATEI] [--quiet] download "
                                         "update|graphics [--no-start] (mehr mit „rxupdater-cli help download“)";
    QTest::newRow("help after -- is an operand") << QStringList{"list", "--", "--help"} << 2
                                                 << "Überzähliges Argument „--help“ für „list“"
                                                 << "Aufruf: rxupdater-cli [--settings DATEI] [--quiet] list "
                                                    "(mehr mit „rxupdater-cli help list“)";
}

void TestCli::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);
    QFETCH(QString, hint);
    Sandbox sandbox;

    // Run without a settings file: none of these rows needs one, and the check at the end makes
    // sure none is made.
    const Result result = sandbox.run(arguments, false);

    QCOMPARE(result.exitCode, exitCode);
    // For help the text goes to standard output; for errors, to standard error.
    const QStringList shown = lines(exitCode == 0 ? result.out : result.err);
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.constFirst(), firstLine);
    if (exitCode == 2) {
        // The error and one line of how to call, not the whole usage.
        QVERIFY(result.out.isEmpty());
        // Exactly two lines: the error and its hint.
        QCOMPARE(shown, (QStringList{firstLine, hint}));
    } else if (firstLine.startsWith(QStringLiteral("Aufruf"))) {
        // Every help names the exit codes.
        QVERIFY2(result.out.contains(QStringLiteral("4 Signatur abgelehnt")), qPrintable(result.out));
    }
    // No row creates the settings file, not even a help text or a refused command line.
    QVERIFY(!QFile::exists(sandbox.settingsFile()));
}

void TestCli::settingsFileMustBeReadable_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("settings"); // "missing", "folder", "unreadable" or "oversized"
    QTest::addColumn<QString>("error");

    // %T and the slashes are turned into the Windows form in the test, after the sandbox exists.
    const QString missing = QStringLiteral("Die Einstellungsdatei %T/TKBackupqrn.ini wurde nicht gefunden.");
    const QString unreadable = QStringLiteral("Die Einstellungsdatei %T/TKBackupqrn.ini kann nicht gelesen werden.");
    QTest::newRow("list, missing") << QStringList{"list"} << "missing" << missing;
    QTest::newRow("copy, missing") << QStringList{"copy"} << "missing" << missing;
    QTest::newRow("add-user, missing: not created") << QStringList{"add-user", "%H/anna"}
                                                    << "missing" << missing;
    QTest::newRow("list, a folder") << QStringList{"list"} << "folder" << unreadable;
    QTest::newRow("copy, no right to read") << QStringList{"copy"} << "unreadable" << unreadable;
    // Past the settings module's bound its reads give nothing: no empty run reported as done.
    QTest::newRow("copy, over 64 MiB") << QStringList{"copy"} << "oversized" << unreadable;
    QTest::newRow("list, over 64 MiB") << QStringList{"list"} << "oversized" << unreadable;
}

void TestCli::settingsFileMustBeReadable()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, settings);
    QFETCH(QString, error);
    Sandbox sandbox;
    // expand puts in the sandbox's Windows form and every '/' becomes '\', so "%T/TKBackupqrn.ini"
    // ends as the sandbox path followed by "\TKBackupqrn.ini".
    error = expand(error, sandbox).replace(u'/', u'\\');
    // A folder under the settings file's name: the file exists but cannot be read as one.
    if (settings == u"folder")
        QDir().mkpath(sandbox.settingsFile());
    // Read and write for the owner only, so user 65534 cannot read the file, while root still
    // could; hence these rows go through runAsNobody.
    if (settings == u"unreadable") {
        // The test skips itself here, because a skip inside noOtherUser would end only that
        // helper.
        if (const QString why = noOtherUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        sandbox.writeSettings("[Copy]\r\nfile=Z:\\x.txt||\r\n");
        QFile::setPermissions(sandbox.settingsFile(), QFile::ReadOwner | QFile::WriteOwner);
    }
    if (settings == u"oversized") {
        sandbox.writeSettings("[UPath]\r\npath=C:\\Prog\\anna\\||\r\n");
        QFile file(sandbox.settingsFile());
        // One byte past the bound; resize leaves the file sparse.
        QVERIFY(file.resize(settingsfile::kMostBytes + 1)); // sparse: no disk space taken
    }

    // The unreadable rows carry no %H, so their arguments go through unexpanded.
    const Result result = settings == u"unreadable"
                                  ? sandbox.runAsNobody(arguments)
                                  : sandbox.run(expandArguments(arguments, sandbox));

    QCOMPARE(result.exitCode, 1);
    QCOMPARE(lines(result.err), QStringList{error});
    QCOMPARE(result.out, QString());
    // Even add-user must not create a missing settings file.
    if (settings == u"missing")
        QVERIFY(!QFile::exists(sandbox.settingsFile()));
}

void TestCli::settingsFileBesideTheProgram()
{
    Sandbox sandbox;
    // The binary is copied into a folder of its own next to a settings file and run without
    // --settings; the expected listing is that file's content.
    const QString program = sandbox.host(QStringLiteral("prog/rxupdater-cli"));
    QDir().mkpath(sandbox.host(QStringLiteral("prog")));
    QVERIFY(QFile::copy(QStringLiteral(RX_CLI_PROGRAM), program));
    writeAll(sandbox.host(QStringLiteral("prog/TKBackupqrn.ini")),
             "[UPath]\r\npath=C:\\Prog\\anna\\||\r\n");

    const Result result = sandbox.run({QStringLiteral("list")}, false, program);

    QCOMPARE(result.exitCode, 0);
    // The copy list's heading appears even with no entries below it.
    QCOMPARE(lines(result.out), (QStringList{kUsers + u':', "  C:\\Prog\\anna\\", kCopyList + u':'}));
}

void TestCli::listShowsBothLists()
{
    Sandbox sandbox;
    // Read from "UPath", with an entry that a hand edit gave a tab.
    sandbox.writeSettings("[UPath]\r\npath=C:\\Prog\\anna\\||C:\\Prog\\ben\\\r\n"
                          "[Copy]\r\nfile=D:\\Update\\Forms\\||D:\\Update\\bad\tname.txt||\r\n");

    const Result result = sandbox.run({QStringLiteral("list")});

    QCOMPARE(result.exitCode, 0);
    // Entries are indented by two spaces, folders keep their final backslash, and the tab from the
    // hand edit is shown as U+FFFD, so the output holds no control character.
    QCOMPARE(lines(result.out),
             (QStringList{kUsers + u':', "  C:\\Prog\\anna\\", "  C:\\Prog\\ben\\", kCopyList + u':',
                          "  D:\\Update\\Forms\\", "  D:\\Update\\bad\uFFFDname.txt"}));
    QCOMPARE(result.err, QString());
}

void TestCli::listCommands_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QList<QStringList>>("commands"); // run in order; the last one is checked
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");  // the last command's line on standard output or error
    QTest::addColumn<QString>("path");    // the stored user folders afterwards
    QTest::addColumn<QString>("file");    // the stored copy list afterwards

    // Both lists, each entry followed by "||", plus a Download section, so the rows can check that
    // unrelated entries survive.
    const QByteArray lists = "[Download]\r\nHost=example.net\r\n[UPath]\r\npath=C:\\a\\||\r\n"
                             "[Copy]\r\nfile=D:\\Forms\\||D:\\x.txt||\r\n";
    // The host path %H/anna is stored in Windows form with a final backslash, after the existing
    // entry.
    QTest::newRow("add-user, host folder")
            << lists << QList<QStringList>{{"add-user", "%H/anna"}} << 0
            << "Hinzugefügt zu „User TALVEK 7 Verzeichnisse“: %T\\anna\\"
            << "C:\\a\\||%T\\anna\\||" << "D:\\Forms\\||D:\\x.txt||";
    // "/" becomes "\" and "." and ".." are resolved: C:/Prog/./x/../anna is stored as
    // C:\Prog\anna\.
    QTest::newRow("add-user, Windows form with /, relative parts")
            << lists << QList<QStringList>{{"add-user", "C:/Prog/./x/../anna"}} << 0
            << "Hinzugefügt zu „User TALVEK 7 Verzeichnisse“: C:\\Prog\\anna\\"
            << "C:\\a\\||C:\\Prog\\anna\\||" << "D:\\Forms\\||D:\\x.txt||";
    // Only [Copy] exists, so add-user creates the user section while the copy list stays empty.
    QTest::newRow("add-user into a new section")
            << QByteArray("[Copy]\r\nfile=\r\n") << QList<QStringList>{{"add-user", "C:\\a\\"}} << 0
            << "Hinzugefügt zu „User TALVEK 7 Verzeichnisse“: C:\\a\\" << "C:\\a\\||" << "";
    // Adding a folder that is already listed appends a second equal entry and is not refused.
    QTest::newRow("add-user twice: two entries")
            << lists << QList<QStringList>{{"add-user", "C:\\a"}} << 0
            << "Hinzugefügt zu „User TALVEK 7 Verzeichnisse“: C:\\a\\" << "C:\\a\\||C:\\a\\||"
            << "D:\\Forms\\||D:\\x.txt||";
    QTest::newRow("add-folder, relative host path")
            << lists << QList<QStringList>{{"add-folder", "update/Forms"}} << 0
            << "Hinzugefügt zu „zu kopierende Dateien“: %T\\update\\Forms\\" << "C:\\a\\||"
            << "D:\\Forms\\||D:\\x.txt||%T\\update\\Forms\\||";
    QTest::newRow("add-file, relative host path")
            << lists << QList<QStringList>{{"add-file", "update/talvek.accde"}} << 0
            << "Hinzugefügt zu „zu kopierende Dateien“: %T\\update\\talvek.accde" << "C:\\a\\||"
            << "D:\\Forms\\||D:\\x.txt||%T\\update\\talvek.accde||";
    QTest::newRow("add-file, then remove-entry")
            << lists
            << QList<QStringList>{{"add-file", "Z:\\u\\f.txt"}, {"remove-entry", "/u/f.txt"}} << 0
            << "Entfernt aus „zu kopierende Dateien“: Z:\\u\\f.txt" << "C:\\a\\||"
            << "D:\\Forms\\||D:\\x.txt||";
    // Written as [Upath] and read back as UPath, so the check relies on section names matching
    // regardless of case; only the first of two equal entries is removed.
    QTest::newRow("remove-user, the first equal one")
            << QByteArray("[Upath]\r\npath=C:\\a\\||C:\\b\\||C:\\a\\||\r\n")
            << QList<QStringList>{{"remove-user", "C:\\a"}} << 0
            << "Entfernt aus „User TALVEK 7 Verzeichnisse“: C:\\a\\" << "C:\\b\\||C:\\a\\||" << "";
    QTest::newRow("remove-user, stored without final backslash")
            << QByteArray("[Upath]\r\npath=C:\\b\\||C:\\a||\r\n")
            << QList<QStringList>{{"remove-user", "C:\\a"}} << 0
            << "Entfernt aus „User TALVEK 7 Verzeichnisse“: C:\\a" << "C:\\b\\||" << "";
    // Removing the only entry leaves an empty value, without any "||".
    QTest::newRow("remove-user, the last one: empty value")
            << lists << QList<QStringList>{{"remove-user", "C:\\a\\"}} << 0
            << "Entfernt aus „User TALVEK 7 Verzeichnisse“: C:\\a\\" << "" << "D:\\Forms\\||D:\\x.txt||";
    QTest::newRow("remove-entry, a folder named without backslash")
            << lists << QList<QStringList>{{"remove-entry", "D:\\Forms"}} << 0
            << "Entfernt aus „zu kopierende Dateien“: D:\\Forms\\" << "C:\\a\\||" << "D:\\x.txt||";
    // An entry not in the list: exit code 1, and both lists stay as they were.
    QTest::newRow("remove-entry, not in the list")
            << lists << QList<QStringList>{{"remove-entry", "D:\\y.txt"}} << 1
            << "Die Liste „zu kopierende Dateien“ enthält „D:\\y.txt“ nicht." << "C:\\a\\||"
            << "D:\\Forms\\||D:\\x.txt||";
    QTest::newRow("remove-user, not in the list")
            << lists << QList<QStringList>{{"remove-user", "C:\\b"}} << 1
            << "Die Liste „User TALVEK 7 Verzeichnisse“ enthält „C:\\b\\“ nicht." << "C:\\a\\||"
            << "D:\\Forms\\||D:\\x.txt||";
    // "||" separates entries, so a path holding it cannot be stored; the message names the path in
    // Windows form.
    QTest::newRow("add-file, a path with ||")
            << lists << QList<QStringList>{{"add-file", "%H/a||b.txt"}} << 1
            << "Der Pfad \"%T\\a||b.txt\" kann nicht gespeichert werden, weil er mit \"|\" beginnt "
               "oder endet oder \"||\" oder einen Zeilenumbruch enthält."
            << "C:\\a\\||" << "D:\\Forms\\||D:\\x.txt||";
    QTest::newRow("add-file, a path ending with |")
            << lists << QList<QStringList>{{"add-file", "D:\\x|"}} << 1
            << "Der Pfad \"D:\\x|\" kann nicht gespeichert werden, weil er mit \"|\" beginnt "
               "oder endet oder \"||\" oder einen Zeilenumbruch enthält."
            << "C:\\a\\||" << "D:\\Forms\\||D:\\x.txt||";
    // Bytes that are no UTF-8 reach the program as U+FFFD, which would name another file.
    QTest::newRow("add-file, a name that is no text")
            << lists << QList<QStringList>{{"add-file", "D:\\caf\uFFFD.accde"}} << 1
            << "Der Pfad \"D:\\caf\uFFFD.accde\" kann nicht gespeichert werden, weil er einen "
               "Namen enthält, der im Zeichensatz des Systems nicht gültig ist."
            << "C:\\a\\||" << "D:\\Forms\\||D:\\x.txt||";
}

// Runs each row's commands in turn; only the last command's result is checked.
void TestCli::listCommands()
{
    QFETCH(QByteArray, settings);
    QFETCH(QList<QStringList>, commands);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, path);
    QFETCH(QString, file);
    Sandbox sandbox;
    sandbox.writeSettings(settings);

    Result result;
    for (const QStringList &command : commands)
        result = sandbox.run(expandArguments(command, sandbox));

    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(lines(exitCode == 0 ? result.out : result.err), QStringList{expand(output, sandbox)});
    // Both lists are checked after every row, so refused commands must leave them unchanged.
    QCOMPARE(sandbox.stored(QStringLiteral("UPath"), QStringLiteral("path")), expand(path, sandbox));
    QCOMPARE(sandbox.stored(QStringLiteral("Copy"), QStringLiteral("file")), expand(file, sandbox));
}

void TestCli::refusedWriteKeepsTheFile()
{
    if (const QString why = noOtherUser(); !why.isEmpty())
        QSKIP(qPrintable(why));
    Sandbox sandbox;
    const QByteArray settings = "[Upath]\r\npath=C:\\a\\||\r\n";
    // The file keeps its default permissions, and runAsNobody leaves the sandbox folder without
    // write permission for others.
    sandbox.writeSettings(settings);

    const Result result = sandbox.runAsNobody({QStringLiteral("add-user"), QStringLiteral("C:\\b")});

    QCOMPARE(result.exitCode, 1);
    QCOMPARE(lines(result.err), QStringList{expand(QStringLiteral("In %T\\TKBackupqrn.ini kann "
                                                                 "nicht geschrieben werden."),
                                                  sandbox)});
    // The settings file must be byte for byte what it was before.
    QCOMPARE(readAll(sandbox.settingsFile()), settings);
}

void TestCli::copy_data()
{
    QTest::addColumn<QStringList>("users");   // folders in the sandbox
    QTest::addColumn<QStringList>("entries"); // paths in the sandbox, folders ending with "/"
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out"); // "%T": the sandbox; the summary's time is "#"
    QTest::addColumn<QStringList>("err");
    QTest::addColumn<QStringList>("copied"); // files in the user folders afterwards

    const QStringList users{"anna", "ben"};
    const QString missing = QStringLiteral("Die angegebene Datei wurde nicht gefunden.");
    const QStringList keepGoing{"--keep-going"};
    // The sources made in copy() are Forms/a.txt (3 bytes), Forms/sub/b.txt (5) and talvek.accde
    // (7), so each user gets 3 files of 15 bytes: 6 files and 30 bytes in all.
    QTest::newRow("folder and file into two user folders")
            << users << QStringList{"update/Forms/", "update/talvek.accde"} << QStringList{} << 0
            << QStringList{"%T\\update\\Forms\\ -> %T\\anna\\Forms\\",
                           "%T\\update\\talvek.accde -> %T\\anna\\talvek.accde",
                           "%T\\update\\Forms\\ -> %T\\ben\\Forms\\",
                           "%T\\update\\talvek.accde -> %T\\ben\\talvek.accde",
                           "Fertig: 2 User-Verzeichnisse, 2 Einträge, 6 Dateien mit 30 Bytes "
                           "kopiert in # s, 0 Fehler"}
            << QStringList{}
            << QStringList{"anna/Forms/a.txt", "anna/Forms/sub/b.txt", "anna/talvek.accde",
                           "ben/Forms/a.txt", "ben/Forms/sub/b.txt", "ben/talvek.accde"};
    // The first pair fails and nothing after it is tried: exit code 1 and 0 files.
    QTest::newRow("a failing pair stops the run")
            << users << QStringList{"update/missing.txt", "update/talvek.accde"} << QStringList{} << 1
            << QStringList{"%T\\update\\missing.txt -> %T\\anna\\missing.txt",
                           "Abgebrochen: 2 User-Verzeichnisse, 2 Einträge, 0 Dateien mit 0 Bytes "
                           "kopiert in # s, 1 Fehler"}
            << QStringList{"%T\\update\\missing.txt -> %T\\anna\\missing.txt: " + missing}
            << QStringList{};
    // All four pairs are tried; the two copies of talvek.accde make 2 files of 14 bytes, exit code
    // 3 marks failures, and the failures are repeated, indented, under a closing list.
    QTest::newRow("--keep-going: every pair, every failure listed")
            << users << QStringList{"update/missing.txt", "update/talvek.accde"} << keepGoing << 3
            << QStringList{"%T\\update\\missing.txt -> %T\\anna\\missing.txt",
                           "%T\\update\\talvek.accde -> %T\\anna\\talvek.accde",
                           "%T\\update\\missing.txt -> %T\\ben\\missing.txt",
                           "%T\\update\\talvek.accde -> %T\\ben\\talvek.accde",
                           "Fertig: 2 User-Verzeichnisse, 2 Einträge, 2 Dateien mit 14 Bytes "
                           "kopiert in # s, 2 Fehler"}
            << QStringList{"%T\\update\\missing.txt -> %T\\anna\\missing.txt: " + missing,
                           "%T\\update\\missing.txt -> %T\\ben\\missing.txt: " + missing, "Nicht kopiert:",
                           "  %T\\update\\missing.txt -> %T\\anna\\missing.txt: " + missing,
                           "  %T\\update\\missing.txt -> %T\\ben\\missing.txt: " + missing}
            << QStringList{"anna/talvek.accde", "ben/talvek.accde"};
    // Counts of one take the singular words in the summary.
    QTest::newRow("--keep-going without failures")
            << QStringList{"anna"} << QStringList{"update/talvek.accde"} << keepGoing << 0
            << QStringList{"%T\\update\\talvek.accde -> %T\\anna\\talvek.accde",
                           "Fertig: 1 User-Verzeichnis, 1 Eintrag, 1 Datei mit 7 Bytes kopiert in "
                           "# s, 0 Fehler"}
            << QStringList{} << QStringList{"anna/talvek.accde"};
    // Without --keep-going too: a tree's failures end no run.
    QTest::newRow("a folder copy that passes over a file")
            << QStringList{"anna"} << QStringList{"update/Forms/"} << QStringList{} << 3
            << QStringList{"%T\\update\\Forms\\ -> %T\\anna\\Forms\\",
                           "Fertig: 1 User-Verzeichnis, 1 Eintrag, 1 Datei mit 5 Bytes kopiert in "
                           "# s, 1 Fehler"}
            << QStringList{"#", "Nicht kopiert:", "#"}
            << QStringList{"anna/Forms/sub/b.txt"};
    // Empty lists are a finished run with zero counts and exit code 0.
    QTest::newRow("empty lists")
            << QStringList{} << QStringList{} << QStringList{} << 0
            << QStringList{"Fertig: 0 User-Verzeichnisse, 0 Einträge, 0 Dateien mit 0 Bytes "
                           "kopiert in # s, 0 Fehler"}
            << QStringList{} << QStringList{};
    // --quiet removes the per-pair lines from standard output but keeps the summary and all of
    // standard error.
    QTest::newRow("--quiet: the summary and the failures only")
            << users << QStringList{"update/missing.txt", "update/talvek.accde"}
            << QStringList{"--keep-going", "--quiet"} << 3
            << QStringList{"Fertig: 2 User-Verzeichnisse, 2 Einträge, 2 Dateien mit 14 Bytes "
                           "kopiert in # s, 2 Fehler"}
            << QStringList{"%T\\update\\missing.txt -> %T\\anna\\missing.txt: " + missing,
                           "%T\\update\\missing.txt -> %T\\ben\\missing.txt: " + missing, "Nicht kopiert:",
                           "  %T\\update\\missing.txt -> %T\\anna\\missing.txt: " + missing,
                           "  %T\\update\\missing.txt -> %T\\ben\\missing.txt: " + missing}
            << QStringList{"anna/talvek.accde", "ben/talvek.accde"};
}

void TestCli::copy()
{
    QFETCH(QStringList, users);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QStringList, copied);
    Sandbox sandbox;
    // These sizes make up the byte counts in the expected summaries.
    writeAll(sandbox.host(QStringLiteral("update/Forms/a.txt")), "abc");
    writeAll(sandbox.host(QStringLiteral("update/Forms/sub/b.txt")), "bcdef");
    writeAll(sandbox.host(QStringLiteral("update/talvek.accde")), "talvek!");
    QStringList userFolders;
    for (const QString &user : users) {
        QDir().mkpath(sandbox.host(user));
        // User folders are stored with a final backslash, as the program expects for folders.
        userFolders.append(sandbox.windows(user) + u'\\');
    }
    // What is there is replaced.
    writeAll(sandbox.host(QStringLiteral("anna/talvek.accde")), "the old one");
    QStringList listed;
    for (const QString &entry : entries)
        listed.append(sandbox.windows(entry)); // a folder keeps its final delimiter
    // Recognised by its data tag, because this row needs setup that the columns cannot express.
    const bool passOver = QTest::currentDataTag() == QLatin1String("a folder copy that passes over a file");
    if (passOver) {
        // The target of one file is a folder: that file cannot be copied.
        QDir().mkpath(sandbox.host(QStringLiteral("anna/Forms/a.txt")));
        writeAll(sandbox.host(QStringLiteral("anna/Forms/a.txt/keep")), "kept");
    }
    // Each list is joined with "||" and closed by a final "||" unless it is empty: users anna and
    // ben give "…\anna\||…\ben\||".
    sandbox.writeSettings(("[Upath]\r\npath=" + userFolders.join(QStringLiteral("||"))
                           + (userFolders.isEmpty() ? "" : "||") + "\r\n[Copy]\r\nfile="
                           + listed.join(QStringLiteral("||")) + (listed.isEmpty() ? "" : "||")
                           + "\r\n")
                                  .toUtf8());

    const Result result = sandbox.run(QStringList{QStringLiteral("copy")} + options);

    QCOMPARE(result.exitCode, exitCode);
    QStringList shownOut = lines(result.out);
    QVERIFY(!shownOut.isEmpty());
    // The time is the one figure that differs from run to run.
    static const QRegularExpression time(QStringLiteral(" in \\d+,\\d s, "));
    // The summary must contain a time with a decimal comma, such as " in 0,1 s, ", which is then
    // replaced by "#".
    QVERIFY2(time.match(shownOut.last()).hasMatch(), qPrintable(shownOut.last()));
    shownOut.last().replace(time, QStringLiteral(" in # s, "));
    QCOMPARE(shownOut, expand(out, sandbox));
    QStringList shownErr = lines(result.err);
    if (passOver) {
        // The folder copy names what it passed over and the system's reason; the wording of that
        // reason is the file operations' own.
        // Both the line at the failure and the list name the pair; the list names every file
        // passed over below it.
        QCOMPARE(shownErr.size(), 4);
        // The prefix that the failure line must start with: the source folder, " -> ", the target
        // folder and ": ".
        const QString pair = sandbox.windows(QStringLiteral("update/Forms")) + QStringLiteral("\\ -> ")
                             + sandbox.windows(QStringLiteral("anna/Forms")) + QStringLiteral("\\: ");
        QVERIFY2(shownErr[0].startsWith(pair), qPrintable(shownErr[0]));
        // The reason after the prefix must name the file a.txt that was passed over.
        QVERIFY2(shownErr[0].mid(pair.size()).contains(sandbox.windows(QStringLiteral("update/Forms/a.txt"))),
                 qPrintable(shownErr[0]));
        // The closing list repeats the failure line, indented by two spaces.
        QCOMPARE(shownErr[2], QStringLiteral("  ") + shownErr[0]);
        // The fourth line names the passed-over file, indented by four, with the system's reason:
        // the last ": "-separated part of the first line, minus its final character.
        QCOMPARE(shownErr[3], QStringLiteral("    ") + sandbox.windows(QStringLiteral("update/Forms/a.txt"))
                                      + QStringLiteral(": ") + shownErr[0].section(QStringLiteral(": "), -1).chopped(1));
        // The varying lines become "#" and the per-file line is dropped, so the rest compares with
        // {"#", "Nicht kopiert:", "#"}.
        shownErr[0] = shownErr[2] = QStringLiteral("#");
        shownErr.removeLast();
    }
    QCOMPARE(shownErr, expand(err, sandbox));

    // Files in the user folders that hold what their source holds.
    QStringList found;
    // Only files equal to their source under update/ count, so the old anna/talvek.accde and the
    // file kept below the blocking folder are not listed.
    for (const QString &user : users) {
        const QDir folder(sandbox.host(user));
        QDirIterator it(folder.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = folder.relativeFilePath(it.next());
            if (readAll(folder.filePath(file)) == readAll(sandbox.host(QStringLiteral("update/") + file)))
                found.append(user + u'/' + file);
        }
    }
    // Sorted to match the alphabetical order of the expected lists.
    found.sort();
    QCOMPARE(found, copied);
    // When the pair for anna's talvek.accde was not copied, the file already there must be left
    // untouched.
    if (!copied.contains(QStringLiteral("anna/talvek.accde")))
        QCOMPARE(readAll(sandbox.host(QStringLiteral("anna/talvek.accde"))), QByteArray("the old one"));
}

void TestCli::copyChangedOnly()
{
    // A scheduled run that finds nothing changed copies nothing, and says so.
    Sandbox sandbox;
    writeAll(sandbox.host(QStringLiteral("update/Forms/a.txt")), "abc");
    writeAll(sandbox.host(QStringLiteral("update/Forms/sub/b.txt")), "bcdef");
    writeAll(sandbox.host(QStringLiteral("update/talvek.accde")), "talvek!");
    QDir().mkpath(sandbox.host(QStringLiteral("anna")));
    // One user, one folder entry and one file entry: 3 files of 15 bytes in all.
    sandbox.writeSettings(("[Upath]\r\npath=" + sandbox.windows(QStringLiteral("anna")) + "\\||\r\n[Copy]\r\nfile="
                           + sandbox.windows(QStringLiteral("update/Forms")) + "\\||"
                           + sandbox.windows(QStringLiteral("update/talvek.accde")) + "||\r\n")
                              .toUtf8());
    static const QRegularExpression time(QStringLiteral(" in \\d+,\\d s, "));
    const auto summary = [&](const Result &result) {
        // The last two lines of output: the summary and the count of skipped files.
        QStringList shown = lines(result.out).mid(lines(result.out).size() - 2);
        if (!shown.isEmpty())
            shown.first().replace(time, QStringLiteral(" in # s, "));
        return shown;
    };

    // The first run finds nothing at the target: all 3 files are copied and 0 are skipped.
    const Result first = sandbox.run({QStringLiteral("copy"), QStringLiteral("--changed-only")});
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(summary(first), (QStringList{"Fertig: 1 User-Verzeichnis, 2 Einträge, 3 Dateien mit 15 Bytes "
                                          "kopiert in # s, 0 Fehler",
                                          "0 Dateien unverändert übersprungen"}));
    // With the sources unchanged, the second run copies 0 and skips all 3.
    const Result again = sandbox.run({QStringLiteral("copy"), QStringLiteral("--changed-only")});
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(summary(again), (QStringList{"Fertig: 1 User-Verzeichnis, 2 Einträge, 0 Dateien mit 0 Bytes "
                                          "kopiert in # s, 0 Fehler",
                                          "3 Dateien unverändert übersprungen"}));
    // The copy from the first run is still there and intact.
    QCOMPARE(readAll(sandbox.host(QStringLiteral("anna/Forms/sub/b.txt"))), QByteArray("bcdef"));
}

void TestCli::copyProgressOnATerminal()
{
    // The test skips itself when no script program is found on PATH.
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        QSKIP("script (util-linux) runs a program on a terminal");
    Sandbox sandbox;
    writeAll(sandbox.host(QStringLiteral("update/talvek.accde")), "talvek!");
    QDir().mkpath(sandbox.host(QStringLiteral("anna")));
    sandbox.writeSettings(("[Upath]\r\npath=" + sandbox.windows(QStringLiteral("anna"))
                           + "\\||\r\n[Copy]\r\nfile=" + sandbox.windows(QStringLiteral("update/talvek.accde"))
                           + "||\r\n")
                                  .toUtf8());

    // Standard output and error on one terminal: the progress line is drawn and taken away with
    // carriage returns, between the plain lines.
    QProcess terminal;
    terminal.setProgram(QStringLiteral("script"));
    // -q keeps script quiet, -e passes on the child's exit code and -c runs the command; the
    // typescript goes to /dev/null, while the terminal's output arrives on script's standard
    // output.
    terminal.setArguments({QStringLiteral("-qec"),
                           QStringLiteral("'" RX_CLI_PROGRAM "' --settings '%1' copy")
                                   .arg(sandbox.settingsFile()),
                           QStringLiteral("/dev/null")});
    terminal.start();
    terminal.closeWriteChannel();
    QVERIFY(terminal.waitForFinished(120000));
    QCOMPARE(terminal.exitCode(), 0);
    const QString shown = QString::fromUtf8(terminal.readAllStandardOutput());

    // The progress line as drawn before the first file is copied.
    const QString progress = QStringLiteral("Paar 1 von 1, 0 Dateien mit 0 Bytes kopiert");
    // The line is drawn, ended with a carriage return, then overwritten by as many spaces as it
    // has characters and another carriage return, which leaves the cursor at the start of a blank
    // line for the plain lines after it.
    QVERIFY2(shown.contains(progress + u'\r' + QString(progress.size(), u' ') + u'\r'),
             qPrintable(shown));
    QVERIFY(shown.contains(QStringLiteral("Fertig: 1 User-Verzeichnis, 1 Eintrag, 1 Datei mit 7 Bytes")));
}

void TestCli::downloadWithoutStart()
{
    Sandbox sandbox;
    const QByteArray installer = readAll(fixture(QStringLiteral("timestamped-pe32plus.exe")));
    QVERIFY(!installer.isEmpty());
    // One connection with one reply: the fixture installer, sent whole.
    ScriptedHttpServer server({{reply(ok(installer))}});
    sandbox.writeSettings(downloadSettings(server));

    const Result result = sandbox.run({QStringLiteral("download"), QStringLiteral("update"),
                                       QStringLiteral("--no-start")});

    QCOMPARE(result.err, QString());
    QCOMPARE(result.exitCode, 0);
    const QString target = hostfs::fromHost(sandbox.installer());
    const QStringList shown = lines(result.out);
    // Exactly six lines, because a log keeps only the final progress line.
    QCOMPARE(shown.size(), 6);
    // The server announced the length: the one line a log keeps has the total and the per cent.
    QCOMPARE(shown[0], QStringLiteral("Laden ... %1 KB von %1 KB (100 %)").arg(installer.size() / 1024));
    // Then: loaded, saved, and a valid signature naming the publisher from the fixture.
    QCOMPARE(shown.mid(1, 3), (QStringList{"Update geladen", "Update gespeichert",
                                           "Signatur gültig, Herausgeber: " + publisher()}));
    // The fifth line names the time of the check: the timestamped fixture is checked at its
    // timestamp's time.
    QVERIFY2(shown[4].startsWith(QStringLiteral("Zertifikate geprüft zum Zeitpunkt des Zeitstempels: ")),
             qPrintable(shown[4]));
    // The last line names the target in Windows form and says that it was not started.
    QCOMPARE(shown[5], "Update nicht gestartet (--no-start): " + target);
    QVERIFY(readAll(sandbox.installer()) == installer);
    // Exactly one request, equal byte for byte to what expectedRequest builds for the update path.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests()[0].bytes,
             expectedRequest("/DIVidiruv/setup.exe", server.hostAndPort()));
    // A start would have reached xdg-open before the program ended.
    QCOMPARE(sandbox.opened(), QStringList());
}

void TestCli::downloadStartsTheCheckedInstaller()
{
#ifdef Q_OS_WIN
    QSKIP("the start is recorded by a stand-in for xdg-open; on Windows the shell would run the program");
#endif
    Sandbox sandbox;
    const QByteArray installer = readAll(fixture(QStringLiteral("signed-pe32.exe")));
    // The response carries an extra Set-Cookie header; the download must succeed with it present.
    ScriptedHttpServer server({{reply(ok(installer, "Set-Cookie: s=1\r\n"))}});
    sandbox.writeSettings(downloadSettings(server));

    const Result result = sandbox.run({QStringLiteral("download"), QStringLiteral("graphics")});

    QCOMPARE(result.err, QString());
    QCOMPARE(result.exitCode, 0);
    // graphics fetches a different path from update.
    QCOMPARE(server.requests()[0].bytes,
             expectedRequest("/DIVidiruv/TK7RXServicePackSetup.exe", server.hostAndPort()));
    const QString target = hostfs::fromHost(sandbox.installer());
    const QStringList shown = lines(result.out);
    QCOMPARE(shown.size(), 6);
    // This fixture has no timestamp, so it is checked at the current time.
    QVERIFY2(shown[4].startsWith(QStringLiteral("Zertifikate geprüft zur aktuellen Zeit: ")),
             qPrintable(shown[4]));
    QCOMPARE(shown[5], "Update gestartet: " + target);
    // Polls until the recording script has written the installer's host path, which comes through
    // xdg-open.
    QTRY_COMPARE(sandbox.opened(), QStringList{sandbox.installer()});
}

void TestCli::downloadRefused_data()
{
    QTest::addColumn<QByteArray>("response"); // none: nothing may be fetched
    QTest::addColumn<QString>("download");    // the Download section, "%S": the server
    QTest::addColumn<QString>("error");   // "%D": the address and the target, "%T": the sandbox
    QTest::addColumn<bool>("saved"); // TKUpdate.exe stays in the Documents folder
    QTest::addColumn<int>("exitCode");

    // %S, %P and %R are filled in by downloadRefused once the server and the sandbox exist.
    const QString section = QStringLiteral("Host=%S\r\nPublisher=%P\r\nTrustedRoots=%R\r\n");
    QByteArray tampered = readAll(fixture(QStringLiteral("signed-pe32.exe")));
    tampered[0x210] = char(tampered[0x210] ^ 0x01); // a byte of the code section
    // A 404 ends with exit code 1 and keeps no file.
    QTest::newRow("not found")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << section
            << "%D: HTTP/1.1 404 Not Found." << false << 1;
    // A signature that fails the check: the file is saved but not started, exit code 4.
    QTest::newRow("changed after signing")
            << ok(tampered) << section
            << "%D: Das Update wurde nicht gestartet: Die Datei wurde nach dem Signieren verändert."
            << true << 4;
    QTest::newRow("another publisher")
            << ok(readAll(fixture(QStringLiteral("signed-pe32.exe"))))
            << QStringLiteral("Host=%S\r\nPublisher=Andere GmbH\r\nTrustedRoots=%R\r\n")
            << "%D: Das Update wurde nicht gestartet: Die Datei ist von „%P“ signiert, erwartet wird "
               "„Andere GmbH“."
            << true << 4;
    // An empty response gives the server an empty script; the program must fail on the settings
    // before fetching anything.
    QTest::newRow("no publisher configured")
            << QByteArray() << QStringLiteral("Host=%S\r\n")
            << "%T\\TKBackupqrn.ini: Der Eintrag \"Publisher\" im Abschnitt \"Download\" der "
               "Einstellungsdatei fehlt."
            << false << 1;
}

void TestCli::downloadRefused()
{
    QFETCH(QByteArray, response);
    QFETCH(QString, download);
    QFETCH(QString, error);
    QFETCH(bool, saved);
    QFETCH(int, exitCode);
    Sandbox sandbox;
    // An empty script accepts no connection, so requests() stays empty.
    ScriptedHttpServer server(response.isEmpty() ? QList<QList<ScriptedHttpServer::Reply>>()
                                                 : QList<QList<ScriptedHttpServer::Reply>>{{reply(response)}});
    // %D is replaced first, because its text holds %S, which is replaced later in the same chain.
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("%D"), QStringLiteral("http://%S/DIVidiruv/setup.exe -> ")
                                                          + hostfs::fromHost(sandbox.installer()))
                .replace(QStringLiteral("%T"), sandbox.windows(QString()))
                .replace(QStringLiteral("%S"), server.hostAndPort())
                .replace(QStringLiteral("%P"), publisher())
                .replace(QStringLiteral("%R"), hostfs::fromHost(fixture(QStringLiteral("roots.pem"))));
    };
    sandbox.writeSettings("[Download]\r\n" + fill(download).toUtf8());

    const Result result = sandbox.run({QStringLiteral("download"), QStringLiteral("update")});

    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(lines(result.err), QStringList{fill(error)});
    // saved says whether the download must remain in the Documents folder.
    QCOMPARE(QFile::exists(sandbox.installer()), saved);
    QCOMPARE(server.requests().size(), response.isEmpty() ? 0 : 1);
    // 200 ms for a late start to reach the recording script before opened() is read.
    QTest::qWait(200);
    QCOMPARE(sandbox.opened(), QStringList());
}

void TestCli::verify_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("download"); // the Download section; "%P" publisher, "%R" roots
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("shown"); // standard output for 0, standard error else

    // The settings that point at the right publisher and roots, used by most rows.
    const QString settings = QStringLiteral("Publisher=%P\r\nTrustedRoots=%R\r\n");
    const QString valid = QStringLiteral("Signatur gültig, Herausgeber: %P");
    const QString atTimestamp = QStringLiteral("Zertifikate geprüft zum Zeitpunkt des Zeitstempels: ");
    const QString atNow = QStringLiteral("Zertifikate geprüft zur aktuellen Zeit: ");
    QTest::newRow("timestamped: the timestamp's time")
            << "timestamped-pe32plus.exe" << settings << QStringList{} << 0
            << QStringList{valid, atTimestamp};
    QTest::newRow("no timestamp: now")
            << "signed-pe32.exe" << settings << QStringList{} << 0 << QStringList{valid, atNow};
    // The options win over the settings, which name another publisher.
    QTest::newRow("options in place of the settings")
            << "signed-pe32plus.exe" << QStringLiteral("Publisher=Andere GmbH\r\n")
            << QStringList{"--publisher", "%P", "--roots", "%R"} << 0 << QStringList{valid, atNow};
    // A null text means no settings file is written and none is named.
    QTest::newRow("options, no settings file")
            << "signed-pe32plus.exe" << QString() << QStringList{"--publisher", "%P", "--roots", "%R"}
            << 0 << QStringList{valid, atNow};
    // "tampered" is written into the sandbox by verify(), with one byte flipped.
    QTest::newRow("tampered")
            << "tampered" << settings << QStringList{} << 4
            << QStringList{"%F: Das Update wurde nicht gestartet: Die Datei wurde nach dem Signieren "
                           "verändert."};
    QTest::newRow("wrong publisher")
            << "signed-pe32.exe" << settings << QStringList{"--publisher", "Andere GmbH"} << 4
            << QStringList{"%F: Das Update wurde nicht gestartet: Die Datei ist von „%P“ signiert, "
                           "erwartet wird „Andere GmbH“."};
    // %E is a root made with openssl in verify(), one that did not sign the fixture.
    QTest::newRow("root not trusted")
            << "signed-pe32.exe" << QStringLiteral("Publisher=%P\r\nTrustedRoots=%E\r\n")
            << QStringList{} << 4
            << QStringList{"%F: Das Update wurde nicht gestartet: Das Zertifikat des Herausgebers ist "
                           "nicht vertrauenswürdig."};
    // A missing setting ends with exit code 1, whereas refused files end with 4.
    QTest::newRow("no publisher")
            << "signed-pe32.exe" << QStringLiteral("TrustedRoots=%R\r\n") << QStringList{} << 1
            << QStringList{"%T\\TKBackupqrn.ini: Der Eintrag \"Publisher\" im Abschnitt \"Download\" der "
                           "Einstellungsdatei fehlt."};
    // A file that does not exist is reported as a refused file, with exit code 4.
    QTest::newRow("no such file")
            << "missing.exe" << settings << QStringList{} << 4
            << QStringList{"%F: Das Update wurde nicht gestartet: Die Datei kann nicht gelesen werden."};
}

void TestCli::verify()
{
    QFETCH(QString, file);
    QFETCH(QString, download);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QStringList, shown);
    Sandbox sandbox;
    // Another root than the one that signed: a CA of its own, made for this test.
    const QString otherRoot = sandbox.host(QStringLiteral("other-root.pem"));
    QProcess openssl;
    // The build's own openssl where this host has none (RX_OPENSSL).
    openssl.start(qEnvironmentVariable("RX_OPENSSL", QStringLiteral("openssl")),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), sandbox.host(QStringLiteral("other.key")),
                   QStringLiteral("-subj"), QStringLiteral("/CN=Other Root"),
                   QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-out"), otherRoot});
    // waitForFinished uses its default bound of 30 s here.
    QVERIFY(openssl.waitForFinished());
    QCOMPARE(openssl.exitCode(), 0);
    // Fixtures are used in place; the tampered and missing files belong in the sandbox, and the
    // missing one is never written.
    QString program = fixture(file);
    if (file == u"tampered" || file == u"missing.exe")
        program = sandbox.host(file);
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("%F"), hostfs::fromHost(program))
                .replace(QStringLiteral("%T"), sandbox.windows(QString()))
                .replace(QStringLiteral("%P"), publisher())
                .replace(QStringLiteral("%R"), hostfs::fromHost(fixture(QStringLiteral("roots.pem"))))
                .replace(QStringLiteral("%E"), hostfs::fromHost(otherRoot));
    };
    if (file == u"tampered") {
        // The same byte is flipped as in downloadRefused_data.
        QByteArray bytes = readAll(fixture(QStringLiteral("signed-pe32.exe")));
        bytes[0x210] = char(bytes[0x210] ^ 0x01);
        writeAll(program, bytes);
    }
    // A null Download section: no settings file at all, and none named.
    if (!download.isNull())
        sandbox.writeSettings("[Download]\r\n" + fill(download).toUtf8());
    QStringList arguments{QStringLiteral("verify"), program};
    for (const QString &option : options)
        arguments.append(fill(option));

    // The settings option is given only when a Download section was written.
    const Result result = sandbox.run(arguments, !download.isNull());

    QCOMPARE(result.exitCode, exitCode);
    QStringList expected;
    for (const QString &line : shown)
        expected.append(fill(line));
    QStringList actual = lines(exitCode == 0 ? result.out : result.err);
    if (exitCode == 0) {
        // The time used, to the second: the timestamp's, or now.
        QCOMPARE(actual.size(), 2);
        // Captures the date and time in the form dd.MM.yyyy HH:mm:ss before " UTC" at the end of
        // the line.
        static const QRegularExpression time(QStringLiteral(": (\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d) UTC$"));
        const QRegularExpressionMatch match = time.match(actual[1]);
        QVERIFY2(match.hasMatch(), qPrintable(actual[1]));
        QDateTime checkedAt = QDateTime::fromString(match.captured(1), QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        checkedAt.setTimeSpec(Qt::UTC);
        // A check at the current time must lie within 120 s of the test's clock; a timestamp's
        // time must lie more than 120 s in the past.
        if (expected[1].startsWith(QStringLiteral("Zertifikate geprüft zur aktuellen Zeit")))
            QVERIFY(qAbs(checkedAt.secsTo(QDateTime::currentDateTimeUtc())) < 120);
        else
            QVERIFY(checkedAt < QDateTime::currentDateTimeUtc().addSecs(-120));
        // The match is ": " plus 19 characters of date and time plus " UTC", 25 in all; chopping
        // 23 keeps ": ", so the line equals the expected prefix.
        actual[1].chop(match.capturedLength(0) - 2);
    }
    QCOMPARE(actual, expected);
}

void TestCli::settingsLocation_data()
{
    QTest::addColumn<QString>("environment"); // RXUPDATER_SETTINGS; "%H" the sandbox on this host
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("shown");   // the first line of standard output for 0, of error else
    QTest::addColumn<QString>("created"); // a file made by the run, in the sandbox; "" none

    // The per-user file below XDG_CONFIG_HOME, which run() sets to the sandbox's home/.config.
    const QString config = QStringLiteral("home/.config/rxupdater/TKBackupqrn.ini");
    // An empty value sets no RXUPDATER_SETTINGS; the first addition creates the file and its
    // folder.
    QTest::newRow("the user's file and its folder, made by the first addition")
            << "" << QStringList{"add-user", "C:\\anna"} << 0
            << "Hinzugefügt zu „User TALVEK 7 Verzeichnisse“: C:\\anna\\" << config;
    // copy does not create the per-user file; the error names where it was looked for.
    QTest::newRow("no user's file yet: nothing to copy from")
            << "" << QStringList{"copy"} << 1
            << "Die Einstellungsdatei %T\\home\\.config\\rxupdater\\TKBackupqrn.ini wurde nicht gefunden."
            << "";
    // list reads other.ini, written by the test, so the first line is the users' heading.
    QTest::newRow("RXUPDATER_SETTINGS")
            << "%H/other.ini" << QStringList{"list"} << 0 << "User TALVEK 7 Verzeichnisse:" << "";
    QTest::newRow("RXUPDATER_SETTINGS naming a missing file: not made")
            << "%H/missing.ini" << QStringList{"add-user", "C:\\anna"} << 1
            << "Die Einstellungsdatei %T\\missing.ini wurde nicht gefunden." << "";
    // --settings given as a separate word wins over the variable, which names a missing file.
    QTest::newRow("--settings over RXUPDATER_SETTINGS")
            << "%H/missing.ini" << QStringList{"--settings", "%H/other.ini", "add-user", "C:\\anna"} << 0
            << "Hinzugefügt zu „User TALVEK 7 Verzeichnisse“: C:\\anna\\" << "";
}

void TestCli::settingsLocation()
{
#ifdef Q_OS_WIN
    QSKIP("the per-user file is found through HOME and XDG_CONFIG_HOME; on Windows it is the file beside the program");
#endif
    QFETCH(QString, environment);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, shown);
    QFETCH(QString, created);
    Sandbox sandbox;
    // other.ini holds one user, so the rows that read it have something to show.
    writeAll(sandbox.host(QStringLiteral("other.ini")), "[UPath]\r\npath=C:\\b\\||\r\n");
    if (!environment.isEmpty())
        sandbox.environment.insert(QStringLiteral("RXUPDATER_SETTINGS"),
                                   expandArguments({environment}, sandbox).constFirst());

    // withSettings is false, so the file comes from the variable, the option in the row or the
    // default place.
    const Result result = sandbox.run(expandArguments(arguments, sandbox), false);

    QCOMPARE(result.exitCode, exitCode);
    const QStringList shownLines = lines(exitCode == 0 ? result.out : result.err);
    QVERIFY(!shownLines.isEmpty());
    QCOMPARE(shownLines.constFirst(), expand(shown, sandbox));
    // No row may create the missing file that the variable names.
    QVERIFY(!QFile::exists(sandbox.host(QStringLiteral("missing.ini"))));
    if (created.isEmpty()) {
        // Only a row that expects a created file may make the config folder.
        QVERIFY(!QFile::exists(sandbox.host(QStringLiteral("home/.config/rxupdater"))));
        return;
    }
    // The created file holds the added folder with a final backslash and the "||" after it.
    QCOMPARE(IniFile(sandbox.windows(created)).readString(QStringLiteral("UPath"), QStringLiteral("path")),
             QStringLiteral("C:\\anna\\||"));
    // The folder is made with no read or write bits for group or others.
    QCOMPARE(QFileInfo(sandbox.host(QStringLiteral("home/.config/rxupdater"))).permissions()
                     & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
}

void TestCli::dryRunNamesThePairsOnly()
{
    Sandbox sandbox;
    writeAll(sandbox.host(QStringLiteral("update/talvek.accde")), "talvek!");
    writeAll(sandbox.host(QStringLiteral("update/Forms/a.txt")), "abc");
    QDir().mkpath(sandbox.host(QStringLiteral("anna")));
    const QString anna = sandbox.windows(QStringLiteral("anna"));
    const QString update = sandbox.windows(QStringLiteral("update"));
    // ben is listed but never made, so a dry run must not make it either.
    sandbox.writeSettings(QStringLiteral("[Upath]\r\npath=%1\\||%2\\||\r\n[Copy]\r\nfile=%3\\Forms\\||%3\\talvek.accde||\r\n")
                                  .arg(anna, sandbox.windows(QStringLiteral("ben")), update)
                                  .toUtf8());

    const Result result = sandbox.run({QStringLiteral("copy"), QStringLiteral("--dry-run")});

    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QString());
    // Pairs are listed per user in entry order, then the dry-run summary: 2 users times 2 entries
    // make 4 pairs.
    QCOMPARE(lines(result.out),
             expand(QStringList{"%T\\update\\Forms\\ -> %T\\anna\\Forms\\",
                                "%T\\update\\talvek.accde -> %T\\anna\\talvek.accde",
                                "%T\\update\\Forms\\ -> %T\\ben\\Forms\\",
                                "%T\\update\\talvek.accde -> %T\\ben\\talvek.accde",
                                "Probelauf: 2 User-Verzeichnisse, 2 Einträge, 4 Paare; nichts kopiert"},
                    sandbox));
    // Nothing written: no copy, no folder made.
    QCOMPARE(QDir(sandbox.host(QStringLiteral("anna"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
    QVERIFY(!QFile::exists(sandbox.host(QStringLiteral("ben"))));
}

void TestCli::bigFileProgressInALog()
{
    Sandbox sandbox;
    // Ten copy parts of 8 MiB, without data blocks.
    const QString big = sandbox.host(QStringLiteral("update/big.bin"));
    // One byte, then resized to 80 << 20 = 83,886,080 bytes, which leaves the file sparse.
    writeAll(big, "x");
    QVERIFY(QFile::resize(big, qint64(80) << 20));
    QDir().mkpath(sandbox.host(QStringLiteral("anna")));
    sandbox.writeSettings(QStringLiteral("[Upath]\r\npath=%1\\||\r\n[Copy]\r\nfile=%2||\r\n")
                                  .arg(sandbox.windows(QStringLiteral("anna")),
                                       sandbox.windows(QStringLiteral("update/big.bin")))
                                  .toUtf8());

    const Result result = sandbox.run({QStringLiteral("copy")});

    QCOMPARE(result.exitCode, 0);
    QCOMPARE(QFileInfo(sandbox.host(QStringLiteral("anna/big.bin"))).size(), qint64(80) << 20);
    // In a log: plain lines at tenths of the file, with the total and the per cent, rising.
    static const QRegularExpression step(
            QStringLiteral("^große Dateien: ([\\d.]+) von 83\\.886\\.080 Bytes \\((\\d+) %\\)$"));
    QList<int> percents;
    for (const QString &line : lines(result.out)) {
        const QRegularExpressionMatch match = step.match(line);
        if (!match.hasMatch())
            continue;
        // The dots are thousands separators: "41.943.040" becomes 41943040.
        const qint64 done = match.captured(1).remove(u'.').toLongLong();
        // The percentage must be the whole part of done·100/total: 41,943,040 of 83,886,080 gives
        // 50.
        QCOMPARE(match.captured(2).toInt(), int(done * 100 / (qint64(80) << 20)));
        percents.append(match.captured(2).toInt());
    }
    QVERIFY2(!percents.isEmpty(), qPrintable(result.out));
    // Each line must fall in a later tenth than the one before: 10 then 20 passes, 10 then 15
    // fails.
    for (qsizetype i = 1; i < percents.size(); ++i)
        QVERIFY(percents[i] / 10 > percents[i - 1] / 10);
    // The last line is the summary with the full size.
    QVERIFY(lines(result.out).constLast().startsWith(
            QStringLiteral("Fertig: 1 User-Verzeichnis, 1 Eintrag, 1 Datei mit 83.886.080 Bytes")));
}

void TestCli::documentsFolder_data()
{
    QTest::addColumn<QString>("documents"); // "missing" or "blocked" (a file in its place)
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("shown"); // the first line of standard output for 0, of error else

    // A missing folder is made and reported as the first output line.
    QTest::newRow("a missing Documents folder is made before the fetch")
            << "missing" << 0 << "Ordner angelegt: %T\\home\\Documents";
    // blocked puts a file where the folder should be; the error comes before any request is made.
    QTest::newRow("one that cannot be made fails before the fetch")
            << "blocked" << 1
            << "http://%S/DIVidiruv/setup.exe -> %T\\home\\Documents\\TKUpdate.exe: Der Ordner "
               "%T\\home\\Documents kann nicht angelegt werden.";
}

void TestCli::documentsFolder()
{
#ifdef Q_OS_WIN
    QSKIP("the Documents folder is made below HOME; on Windows it is the user's own, which the system names");
#endif
    QFETCH(QString, documents);
    QFETCH(int, exitCode);
    QFETCH(QString, shown);
    Sandbox sandbox;
    const QString folder = sandbox.host(QStringLiteral("home/Documents"));
    // Documents is removed for both rows, and removeRecursively succeeds even if it is already
    // gone.
    QVERIFY(QDir(folder).removeRecursively());
    if (documents == u"blocked")
        writeAll(folder, "no folder");
    const QByteArray installer = readAll(fixture(QStringLiteral("timestamped-pe32plus.exe")));
    ScriptedHttpServer server({{reply(ok(installer))}});
    sandbox.writeSettings(downloadSettings(server));

    const Result result = sandbox.run({QStringLiteral("download"), QStringLiteral("update"),
                                       QStringLiteral("--no-start")});

    QCOMPARE(result.exitCode, exitCode);
    const QStringList shownLines = lines(exitCode == 0 ? result.out : result.err);
    QVERIFY(!shownLines.isEmpty());
    QCOMPARE(shownLines.constFirst(),
             expand(shown, sandbox).replace(QStringLiteral("%S"), server.hostAndPort()));
    if (exitCode == 0) {
        // The download lands in the folder just made.
        QVERIFY(readAll(folder + QStringLiteral("/TKUpdate.exe")) == installer);
        QCOMPARE(server.requests().size(), 1);
    } else {
        // No request when the folder cannot be made, and the blocking file is left as it was.
        QCOMPARE(server.requests().size(), 0);
        QCOMPARE(readAll(folder), QByteArray("no folder"));
    }
}

#ifndef Q_OS_WIN
namespace {

// Starts the program in the sandbox as run() does, without waiting for it.
void startIn(const Sandbox &sandbox, QProcess &process, const QStringList &arguments)
{
    // Unlike run(), it sets only HOME and PATH and drops DISPLAY; --settings is always given and
    // wins over RXUPDATER_SETTINGS, as settingsLocation shows.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("HOME"), sandbox.host(QStringLiteral("home")));
    environment.insert(QStringLiteral("PATH"), sandbox.host(QStringLiteral("bin")) + u':'
                                                       + environment.value(QStringLiteral("PATH")));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(sandbox.host(QString()));
    process.setProgram(QStringLiteral(RX_CLI_PROGRAM));
    process.setArguments(QStringList{QStringLiteral("--settings=") + sandbox.settingsFile()}
                         + arguments);
    process.start();
    // Standard input is closed, so the program never waits for input.
    process.closeWriteChannel();
}

// Standard error of a process that startIn started and that has ended, its dated first and last
// lines checked and taken.
QStringList undatedErrors(QProcess &process)
{
    // The real exit code goes in, so takeDates can compare it with the code on the last line.
    Result result{process.exitCode(), QString(), QString::fromUtf8(process.readAllStandardError())};
    if (!takeDates(result))
        QTest::qFail(qPrintable(QStringLiteral("no date at the start and end of the run:\n") + result.err),
                     __FILE__, __LINE__);
    return lines(result.err);
}

// Every file below a folder, hidden ones included.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Hidden files are included, so dot-named temporary files also count.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// True while the process holds a file open in folder, named or not: a copy under way there,
// whose new file may have no name until it is whole.
bool writesInto(qint64 processId, const QString &folder)
{
    // The canonical path matches the resolved targets of the descriptor links; the final '/' keeps
    // a sibling such as anna2 from matching anna.
    const QString prefix = QFileInfo(folder).canonicalFilePath() + u'/';
    const QString fds = QStringLiteral("/proc/%1/fd").arg(processId);
    // Each entry is a link to what a descriptor refers to; QDir::System also lists links whose
    // targets cannot be reached.
    const QStringList entries = QDir(fds).entryList(QDir::Files | QDir::System);
    return std::any_of(entries.begin(), entries.end(), [&](const QString &fd) {
        return QFile::symLinkTarget(fds + u'/' + fd).startsWith(prefix);
    });
}

void addSignals()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("name");
    // Each exit code is 128 plus the signal number: SIGINT 2 gives 130, SIGTERM 15 gives 143,
    // SIGHUP 1 gives 129.
    QTest::newRow("SIGINT") << int(SIGINT) << 130 << "SIGINT";
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143 << "SIGTERM";
    QTest::newRow("SIGHUP") << int(SIGHUP) << 129 << "SIGHUP";
}

} // namespace

void TestCli::interruptedCopy_data()
{
    addSignals();
}

// Stopped in the middle of a big file: the file is abandoned whole, no temporary file stays,
// and the summary and the exit code say that the run was stopped.
void TestCli::interruptedCopy()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, name);
    Sandbox sandbox;
    const QString big = sandbox.host(QStringLiteral("update/big.bin"));
    writeAll(big, "x");
    {
        QFile file(big);
        QVERIFY(file.resize(qint64(2) << 30)); // sparse; its copy still writes every byte
    }
    QDir().mkpath(sandbox.host(QStringLiteral("anna")));
    sandbox.writeSettings(("[Upath]\r\npath=" + sandbox.windows(QStringLiteral("anna"))
                           + "\\||\r\n[Copy]\r\nfile=" + sandbox.windows(QStringLiteral("update/big.bin"))
                           + "||\r\n").toUtf8());

    QProcess process;
    startIn(sandbox, process, {QStringLiteral("copy")});
    QVERIFY(process.waitForStarted());
    // The moment the copy holds its new file open, the copy is under way.
    QDeadlineTimer patience(60000);
    // Polls every millisecond; fails if the process ends or 60 s pass before it holds a file open
    // in anna.
    while (!writesInto(process.processId(), sandbox.host(QStringLiteral("anna")))) {
        QVERIFY2(process.state() == QProcess::Running, "the copy ended before it could be stopped");
        QVERIFY2(!patience.hasExpired(), "no copy started");
        QTest::qSleep(1);
    }
    ::kill(pid_t(process.processId()), signal);
    // Up to 120 s for the program to react to the signal and finish.
    QVERIFY(process.waitForFinished(120000));

    // A normal exit: the program handles the signal and exits with the code itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // Nothing is left in anna: neither a partial target nor a temporary file.
    QCOMPARE(filesBelow(sandbox.host(QStringLiteral("anna"))), QStringList());
    const QStringList out = lines(QString::fromUtf8(process.readAllStandardOutput()));
    QVERIFY(!out.isEmpty());
    // The summary says the run stopped and that no file was copied.
    QVERIFY2(out.last().startsWith(QStringLiteral("Abgebrochen: 1 User-Verzeichnis, 1 Eintrag, 0 Dateien mit 0 Bytes")),
             qPrintable(out.last()));
    // Between the dated lines, standard error holds one line naming the signal.
    QCOMPARE(undatedErrors(process), QStringList{QStringLiteral("Abgebrochen durch %1.").arg(name)});
}

void TestCli::interruptedDownload_data()
{
    addSignals();
}

// Stopped while the body arrives: nothing of it stays in the Documents folder, nothing is
// started.
void TestCli::interruptedDownload()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, name);
    Sandbox sandbox;
    // The 8 MiB body is filled with 'M'.
    const QByteArray body(qint64(8) << 20, 'M');
    // The pause point used below is the head's length (the response size minus the body size) plus
    // 3 MiB, so the head and the first 3 MiB of the body go out before the server pauses.
    const QByteArray response = ok(body);
    // Past the first megabytes, which the download has written to its file, the server pauses.
    ScriptedHttpServer server({{pausedReply(response, response.size() - body.size() + (3 << 20))}});
    sandbox.writeSettings(("[Download]\r\nHost=" + server.hostAndPort() + "\r\nPublisher=" + publisher()
                           + "\r\nTrustedRoots=" + hostfs::fromHost(fixture(QStringLiteral("roots.pem")))
                           + "\r\n").toUtf8());

    QProcess process;
    startIn(sandbox, process, {QStringLiteral("download"), QStringLiteral("update")});
    QVERIFY(process.waitForStarted());
    // Waits up to 60 s until the request has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 60000);
    // However far the client got, it now waits for bytes that do not come until released.
    QTest::qWait(300);
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(60000));
    // Lets the server thread go past its pause now that the client is gone.
    server.release();

    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // No part of the download stays in the Documents folder.
    QCOMPARE(filesBelow(sandbox.host(QStringLiteral("home/Documents"))), QStringList());
    QCOMPARE(undatedErrors(process), QStringList{QStringLiteral("Abgebrochen durch %1.").arg(name)});
    // Nothing was started.
    QCOMPARE(sandbox.opened(), QStringList());
}
#endif

// Runs the tests under a QCoreApplication; the program under test runs in child processes.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
