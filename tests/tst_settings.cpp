/*
 * Tests for the settings file. They cover the list codec that packs entries into one value with
 * `||` separators, and `IniFile`, which reads names without case and edits only the key it writes
 * while keeping the file's encoding. They also cover saves through `storedlists`, the location
 * rules for the file, and a save's refusals, locks and in-place writes. Most slots map drive `C:`
 * to a host folder with `TempDrives` and address the file by its Windows path `kIni`. Tests that
 * need a second user start helper programs as uid 65534 through `setpriv`; they skip on Windows or
 * without root.
 */
#include "AppError.h"
#include "IniFile.h"
#include "ListCodec.h"
#include "InstallerDownload.h"
#include "ListCommands.h"
#include "SettingsLocation.h"
#include "SettingsRead.h"
#include "StoredLists.h"
#include "FileSizeLimit.h"
#include "HostFiles.h"
#include "ReplacementHost.h"
#include "FileState.h"
#include "KillSaveLists.h"
#include "TempDrives.h"
#include "TextBytes.h"
#include "Unprivileged.h"

#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <csignal>
#include <chrono>
#include <future>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif


namespace {

// The settings file most tests use, in Windows form on the mapped drive `C:`.
const QString kIni = QStringLiteral("C:\\TKBackupqrn.ini");

// Latin-1 and Windows-1252 agree outside U+0080 to U+009F, so `toLatin1` gives Windows-1252 bytes
// for the letters these tests use.
QByteArray windows1252(const QString &text)
{
    return text.toLatin1(); // the test texts hold only Latin-1 letters
}

} // namespace

// Slots run in groups: the list codec, `IniFile` reading and writing, saves in odd situations,
// then location, reading outcomes, download keys and multi-user locking.
class tst_settings : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void roundTrip_data();
    void roundTrip();

    void writeChangesOnlyItsKey_data();
    void writeChangesOnlyItsKey();
    void readMatchesNamesWithoutCase_data();
    void readMatchesNamesWithoutCase();
    void missingFileReadsEmptyAndAppearsOnFirstSave();
    void fileKeepsItsEncoding_data();
    void fileKeepsItsEncoding();
    void pathOutsideCodePageSurvives_data();
    void pathOutsideCodePageSurvives();
    void longListReadsBackWhole();
    void valuesWithOuterBlanksSurvive();
    void refusedWriteKeepsOldContent();
    void refusedWriteNamesTheFile_data();
    void refusedWriteNamesTheFile();
    void listsUseTheirSections();
    void unusualSettingsFile_data();
    void unusualSettingsFile();

    void location_data();
    void location();
    void firstSaveMakesTheUsersFolder();
    void unwritableLocationNamesTheFile();
    void oneReadingOutcome_data();
    void oneReadingOutcome();
    void downloadKeysFromTheSystemFile_data();
    void downloadKeysFromTheSystemFile();
    void saveLockHeldOnlyByWriters();
    void saveRefusedWhereNoLockCanBeTaken();
    void concurrentAddsFromTwoUsersLoseNothing();
    void readerNeverTakesATornFile();
    void readerWaitsForAPausedSave();
};

void tst_settings::decode_data()
{
    // A pair of bars ends an entry; CR, LF and CR LF each end one too, while LF CR counts as two
    // breaks.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("two entries") << "D:\\Users\\anna\\||D:\\Users\\ben\\||"
                                 << QStringList{"D:\\Users\\anna\\", "D:\\Users\\ben\\"};
    QTest::newRow("final separator optional") << "a||b" << QStringList{"a", "b"};
    QTest::newRow("empty entry between breaks") << "a||||b" << QStringList{"a", "", "b"};
    // `|||`: the first pair ends an empty entry, and the bar left over becomes a last entry
    // without its separator.
    QTest::newRow("three bars") << "|||" << QStringList{"", "|"};
    QTest::newRow("separator alone") << "||" << QStringList{""};
    // Empty text holds no entries, while `||` alone holds one empty entry.
    QTest::newRow("empty text") << "" << QStringList{};
    QTest::newRow("CR") << "a\rb\r" << QStringList{"a", "b"};
    QTest::newRow("LF") << "a\nb" << QStringList{"a", "b"};
    QTest::newRow("CRLF is one break") << "a\r\nb" << QStringList{"a", "b"};
    QTest::newRow("LF CR is two breaks") << "a\n\rb" << QStringList{"a", "", "b"};
    // Decoding stops at a NUL, so the text after it is ignored.
    QTest::newRow("NUL ends the text") << QString("a||b" + QString(QChar(0)) + "||c")
                                       << QStringList{"a", "b"};
    QTest::newRow("single bar kept") << "a|b||" << QStringList{"a|b"};
}

void tst_settings::decode()
{
    QFETCH(QString, text);
    QTEST(listcodec::decode(text), "entries");
}

void tst_settings::roundTrip_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("text");
    // `encode` puts `||` after every entry, so an empty list gives an empty text and one empty
    // entry gives `||`; decoding must give the list back.
    QTest::newRow("empty list") << QStringList{} << "";
    QTest::newRow("user folders") << QStringList{"D:\\Users\\anna\\", "D:\\Users\\ben\\"}
                                  << "D:\\Users\\anna\\||D:\\Users\\ben\\||";
    QTest::newRow("one empty entry") << QStringList{""} << "||";
    QTest::newRow("empty entry inside") << QStringList{"a", "", "b"} << "a||||b||";
    QTest::newRow("duplicates kept") << QStringList{"C:\\x\\", "C:\\x\\"} << "C:\\x\\||C:\\x\\||";
    // Blanks at either end of an entry and non-ASCII letters pass through unchanged.
    QTest::newRow("umlauts and blanks") << QStringList{" C:\\Jürgen \\"} << " C:\\Jürgen \\||";
}

void tst_settings::roundTrip()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, text);
    QCOMPARE(listcodec::encode(entries), text);
    QCOMPARE(listcodec::decode(listcodec::encode(entries)), entries);
}

void tst_settings::writeChangesOnlyItsKey_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // The fixture holds a comment, a blank line, and a key with blanks around `=` and after its
    // value, so the rows can show what the writer leaves alone.
    const QByteArray file = "; Talvek\r\n"
                            "[UPath]\r\n"
                            "path=C:\\a\\||C:\\b\\\r\n"
                            "\r\n"
                            "[Copy]\r\n"
                            "  file = D:\\x\\||   \r\n"
                            "other=1\r\n";
    // Section names match without case; the header keeps its spelling and only the value after `=`
    // is replaced.
    QTest::newRow("existing key, header case kept")
        << file << "Upath" << "path" << "C:\\a\\||"
        << QByteArray(file).replace("path=C:\\a\\||C:\\b\\", "path=C:\\a\\||");
    // `FILE` matches `  file `; everything up to the blank after `=` is kept, and the value with
    // its trailing blanks is replaced by the empty value.
    QTest::newRow("blanks around = kept")
        << file << "Copy" << "FILE" << ""
        << QByteArray(file).replace("  file = D:\\x\\||   ", "  file = ");
    // A new key goes right after the last line of its section, before the blank line that precedes
    // the next section.
    QTest::newRow("missing key joins its section")
        << file << "UPath" << "extra" << "1"
        << QByteArray(file).replace("C:\\b\\\r\n", "C:\\b\\\r\nextra=1\r\n");
    // A missing section is added at the end of the file, using the file's CR LF line ends.
    QTest::newRow("missing section at the end")
        << file << "Download" << "Host" << "h" << file + "[Download]\r\nHost=h\r\n";
    // In a file with LF breaks and no final break, the writer first ends the last line with LF,
    // then adds the key.
    QTest::newRow("file without final break")
        << QByteArray("[Copy]\nfile=a") << "Copy" << "x" << "1"
        << QByteArray("[Copy]\nfile=a\nx=1\n");
    // With two sections of one name, only the first is edited.
    QTest::newRow("only the first section of a name")
        << QByteArray("[Copy]\nfile=1\n[Copy]\nfile=2\n") << "Copy" << "file" << "3"
        << QByteArray("[Copy]\nfile=3\n[Copy]\nfile=2\n");
    // `file:=x` names the key `file:`, so `file` is missing. The writer adds its own CR LF after
    // the lone CR before the new line.
    QTest::newRow("last line ends in a lone CR")
        << QByteArray("[Copy]\r\nfile:=x\r") << "Copy" << "file" << "1"
        << QByteArray("[Copy]\r\nfile:=x\r\r\nfile=1\r\n");
    // Only the first three bytes count as the BOM; the second sequence stays part of the content,
    // and the file stays UTF-8.
    QTest::newRow("UTF-8 BOM followed by a zero-width no-break space keeps UTF-8")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[A]\n") << "Copy" << "file" << "1"
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[A]\n[Copy]\nfile=1\n");
    // A key of the same name in another section is neither read nor changed.
    QTest::newRow("key in another section untouched")
        << QByteArray("[A]\npath=1\n[UPath]\n") << "UPath" << "path" << "2"
        << QByteArray("[A]\npath=1\n[UPath]\npath=2\n");
}

void tst_settings::writeChangesOnlyItsKey()
{
    TempDrives drives;
    drives.map(u'C');
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    // The raw bytes are written first; the result is compared byte for byte, and the value must
    // also read back.
    TempDrives::writeFile(kIni, before);
    IniFile ini(kIni);
    ini.writeString(section, key, value);
    QTEST(TempDrives::readFile(kIni), "after");
    QCOMPARE(ini.readString(section, key), value);
}

void tst_settings::readMatchesNamesWithoutCase_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("value");
    QTest::newRow("exact") << QByteArray("[UPath]\r\npath=v\r\n") << "v";
    QTest::newRow("other case") << QByteArray("[upath]\r\nPATH=v\r\n") << "v";
    QTest::newRow("blanks around names") << QByteArray("  [ UPath ]  \r\n  path  =  v  \r\n") << "v";
    // Quotes around a value are removed while the blanks inside them are kept.
    QTest::newRow("quoted") << QByteArray("[UPath]\r\npath=\" v \"\r\n") << " v ";
    // A commented-out key, a key before any section and a key of the next section all leave the
    // default.
    QTest::newRow("comment is no key") << QByteArray("[UPath]\r\n;path=x\r\n") << "default";
    QTest::newRow("key before any section") << QByteArray("path=x\r\n[UPath]\r\n") << "default";
    QTest::newRow("key of the next section") << QByteArray("[UPath]\r\n[Copy]\r\npath=x\r\n")
                                             << "default";
}

void tst_settings::readMatchesNamesWithoutCase()
{
    TempDrives drives;
    drives.map(u'C');
    QFETCH(QByteArray, file);
    TempDrives::writeFile(kIni, file);
    QTEST(IniFile(kIni).readString(QStringLiteral("UPath"), QStringLiteral("path"),
                                   QStringLiteral("default")),
          "value");
}

void tst_settings::missingFileReadsEmptyAndAppearsOnFirstSave()
{
    TempDrives drives;
    drives.map(u'C');
    IniFile ini(kIni);
    // A missing file reads as empty lists, not as an error, and reading does not create it.
    QCOMPARE(storedlists::readText(ini, storedlists::userFolders), QString());
    QCOMPARE(storedlists::readText(ini, storedlists::copyList), QString());
    QVERIFY(!TempDrives::exists(kIni));

    storedlists::save(ini, storedlists::copyList, {QStringLiteral("D:\\Update\\Forms\\")});
    // A new file is written as UTF-16LE with BOM, as the Windows profile functions would.
    QCOMPARE(TempDrives::readFile(kIni), utf16le("[Copy]\r\nfile=D:\\Update\\Forms\\||\r\n"));
}

void tst_settings::fileKeepsItsEncoding_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // A path with a non-ASCII letter, so that each encoding shows in the bytes of the file.
    const QString jurgen = QStringLiteral("C:\\Benutzer\\Jürgen\\");
    const QString oldText = "[UPath]\r\npath=" + jurgen + "||\r\n";
    const QString newText = "[UPath]\r\npath=" + jurgen + "||D:\\Ärger\\||\r\n";
    QTest::newRow("UTF-16LE with BOM") << utf16le(oldText) << utf16le(newText);
    QTest::newRow("Windows-1252") << windows1252(oldText) << windows1252(newText);
    QTest::newRow("UTF-8") << oldText.toUtf8() << newText.toUtf8();
    QTest::newRow("UTF-8 with BOM") << "\xEF\xBB\xBF" + oldText.toUtf8()
                                    << "\xEF\xBB\xBF" + newText.toUtf8();
    // A file of ASCII alone is taken as ANSI, so the added letter is written as one Windows-1252
    // byte.
    QTest::newRow("plain ASCII takes the ANSI code page")
        << QByteArray("[UPath]\r\npath=\r\n") << windows1252("[UPath]\r\npath=D:\\Ärger\\||\r\n");
}

void tst_settings::fileKeepsItsEncoding()
{
    TempDrives drives;
    drives.map(u'C');
    QFETCH(QByteArray, before);
    TempDrives::writeFile(kIni, before);
    IniFile ini(kIni);
    QStringList entries = listcodec::decode(storedlists::readText(ini, storedlists::userFolders));
    // The ASCII row's path value is empty, so its list decodes to nothing.
    if (!entries.isEmpty())
        QCOMPARE(entries.first(), QStringLiteral("C:\\Benutzer\\Jürgen\\"));
    entries.append(QStringLiteral("D:\\Ärger\\"));
    storedlists::save(ini, storedlists::userFolders, entries);
    QTEST(TempDrives::readFile(kIni), "after");
}

void tst_settings::pathOutsideCodePageSurvives_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("entry");
    // Letters that Windows-1252 cannot hold must come back whole after a save into an ANSI file.
    QTest::newRow("ANSI file, Polish name") << windows1252("[Copy]\r\nfile=C:\\Jürgen\\||\r\n")
                                            << QStringLiteral("C:\\Łukasz\\");
    QTest::newRow("ANSI file, CJK and emoji") << QByteArray("[Copy]\r\n")
                                              << QStringLiteral("C:\\東京\\\U0001F600.txt");
    // The Windows-1252 bytes of this text form a valid UTF-8 sequence; reading them back must
    // still give these two characters.
    QTest::newRow("bytes that would read as UTF-8") << QByteArray("[Copy]\r\n")
                                                    << QStringLiteral("C:\\Ã¼\\");
}

void tst_settings::pathOutsideCodePageSurvives()
{
    TempDrives drives;
    drives.map(u'C');
    QFETCH(QByteArray, before);
    QFETCH(QString, entry);
    TempDrives::writeFile(kIni, before);
    IniFile ini(kIni);
    QStringList entries = listcodec::decode(storedlists::readText(ini, storedlists::copyList));
    entries.append(entry);
    storedlists::save(ini, storedlists::copyList, entries);
    QCOMPARE(listcodec::decode(storedlists::readText(IniFile(kIni), storedlists::copyList)),
             entries);
}

void tst_settings::longListReadsBackWhole()
{
    TempDrives drives;
    drives.map(u'C');
    IniFile ini(kIni);
    QStringList entries;
    QString text;
    // Entries are added until the encoded text reaches 10000 characters; `%1` is padded to four
    // digits with zeros.
    for (int i = 0; text.size() < 10000; ++i) {
        entries.append(QStringLiteral("C:\\Prog\\Talvek\\Benutzer%1\\").arg(i, 4, 10, QChar(u'0')));
        text = listcodec::encode(entries);
    }
    QVERIFY(text.size() >= 10000);
    // `save` returns the text it stored, which must equal the encoded list.
    QCOMPARE(storedlists::save(ini, storedlists::userFolders, entries), text);
    QCOMPARE(storedlists::readText(IniFile(kIni), storedlists::userFolders), text);
}

void tst_settings::valuesWithOuterBlanksSurvive()
{
    TempDrives drives;
    drives.map(u'C');
    IniFile ini(kIni);
    // The reader trims blanks and strips surrounding quotes, so these values come back whole only
    // if the writer keeps them from being trimmed or unquoted.
    for (const QString &value : {QStringLiteral("  C:\\a\\||"), QStringLiteral("\"q\""),
                                 QStringLiteral("'x'"), QStringLiteral("b  ")}) {
        ini.writeString(QStringLiteral("Copy"), QStringLiteral("file"), value);
        QCOMPARE(ini.readString(QStringLiteral("Copy"), QStringLiteral("file")), value);
    }
}

void tst_settings::refusedWriteKeepsOldContent()
{
#ifdef Q_OS_WIN
    QSKIP("a write cut off part-way is made with a file size limit (setrlimit), which Windows does not have");
#else
    TempDrives drives;
    drives.map(u'C');
    const QByteArray old = "[Copy]\r\nfile=D:\\a\\||\r\n";
    TempDrives::writeFile(kIni, old);
    IniFile ini(kIni);
    {
        // A write that fails part-way (running as root, permission bits would refuse nothing).
        FileSizeLimit limit(4096);
        // The 8000-character value makes the file larger than the 4096-byte limit, so the write
        // fails part-way. The limit ends with its block, so later steps are not limited.
        QVERIFY_THROWS_EXCEPTION(AppError, ini.writeString(QStringLiteral("Copy"),
                                                           QStringLiteral("file"),
                                                           QString(8000, u'x')));
    }
    // The refused save leaves the settings file byte for byte as it was.
    QCOMPARE(TempDrives::readFile(kIni), old);
    // No temporary file stays (the lock file of the save does).
    QCOMPARE(QDir(TempDrives::host(QStringLiteral("C:\\"))).entryList({".rx-*"}, QDir::Files | QDir::Hidden),
             QStringList());
#endif
}

void tst_settings::refusedWriteNamesTheFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("folderInItsPlace");
    QTest::newRow("a folder where the file should be") << kIni << true;
    QTest::newRow("missing parent folder") << "C:\\gone\\TKBackupqrn.ini" << false;
    QTest::newRow("unmapped drive") << "Q:\\TKBackupqrn.ini" << false;
}

void tst_settings::refusedWriteNamesTheFile()
{
    TempDrives drives;
    drives.map(u'C');
    QFETCH(QString, file);
    QFETCH(bool, folderInItsPlace);
    // A folder made at the file's path, so that no file can be written there.
    if (folderInItsPlace)
        TempDrives::makeFolder(file);
    IniFile ini(file);
    try {
        storedlists::save(ini, storedlists::userFolders, {QStringLiteral("C:\\a\\")});
        QFAIL("the write was not refused");
    } catch (const AppError &error) {
        // The message names the file as given, in Windows form.
        QCOMPARE(error.message(), "In " + file + " kann nicht geschrieben werden");
    }
    // After the refusal, reading gives the default: no file with the list appeared.
    QCOMPARE(ini.readString(QStringLiteral("Upath"), QStringLiteral("path"), QStringLiteral("-")),
             QStringLiteral("-"));
}

void tst_settings::listsUseTheirSections()
{
    TempDrives drives;
    drives.map(u'C');
    TempDrives::writeFile(kIni, "[UPath]\r\npath=C:\\a\\||C:\\b\\\r\n");
    IniFile ini(kIni);
    QCOMPARE(listcodec::decode(storedlists::readText(ini, storedlists::userFolders)),
             (QStringList{"C:\\a\\", "C:\\b\\"}));
    // An empty list is written as the key with an empty value, not removed; the copy list goes to
    // key `file` of section `[Copy]`.
    storedlists::save(ini, storedlists::userFolders, {});
    storedlists::save(ini, storedlists::copyList, {QStringLiteral("D:\\f.txt")});
    QCOMPARE(TempDrives::readFile(kIni),
             QByteArray("[UPath]\r\npath=\r\n[Copy]\r\nfile=D:\\f.txt||\r\n"));
}

void tst_settings::unusualSettingsFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("asNobody"); // the program runs as an ordinary user
    QTest::addColumn<QString>("startUp"); // the copy list as the start-up reads it
    QTest::addColumn<QString>("error");   // what the save says; empty when it saves

    const QString stored = "D:\\Alt\\||";
    const QString cannotWrite = "In " + kIni + " kann nicht geschrieben werden";
#ifndef Q_OS_WIN
    // Owners, modes, links and special files as only POSIX hosts have them.
    QTest::newRow("unreadable") << "unreadable" << true << "" << cannotWrite;
#endif
    // A read-only file: start-up still reads the list, and the save is refused.
    QTest::newRow("read-only") << "read-only" << false << stored << cannotWrite;
#ifndef Q_OS_WIN
    // The settings path is a chain of symbolic links; the save must reach the real file and leave
    // the links in place.
    QTest::newRow("behind links") << "behind links" << false << stored << "";
    // A file of another owner that this user may write: by an ACL entry as root, or through the
    // group as the ordinary user.
    QTest::newRow("other owner, ACL entry") << "other owner" << false << stored << "";
    QTest::newRow("other owner, ordinary user") << "other owner" << true << stored << "";
#endif
    // Another program saves the same list between this program's read and its save: the save is
    // refused and the other program's list stays.
    QTest::newRow("list changed by another program")
        << "list changed" << false << stored << IniFile::settingsChangedElsewhere();
    // A change to the other list alone does not stop the save.
    QTest::newRow("other list changed by another program") << "other list changed" << false
                                                           << stored << "";
    QTest::newRow("a folder") << "folder" << false << "" << cannotWrite;
#ifndef Q_OS_WIN
    QTest::newRow("/dev/zero by a link") << "/dev/zero" << false << "" << cannotWrite;
    QTest::newRow("a FIFO") << "FIFO" << false << "" << cannotWrite;
#endif
    // A file one byte over `kMostBytes`, or a terabyte long, reads as nothing at start-up and
    // refuses the save.
    QTest::newRow("one byte over the bound") << "over the bound" << false << "" << cannotWrite;
    QTest::newRow("a terabyte") << "terabyte" << false << "" << cannotWrite;
}

void tst_settings::unusualSettingsFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, asNobody);
    QFETCH(QString, error);
    if (asNobody && !unprivileged::available())
        QSKIP("starting a process as another user needs root");

    TempDrives drives;
    const QString c = drives.map(u'C');
    const QString host = TempDrives::host(kIni);
    const QByteArray old = "[Copy]\r\nfile=D:\\Alt\\||\r\n";
    if (kind == "folder") {
        TempDrives::makeFolder(kIni + "\\");
#ifndef Q_OS_WIN
    } else if (kind == "/dev/zero") {
        // A link to `/dev/zero` makes the settings file a device whose reads never end.
        filesetup::link(host, "/dev/zero");
    } else if (kind == "FIFO") {
        QVERIFY(::mkfifo(QFile::encodeName(host).constData(), 0666) == 0);
    } else if (kind == "behind links") {
        TempDrives::writeFile("C:\\Real\\settings.ini", old);
        // `kIni` links to `Real/chain.ini`, which links to `settings.ini`, the real file.
        filesetup::link(TempDrives::host("C:\\Real\\chain.ini"), "settings.ini");
        filesetup::link(host, "Real/chain.ini");
#endif
    } else {
        TempDrives::writeFile(kIni, old);
    }
    if (kind == "over the bound" || kind == "terabyte") {
        // Sparse: the length is what counts, not the blocks.
        QVERIFY(QFile::resize(host, kind == "terabyte" ? qint64(1) << 40 : settingsfile::kMostBytes + 1));
    }
#ifdef Q_OS_WIN
    if (kind == "read-only")
        filesetup::makeReadOnly(host);
#else
    if (kind == "unreadable")
        filesetup::own(host, 0, 0, 0600);
    if (kind == "read-only")
        filesetup::own(host, 0, 0, 0444);
    if (kind == "other owner") {
        // A colleague's file in a folder that the group may write: the save goes into the file.
        filesetup::own(host, 1000, unprivileged::kNobody, 0660);
        filesetup::own(c, 0, unprivileged::kNobody, 0775);
        if (!asNobody)
            filesetup::addAclEntry(host, "u:1001:rw");
    }
#endif
    // Owner, mode, ACL, links, inode and content before the save, to compare with afterwards.
    const FileState before = FileState::of(host);
    const qint64 beforeSize = QFileInfo(host).size();
    const QString beforeTarget = QFileInfo(host).symLinkTarget();

    const QString entry = "D:\\Neu\\";
    QString startUp;
    QString outcome = "ok";
    if (asNobody) {
#ifndef Q_OS_WIN
        unprivileged::openPathToEveryone(c);
        // The helper prints two lines: the copy list as its start-up read it, and its save's
        // outcome.
        const QStringList output = unprivileged::fileOp(c, c, {"save", kIni, entry});
        QCOMPARE(output.size(), 2);
        startUp = output[0];
        outcome = output[1];
#endif
    } else {
        IniFile ini(kIni);
        startUp = storedlists::readText(ini, storedlists::copyList);
        // Another program on the same file saves in between.
        IniFile other(kIni);
        if (kind == "list changed")
            storedlists::save(other, storedlists::copyList, {"D:\\Anders\\"});
        if (kind == "other list changed")
            storedlists::save(other, storedlists::userFolders, {"C:\\anna\\"});
        try {
            storedlists::save(ini, storedlists::copyList, {entry});
        } catch (const AppError &refused) {
            outcome = refused.message();
        }
    }
    QTEST(startUp, "startUp");
    QCOMPARE(outcome, error.isEmpty() ? "ok" : error);

    const FileState after = FileState::of(host);
    // `list changed` is refused but the file did change, by the other program's save, so it is
    // checked with the lists in the other branch.
    if (!error.isEmpty() && kind != "list changed") {
        // Refused: the file as it was, byte for byte (the sparse ones by their length).
        QCOMPARE(after.inode, before.inode);
        QCOMPARE(after.content, before.content);
        QCOMPARE(QFileInfo(host).size(), beforeSize);
    } else {
        QStringList expected{entry};
        if (kind == "list changed")
            expected = {"D:\\Anders\\"};
        QCOMPARE(listcodec::decode(storedlists::readText(IniFile(kIni), storedlists::copyList)),
                 expected);
        if (kind == "other list changed")
            QCOMPARE(storedlists::readText(IniFile(kIni), storedlists::userFolders), "C:\\anna\\||");
        if (kind == "behind links")
            QCOMPARE(TempDrives::readFile("C:\\Real\\settings.ini"), QByteArray("[Copy]\r\nfile=D:\\Neu\\||\r\n"));
    }
    // The file keeps its owner, mode, ACL and links.
    QCOMPARE(after.owner, before.owner);
    QCOMPARE(after.mode, before.mode);
    QCOMPARE(after.acl, before.acl);
    QCOMPARE(after.symbolicLink, before.symbolicLink);
    QCOMPARE(QFileInfo(host).symLinkTarget(), beforeTarget);
    // As nobody the save had to go into the file itself, so the inode is unchanged.
    if (asNobody && kind == "other owner")
        QCOMPARE(after.inode, before.inode); // written in place: it may not be given to its owner
    // No `.rx-` name of any kind, folders and system entries included, remains in the folder.
    const QStringList left = QDir(c).entryList({".rx-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
}

void tst_settings::location_data()
{
    // Files on drive C:, in Windows form; "-" for none. Which of them exist is given apart.
    QTest::addColumn<QString>("given");       // --settings
    QTest::addColumn<QString>("environment"); // RXUPDATER_SETTINGS
    QTest::addColumn<QString>("userFile");    // the host's per-user file
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("systemFile");

    using S = settingslocation::Source;
    // The file beside the program is in the folder of `programFile`.
    const QString beside = QStringLiteral("C:\\Prog\\TKBackupqrn.ini");
    const QString user = QStringLiteral("C:\\home\\anna\\.config\\rxupdater\\TKBackupqrn.ini");
    const QString system = QStringLiteral("C:\\etc\\rxupdater\\TKBackupqrn.ini");
    // The order is `--settings`, then the environment, then the file beside the program if it
    // exists, then the user's file even when missing, and beside the program where there is no
    // user file.
    QTest::newRow("beside the program when it is there")
            << "-" << "-" << user << QStringList{beside, user} << beside << int(S::BesideProgram) << "";
    QTest::newRow("else the user's file, even before it exists")
            << "-" << "-" << user << QStringList{} << user << int(S::UserConfiguration) << "";
    QTest::newRow("a host without per-user files: beside the program")
            << "-" << "-" << "-" << QStringList{} << beside << int(S::BesideProgram) << "";
    QTest::newRow("the environment over the file beside the program")
            << "-" << "C:\\other.ini" << user << QStringList{beside} << "C:\\other.ini"
            << int(S::Environment) << "";
    // The environment's path is expanded as a Windows path: slashes become backslashes and `..` is
    // applied, and the drive keeps its lower case.
    QTest::newRow("the environment in Windows form with / and ..")
            << "-" << "c:/x/../other.ini" << user << QStringList{} << "c:\\other.ini"
            << int(S::Environment) << "";
    QTest::newRow("--settings over the environment")
            << "C:\\given.ini" << "C:\\other.ini" << user << QStringList{beside} << "C:\\given.ini"
            << int(S::CommandLine) << "";
    // The system file is reported only when it exists, whichever file is chosen.
    QTest::newRow("the system file when it exists")
            << "-" << "-" << user << QStringList{system} << user << int(S::UserConfiguration) << system;
    QTest::newRow("the system file beside a given file too")
            << "C:\\given.ini" << "-" << user << QStringList{system} << "C:\\given.ini"
            << int(S::CommandLine) << system;
}

void tst_settings::location()
{
    QFETCH(QString, given);
    QFETCH(QString, environment);
    QFETCH(QString, userFile);
    QFETCH(QStringList, existing);
    TempDrives drives;
    drives.map(u'C');
    for (const QString &file : existing)
        TempDrives::writeFile(file, "[Copy]\r\n");
    // `-` stands for no file and gives an empty host path.
    const auto hostOf = [](const QString &windowsPath) {
        return windowsPath == u"-" ? QString() : TempDrives::host(windowsPath);
    };
    settingslocation::Inputs inputs;
    inputs.programFile = QStringLiteral("C:\\Prog\\RXUpdater.exe");
    inputs.givenFile = given == u"-" ? QString() : given;
    inputs.environmentFile = environment == u"-" ? QString() : environment;
    inputs.userFile = hostOf(userFile);
    // The system file is always offered; the expected column shows when it is reported.
    inputs.systemFile = TempDrives::host(QStringLiteral("C:\\etc\\rxupdater\\TKBackupqrn.ini"));

    const settingslocation::Location location = settingslocation::locate(inputs);

    QTEST(location.file, "file");
    QTEST(int(location.source), "source");
    QTEST(location.systemFile, "systemFile");
}

void tst_settings::firstSaveMakesTheUsersFolder()
{
    TempDrives drives;
    drives.map(u'C');
    const QString file = QStringLiteral("C:\\home\\.config\\rxupdater\\TKBackupqrn.ini");
    TempDrives::makeFolder(QStringLiteral("C:\\home"));
    IniFile ini(file);
    QCOMPARE(storedlists::readText(ini, storedlists::copyList), QString());
    QVERIFY(!TempDrives::exists(QStringLiteral("C:\\home\\.config")));

    // The read above created nothing; `prepareFolder` makes both missing folders.
    QVERIFY(settingslocation::prepareFolder(file));
    storedlists::save(ini, storedlists::copyList, {QStringLiteral("D:\\a.txt")});

    QCOMPARE(TempDrives::readFile(file), utf16le("[Copy]\r\nfile=D:\\a.txt||\r\n"));
    // The new folders are their owner's alone, as configuration folders are; the save left no
    // temporary file anywhere.
#ifndef Q_OS_WIN
    for (const QString &folder : {QStringLiteral("C:\\home\\.config"),
                                  QStringLiteral("C:\\home\\.config\\rxupdater")}) {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(TempDrives::host(folder)).constData(), &info), 0);
        // Only the owner may read, write and enter the new folders.
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
    }
#endif
    QCOMPARE(TempDrives::temporaryFilesBelow(QStringLiteral("C:\\")), QStringList());
    // An existing folder is taken as it is.
    QVERIFY(settingslocation::prepareFolder(file));
}

void tst_settings::unwritableLocationNamesTheFile()
{
    TempDrives drives;
    drives.map(u'C');
    // A file where the configuration folder should be: no folder can be made there.
    TempDrives::writeFile(QStringLiteral("C:\\home\\.config"), "not a folder");
    const QString file = QStringLiteral("C:\\home\\.config\\rxupdater\\TKBackupqrn.ini");
    IniFile ini(file);

    // `prepareFolder` reports the failure, the save is refused with the file's name, and the
    // obstacle is left as it was.
    QVERIFY(!settingslocation::prepareFolder(file));
    try {
        storedlists::save(ini, storedlists::userFolders, {QStringLiteral("C:\\a\\")});
        QFAIL("the write was not refused");
    } catch (const AppError &error) {
        QCOMPARE(error.message(), "In " + file + " kann nicht geschrieben werden");
    }
    QCOMPARE(TempDrives::readFile(QStringLiteral("C:\\home\\.config")), QByteArray("not a folder"));
}

void tst_settings::oneReadingOutcome_data()
{
    QTest::addColumn<QString>("made"); // "file", "folder", "none" or "over the bound"
    QTest::addColumn<int>("outcome");
    using O = settingsfile::ReadResult::Outcome;
    // A file reads as `Read`, nothing as `Missing`; a folder and an oversized file both read as
    // `Unreadable`, not as empty.
    QTest::newRow("a file") << "file" << int(O::Read);
    QTest::newRow("nothing there") << "none" << int(O::Missing);
    QTest::newRow("a folder") << "folder" << int(O::Unreadable);
    QTest::newRow("one byte over the bound") << "over the bound" << int(O::Unreadable);
}

// The window, the console and the list commands decide from one reading: what it read is what the
// lists hold, and an unreadable file is never taken for an empty one.
void tst_settings::oneReadingOutcome()
{
    QFETCH(QString, made);
    QFETCH(int, outcome);
    using O = settingsfile::ReadResult::Outcome;
    TempDrives drives;
    drives.map(u'C');
    const QByteArray content = "[Copy]\r\nfile=D:\\a.txt||\r\n";
    if (made == u"file" || made == u"over the bound")
        TempDrives::writeFile(kIni, content);
    if (made == u"over the bound")
        QVERIFY(QFile::resize(TempDrives::host(kIni), settingsfile::kMostBytes + 1));
    if (made == u"folder")
        TempDrives::makeFolder(kIni);

    const settingsfile::ReadResult read = settingsfile::read(kIni);
    QCOMPARE(int(read.outcome), outcome);
    // Bytes come only with `Read`, and every other outcome carries an error. `isThere` is true for
    // anything at the path, folder and oversized file included.
    QCOMPARE(read.bytes, outcome == int(O::Read) ? content : QByteArray());
    QCOMPARE(bool(read.error), outcome != int(O::Read));
    QCOMPARE(settingsfile::isThere(kIni), outcome != int(O::Missing));
    const IniFile ini(kIni);
    // `listcommands::read` throws for an unreadable file and gives an empty list for a missing
    // one.
    try {
        const QStringList entries = listcommands::read(ini, storedlists::copyList);
        QVERIFY2(outcome != int(O::Unreadable), "an unreadable file was read as a list");
        QCOMPARE(entries, outcome == int(O::Read) ? QStringList{"D:\\a.txt"} : QStringList{});
    } catch (const AppError &error) {
        QCOMPARE(outcome, int(O::Unreadable));
        QCOMPARE(error.message(), "Die Einstellungsdatei " + kIni + " kann nicht gelesen werden");
    }
    // A drive that is not there holds no file.
    QCOMPARE(settingsfile::read(QStringLiteral("Q:\\TKBackupqrn.ini")).outcome, O::Missing);
}

void tst_settings::downloadKeysFromTheSystemFile_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("publisher");
    QTest::addColumn<bool>("allowSha1");

    const QByteArray lists = "[Copy]\r\nfile=D:\\a.txt||\r\n";
    // Each download key is looked up first in the user's file and, when missing there, in the
    // system file.
    QTest::newRow("no Download section: all from the system file")
            << lists << "system.example" << "System GmbH" << true;
    QTest::newRow("the user's keys win, the missing ones come from the system file")
            << QByteArray(lists + "[Download]\r\nHost=own.example:8080\r\n")
            << "own.example:8080" << "System GmbH" << true;
    // The section name matches without case, an empty value counts as missing, and `AllowSha1=0`
    // gives false where the system file's `ja` gives true.
    QTest::newRow("an empty value counts as missing")
            << QByteArray("[download]\r\nhost=\r\nPublisher=Eigene AG\r\nAllowSha1=0\r\n")
            << "system.example" << "Eigene AG" << false;
}

void tst_settings::downloadKeysFromTheSystemFile()
{
    QFETCH(QByteArray, user);
    TempDrives drives;
    drives.map(u'C');
    const QString system = QStringLiteral("C:\\etc\\TKBackupqrn.ini");
    TempDrives::writeFile(kIni, user);
    const QByteArray systemContent = "; Voreinstellungen\r\n[Download]\r\nHost=system.example\r\n"
                                     "Publisher=System GmbH\r\nAllowSha1=ja\r\n";
    TempDrives::writeFile(system, systemContent);
    const IniFile userFile(kIni);
    const IniFile systemFile(system);

    // The system file is passed by pointer next to the user's file.
    const installerdownload::DownloadSettings settings =
            installerdownload::readSettings(userFile, &systemFile);

    QTEST(settings.host, "host");
    QTEST(settings.publisher, "publisher");
    QTEST(settings.allowSha1, "allowSha1");
    // Read, never written.
    QCOMPARE(TempDrives::readFile(system), systemContent);
    QCOMPARE(TempDrives::readFile(kIni), user);
}

#ifndef Q_OS_WIN
namespace {

// A child started as nobody (uid and gid 65534) or as this process's user.
void startAs(QProcess &child, bool asNobody, const QString &program, const QStringList &arguments)
{
    // `setpriv` takes uid and gid 65534 and drops all supplementary groups before starting the
    // program.
    if (asNobody)
        child.start(QStringLiteral("setpriv"),
                    QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", program} + arguments);
    else
        child.start(program, arguments);
}

QString helper(const QString &name)
{
    // Helper programs are built into the test's own folder.
    return QCoreApplication::applicationDirPath() + u'/' + name;
}

} // namespace
#endif

// Whoever may read the settings file and its folder but not write the file cannot hold up a save:
// the lock is a file that only writers can open, and locks on the folder or on the settings file
// itself count for nothing.
void tst_settings::saveLockHeldOnlyByWriters()
{
#ifdef Q_OS_WIN
    QSKIP("the other user is a child started with setpriv, which Windows does not have");
#else
    if (!unprivileged::available())
        QSKIP("starting a process as another user needs root");
    TempDrives drives;
    const QString c = drives.map(u'C');
    unprivileged::openPathToEveryone(c);
    // Mode 0755 lets the other user read the folder but create nothing in it.
    QVERIFY(::chmod(QFile::encodeName(c).constData(), 0755) == 0);
    IniFile ini(kIni);
    storedlists::save(ini, storedlists::copyList, {QStringLiteral("D:\\a\\")});
    // The file becomes readable but not writable for others; the save that follows leaves the lock
    // file checked below.
    QVERIFY(::chmod(QFile::encodeName(TempDrives::host(kIni)).constData(), 0644) == 0);
    storedlists::save(ini, storedlists::copyList, {QStringLiteral("D:\\b\\")});
    // The lock file sits in the settings file's folder, named with a leading dot and `.lock` after
    // the file name.
    const QString lockFile = c + QStringLiteral("/.TKBackupqrn.ini.lock");
    QVERIFY(QFile::exists(lockFile));

    // nobody holds what can be held: the folder and the settings file, opened for reading.
    QProcess onFolder, onFile, onLock;
    // `flock` holds the folder and the settings file, both opened for reading, while its `sleep`
    // runs.
    startAs(onFolder, true, QStringLiteral("flock"), {c, "sleep", "60"});
    startAs(onFile, true, QStringLiteral("flock"), {TempDrives::host(kIni), "sleep", "60"});
    // With `-n`, `flock` fails at once instead of waiting; it must fail because the other user
    // cannot open the lock file.
    startAs(onLock, true, QStringLiteral("flock"), {"-n", lockFile, "sleep", "60"});
    QVERIFY(onLock.waitForFinished(30000));
    QVERIFY2(onLock.exitCode() != 0, "nobody opened the lock file");
    QVERIFY(onFolder.waitForStarted() && onFile.waitForStarted());
    QTest::qWait(300); // the holders have their locks (a later one would not change the outcome)
    QCOMPARE(onFolder.state(), QProcess::Running);
    QCOMPARE(onFile.state(), QProcess::Running);

    // The save goes through while both holders keep their locks, so it takes neither of them.
    storedlists::save(ini, storedlists::copyList, {QStringLiteral("D:\\c\\")});
    QCOMPARE(storedlists::readText(IniFile(kIni), storedlists::copyList), QStringLiteral("D:\\c\\||"));
    for (QProcess *holder : {&onFolder, &onFile}) {
        ::kill(pid_t(holder->processId()), SIGKILL);
        holder->waitForFinished();
    }
#endif
}

// A user who may write the settings file but whose save finds no lock it can take (the folder
// takes no new file from them, and no lock file is there) saves nothing, and says so.
void tst_settings::saveRefusedWhereNoLockCanBeTaken()
{
#ifdef Q_OS_WIN
    QSKIP("the other user is a child started with setpriv, which Windows does not have");
#else
    if (!unprivileged::available())
        QSKIP("starting a process as another user needs root");
    TempDrives drives;
    const QString c = drives.map(u'C');
    const QString d = drives.map(u'D');
    unprivileged::openPathToEveryone(c);
    QVERIFY(::chmod(QFile::encodeName(c).constData(), 0755) == 0);
    const QByteArray old = "[Copy]\r\nfile=D:\\a\\||\r\n";
    TempDrives::writeFile(kIni, old);
    // The file is writable for everyone, but the folder takes no new file from the other user and
    // no save has made a lock file yet.
    QVERIFY(::chmod(QFile::encodeName(TempDrives::host(kIni)).constData(), 0666) == 0);

    // The save runs as the other user and reports its start-up list and the outcome of the save.
    const QStringList shown = unprivileged::fileOp(c, d, {"save", kIni, "D:\\neu\\"});

    QCOMPARE(shown, (QStringList{"D:\\a\\||", "In C:\\TKBackupqrn.ini kann nicht geschrieben werden"}));
    QCOMPARE(TempDrives::readFile(kIni), old);
    // The refused save created neither a lock file nor a temporary file.
    QCOMPARE(QDir(c).entryList(QDir::Files | QDir::Hidden), QStringList{"TKBackupqrn.ini"});
#endif
}

// Two users add to one list at the same time, each add a save of its own: every add that reported
// success is in the file at the end.
void tst_settings::concurrentAddsFromTwoUsersLoseNothing()
{
#ifdef Q_OS_WIN
    QSKIP("the other user is a child started with setpriv, which Windows does not have");
#else
    if (!unprivileged::available())
        QSKIP("starting a process as another user needs root");
    TempDrives drives;
    const QString c = drives.map(u'C');
    const QString d = drives.map(u'D');
    unprivileged::openPathToEveryone(c);
    // Mode 0777 lets both users create files in the folder.
    QVERIFY(::chmod(QFile::encodeName(c).constData(), 0777) == 0);
    TempDrives::writeFile(kIni, "[Copy]\r\nfile=\r\n");
    QVERIFY(::chmod(QFile::encodeName(TempDrives::host(kIni)).constData(), 0666) == 0);
    // The owner's save gives the lock file the settings file's rights.
    IniFile ini(kIni);
    storedlists::save(ini, storedlists::copyList, {});

    QProcess asRoot, asNobody;
    // Both helpers add to the copy list at the same time, one as this process's user and one as
    // nobody.
    startAs(asRoot, false, helper(QStringLiteral("file_op")), {c, d, "add", kIni, "root"});
    startAs(asNobody, true, helper(QStringLiteral("file_op")), {c, d, "add", kIni, "nobody"});
    QVERIFY(asRoot.waitForFinished(120000) && asNobody.waitForFinished(120000));
    QCOMPARE(asRoot.exitCode(), 0);
    QCOMPARE(asNobody.exitCode(), 0);

    const QStringList stored = listcodec::decode(storedlists::readText(IniFile(kIni), storedlists::copyList));
    const QSet<QString> inFile(stored.begin(), stored.end());
    int reported = 0;
    for (QProcess *child : {&asRoot, &asNobody}) {
        // A line `added X` is an add the child reported as saved; `X` starts at offset 6.
        for (const QString &line : QString::fromUtf8(child->readAllStandardOutput()).split(u'\n')) {
            if (!line.startsWith(QStringLiteral("added ")))
                continue;
            ++reported;
            QVERIFY2(inFile.contains(line.mid(6)), qPrintable(line + QStringLiteral(" is missing")));
        }
    }
    qInfo("adds reported: %d, entries stored: %d", reported, int(stored.size()));
    QVERIFY(reported > 0);
    // Each reported add is present, and the equal count shows that the file holds nothing more.
    QCOMPARE(int(stored.size()), reported);
#endif
}

// A reader while another user saves the file in place (the folder takes no new file from that
// user) takes one whole list or the other, never new bytes followed by an old tail.
void tst_settings::readerNeverTakesATornFile()
{
#ifdef Q_OS_WIN
    QSKIP("the other user is a child started with setpriv, which Windows does not have");
#else
    if (!unprivileged::available())
        QSKIP("starting a process as another user needs root");
    TempDrives drives;
    const QString c = drives.map(u'C');
    IniFile ini(kIni);
    // The first save makes the file and the second, after the rights change, gives the lock file
    // the settings file's rights.
    storedlists::save(ini, storedlists::copyList, killsave::listA());
    QVERIFY(::chmod(QFile::encodeName(TempDrives::host(kIni)).constData(), 0666) == 0);
    QVERIFY(::chmod(QFile::encodeName(c).constData(), 0755) == 0);
    unprivileged::openPathToEveryone(c);
    storedlists::save(ini, storedlists::copyList, killsave::listA());
    const QString a = listcodec::encode(killsave::listA());
    const QString b = listcodec::encode(killsave::listB());

    QProcess writer;
    // `save_loop` saves as nobody, who may write the file but not its folder, so its saves go into
    // the file itself.
    startAs(writer, true, helper(QStringLiteral("save_loop")), {c});
    // The first output shows the loop has started saving.
    QVERIFY(writer.waitForReadyRead(10000));
    int sawA = 0, sawB = 0;
    for (int read = 0; read < 2000; ++read) {
        const QString stored = storedlists::readText(IniFile(kIni), storedlists::copyList);
        if (stored == a)
            ++sawA;
        else if (stored == b)
            ++sawB;
        else
            QFAIL(qPrintable(QStringLiteral("read %1: a list of %2 characters").arg(read).arg(stored.size())));
    }
    QCOMPARE(writer.state(), QProcess::Running); // it saved all along
    ::kill(pid_t(writer.processId()), SIGKILL);
    writer.waitForFinished();
    qInfo("reads: list A %d, list B %d", sawA, sawB);
    // Reads of list B show that the reads overlapped the writer's saves.
    QVERIFY(sawB > 0); // the reads overlapped the saves
#endif
}

// A save paused half-way through writing the file in place (its writer descheduled for longer
// than any number of reads take) holds the update lock: a reader waits for the end of the save
// rather than take the half-written file, which stays the same from read to read.
void tst_settings::readerWaitsForAPausedSave()
{
#ifdef Q_OS_WIN
    QSKIP("a save in place opens the file for no sharing there: no reader opens it meanwhile");
#else
    TempDrives drives;
    drives.map(u'C');
    IniFile ini(kIni);
    storedlists::save(ini, storedlists::copyList, {QStringLiteral("D:\\Alt\\Ordner\\")});
    const QString host = TempDrives::host(kIni);
    hostfiles::UpdateLock lock;
    // Takes the update lock as a save does; the half-written file below is made while it is held.
    QCOMPARE(hostfiles::lockForUpdate(hostfiles::fromHostText(host), lock), HostError());
    const QByteArray saved = "[Copy]\r\nfile=D:\\Neu\\||\r\n";
    QFile file(host);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Only the first 16 bytes of the new content land, so the old file's tail follows them.
    QVERIFY(file.write(saved.first(16)) == 16 && file.flush()); // the old file's tail follows

    // The reader runs on another thread so that this thread can watch it block.
    auto reader = std::async(std::launch::async, [] {
        return storedlists::readText(IniFile(kIni), storedlists::copyList);
    });
    // Far longer than two reads of the half-written file take.
    QCOMPARE(reader.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    // The save is finished: the whole new content, then truncation to its length.
    QVERIFY(file.seek(0) && file.write(saved) == saved.size() && file.resize(saved.size()));
    file.close();
    // The lock is released only once the file is whole, so the reader then reads the new list.
    lock.close();
    QCOMPARE(reader.get(), QStringLiteral("D:\\Neu\\||"));
#endif
}

QTEST_GUILESS_MAIN(tst_settings)
#include "tst_settings.moc"
