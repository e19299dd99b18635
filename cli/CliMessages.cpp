/*
 * Builds the German texts of rxupdater-cli: the usage and per-command help, the command-line
 * errors, the start and end lines of the log, list output, copy and download progress and
 * summaries, and signature verdicts. The usage and help both come from one constant table,
 * kCommands, so the command order and wording appear in one place. Counts, byte sizes and
 * percentages are formatted in the German locale through counted and percent. The functions only
 * format their arguments and read constant tables, so they can be called in any order.
 */
#include "CliMessages.h"

#include "AppError.h"
#include "CodeSignature.h"
#include "InstallerDownload.h"
#include "SettingsRead.h"

#include <QDateTime>
#include <QLocale>

namespace climessages {

namespace {

// The German locale groups thousands with a period and uses a decimal comma, so 1234 becomes
// "1.234".
QLocale german()
{
    return QLocale(QLocale::German, QLocale::Germany);
}

// "1 Datei", "1.234 Dateien"
QString counted(qint64 count, const QString &one, const QString &many)
{
    // Only a count of exactly 1 takes the singular, so 0 gives "0 Dateien".
    return german().toString(count) + u' ' + (count == 1 ? one : many);
}

} // namespace

namespace {

// What each command takes and does, in the order the usage lists them.
struct CommandHelp
{
    // Compared exactly and case-sensitively by helpOf.
    const char *name;
    const char *synopsis; // after the command's name
    const char *text;     // lines of the description, each indented by the usage
};

// The order here is the order usage() prints. "help", "--help" and "--version" are not in the
// table, so helpOf returns null for them.
const CommandHelp kCommands[] = {
    {"copy", "[--keep-going] [--dry-run] [--changed-only]",
     "jeden Eintrag der Kopierliste in jedes User-Verzeichnis kopieren\n"
     "--keep-going: nach einem Fehler mit dem nächsten Paar weitermachen\n"
     "--dry-run: nur die Paare nennen, die kopiert würden; nichts schreiben\n"
     "--changed-only: nur Dateien kopieren, die am Ziel fehlen oder in Größe\n"
     "oder Änderungszeit abweichen"},
    {"download", "update|graphics [--no-start]",
     "das Update oder die Grafiken für RX laden, als TKUpdate.exe im Ordner\n"
     "Dokumente speichern (er wird angelegt, wenn er fehlt), die Signatur prüfen\n"
     "und es starten\n"
     "--no-start: nicht starten"},
    {"verify", "DATEI [--publisher NAME] [--roots PEM] [--allow-sha1]",
     "die Signatur einer Datei prüfen; ohne Optionen gelten Publisher,\n"
     "TrustedRoots und AllowSha1 der Einstellungen"},
    {"list", "", "beide Listen zeigen"},
    {"add-user", "VERZEICHNIS", "ein User-Verzeichnis hinzufügen"},
    {"remove-user", "VERZEICHNIS", "ein User-Verzeichnis entfernen"},
    {"add-file", "DATEI", "eine Datei zur Kopierliste hinzufügen"},
    {"add-folder", "VERZEICHNIS", "ein Verzeichnis zur Kopierliste hinzufügen"},
    {"remove-entry", "PFAD", "einen Eintrag der Kopierliste entfernen"},
};

const CommandHelp *helpOf(const QString &command)
{
    for (const CommandHelp &help : kCommands) {
        if (command == QLatin1String(help.name))
            return &help;
    }
    return nullptr;
}

// An empty synopsis adds nothing, so for "list" the text ends in "[--quiet] list" with no trailing
// space.
QString synopsisOf(const CommandHelp &help)
{
    QString text = QStringLiteral("rxupdater-cli [--settings DATEI] [--quiet] ") + QString::fromUtf8(help.name);
    if (*help.synopsis)
        text += u' ' + QString::fromUtf8(help.synopsis);
    return text;
}

// The indent goes before every line, the first included. Empty text gives one line that holds only
// the indent.
QString indented(const char *text, const QString &indent)
{
    QStringList lines = QString::fromUtf8(text).split(u'\n');
    for (QString &line : lines)
        line.prepend(indent);
    return lines.join(u'\n');
}

const char kCommonText[] =
        "--settings DATEI: die Einstellungsdatei. Ohne die Option gilt die Datei aus der\n"
        "Umgebungsvariablen RXUPDATER_SETTINGS, sonst TKBackupqrn.ini neben dem Programm,\n"
        "wenn es sie dort gibt, sonst $XDG_CONFIG_HOME/rxupdater/TKBackupqrn.ini\n"
        "(~/.config/rxupdater/TKBackupqrn.ini). Fehlende Einträge im Abschnitt [Download]\n"
        "kommen aus /etc/rxupdater/TKBackupqrn.ini.\n"
        "--quiet: nur Fehler und die Zusammenfassung ausgeben.\n"
        "Pfade in Windows-Form (C:\\Talvek\\anna\\) oder in der Form dieses Systems.";

const char kExitText[] =
        "Rückgabewert: 0 alles erledigt, 1 Fehler (nichts oder nicht alles erledigt),\n"
        "2 ungültiger Aufruf, 3 erledigt, aber Paare fehlgeschlagen (--keep-going oder\n"
        "Fehler innerhalb von Verzeichnissen),\n"
        "4 Signatur abgelehnt.";

// A time in a log, with its offset from UTC so that lines from several machines compare.
QString logTime(const QDateTime &time)
{
    // Converting to a fixed offset makes the ISO text carry that offset, such as "+02:00", so
    // times logged in different zones still compare.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

// Whole per cent, never 100 before the end.
qint64 percent(qint64 done, qint64 total)
{
    // An unknown or zero total gives 0 instead of dividing by zero.
    if (total <= 0)
        return 0;
    // 999 of 1000 gives 99, because the division truncates. 1000 of 1000 and 1200 of 1000 both
    // give 100.
    return done >= total ? 100 : qMin<qint64>(99, done * 100 / total);
}

} // namespace

QString usage()
{
    QString text = QStringLiteral("Aufruf: rxupdater-cli [--settings DATEI] [--quiet] BEFEHL [ARGUMENT] [OPTIONEN]\n"
                                  "\nBefehle:\n");
    for (const CommandHelp &help : kCommands) {
        QString head = QStringLiteral("  ") + QString::fromUtf8(help.name);
        if (*help.synopsis)
            head += u' ' + QString::fromUtf8(help.synopsis);
        text += head + u'\n' + indented(help.text, QStringLiteral("      ")) + u'\n';
    }
    // These entries are written by hand because they are not in kCommands.
    text += QStringLiteral("  help [BEFEHL]\n      die Hilfe zu allen Befehlen oder zu einem\n"
                           "  --help, --version\n      diese Hilfe, die Version\n\n");
    return text + QString::fromUtf8(kCommonText) + QStringLiteral("\n\n") + QString::fromUtf8(kExitText);
}

QString commandHelp(const QString &command)
{
    const CommandHelp *help = helpOf(command);
    // Unknown or empty commands, "help" among them, get the full usage.
    if (!help)
        return usage();
    return QStringLiteral("Aufruf: ") + synopsisOf(*help) + QStringLiteral("\n\n")
           + indented(help->text, QStringLiteral("  ")) + QStringLiteral("\n\n")
           + QString::fromUtf8(kCommonText) + QStringLiteral("\n\n") + QString::fromUtf8(kExitText);
}

// Gives a one-line hint for error output, pointing to the longer help; an unknown command gets the
// generic line.
QString usageHint(const QString &command)
{
    if (const CommandHelp *help = helpOf(command)) {
        return QStringLiteral("Aufruf: %1 (mehr mit „rxupdater-cli help %2“)")
                .arg(synopsisOf(*help), command);
    }
    return QStringLiteral("Aufruf: rxupdater-cli [--settings DATEI] [--quiet] BEFEHL [ARGUMENT] "
                          "[OPTIONEN] (alle Befehle mit „rxupdater-cli --help“)");
}

QString runStarted(const QDateTime &time, const QStringList &arguments)
{
    QStringList shown;
    // Empty arguments and arguments with a space are put in quotes, so each one stays distinct in
    // the joined line.
    for (const QString &argument : arguments)
        shown.append(argument.contains(u' ') || argument.isEmpty() ? u'"' + argument + u'"' : argument);
    // trimmed() removes the trailing space that an empty argument list would leave after
    // "rxupdater-cli".
    return QStringLiteral("Beginn %1: rxupdater-cli %2").arg(logTime(time), shown.join(u' ')).trimmed();
}

QString runEnded(const QDateTime &time, int exitCode)
{
    return QStringLiteral("Ende %1: Rückgabewert %2").arg(logTime(time)).arg(exitCode);
}

QString version(const QString &number)
{
    return QStringLiteral("rxupdater-cli %1").arg(number);
}

QString noCommand() { return QStringLiteral("Kein Befehl angegeben"); }

QString unknownCommand(const QString &name)
{
    return QStringLiteral("Unbekannter Befehl „%1“").arg(name);
}

QString unknownOption(const QString &option)
{
    return QStringLiteral("Unbekannte Option „%1“").arg(option);
}

QString optionNeedsValue(const QString &option)
{
    return QStringLiteral("Die Option „%1“ verlangt einen Wert").arg(option);
}

QString optionGivenTwice(const QString &option)
{
    return QStringLiteral("Die Option „%1“ ist mehrfach angegeben").arg(option);
}

QString optionNotFor(const QString &option, const QString &command)
{
    return QStringLiteral("Die Option „%1“ gilt nicht für „%2“").arg(option, command);
}

QString missingOperand(const QString &command, const QString &placeholder)
{
    return QStringLiteral("Zu „%1“ fehlt %2").arg(command, placeholder);
}

QString extraOperand(const QString &command, const QString &operand)
{
    // The placeholders are filled by number, not position, so the operand appears first in the
    // text even though it is the second argument.
    return QStringLiteral("Überzähliges Argument „%2“ für „%1“").arg(command, operand);
}

QString unknownDownload(const QString &kind)
{
    return QStringLiteral("„download“ lädt „update“ oder „graphics“, nicht „%1“").arg(kind);
}

QString settingsMissing(const QString &path)
{
    return QStringLiteral("Die Einstellungsdatei %1 wurde nicht gefunden").arg(path);
}

QString settingsUnreadable(const QString &path)
{
    return settingsfile::unreadableText(path); // the list commands say the same
}

QString userFoldersName() { return QStringLiteral("User TALVEK 7 Verzeichnisse"); }
QString copyListName() { return QStringLiteral("zu kopierende Dateien"); }

QString listHeading(const QString &listName)
{
    return listName + u':';
}

QString listEntry(const QString &entry)
{
    return QStringLiteral("  ") + entry;
}

QString added(const QString &entry, const QString &listName)
{
    // As elsewhere here, %2 (the list name) appears before %1 (the entry) in the text.
    return QStringLiteral("Hinzugefügt zu „%2“: %1").arg(entry, listName);
}

QString removed(const QString &entry, const QString &listName)
{
    return QStringLiteral("Entfernt aus „%2“: %1").arg(entry, listName);
}

QString notInList(const QString &entry, const QString &listName)
{
    return QStringLiteral("Die Liste „%2“ enthält „%1“ nicht").arg(entry, listName);
}

QString copyProgress(qint64 pair, qint64 pairs, qint64 files, qint64 bytes)
{
    // Pair numbers are plain numbers; files and bytes get their unit through counted.
    return QStringLiteral("Paar %1 von %2, %3 mit %4 kopiert")
            .arg(german().toString(pair), german().toString(pairs),
                 counted(files, QStringLiteral("Datei"), QStringLiteral("Dateien")),
                 counted(bytes, QStringLiteral("Byte"), QStringLiteral("Bytes")));
}

QString copySummary(bool finished, qint64 userFolders, qint64 entries, qint64 files, qint64 bytes,
                    qint64 milliseconds, qint64 failures)
{
    // Milliseconds become seconds with one decimal and a decimal comma, so 2500 shows as "2,5".
    // The flag picks "Fertig" or "Abgebrochen".
    return QStringLiteral("%1: %2, %3, %4 mit %5 kopiert in %6 s, %7 Fehler")
            .arg(finished ? QStringLiteral("Fertig") : QStringLiteral("Abgebrochen"),
                 counted(userFolders, QStringLiteral("User-Verzeichnis"),
                         QStringLiteral("User-Verzeichnisse")),
                 counted(entries, QStringLiteral("Eintrag"), QStringLiteral("Einträge")),
                 counted(files, QStringLiteral("Datei"), QStringLiteral("Dateien")),
                 counted(bytes, QStringLiteral("Byte"), QStringLiteral("Bytes")),
                 german().toString(double(milliseconds) / 1000.0, 'f', 1),
                 german().toString(failures));
}

QString copyBigFiles(qint64 done, qint64 total)
{
    // The percentage stays below 100 until done reaches total.
    return QStringLiteral("große Dateien: %1 von %2 Bytes (%3 %)")
            .arg(german().toString(done), german().toString(total),
                 german().toString(percent(done, total)));
}

QString dryRunPair(const QString &entry, const QString &destination)
{
    return QStringLiteral("%1 -> %2").arg(entry, destination);
}

QString unchangedSkipped(qint64 files)
{
    return QStringLiteral("%1 unverändert übersprungen")
            .arg(counted(files, QStringLiteral("Datei"), QStringLiteral("Dateien")));
}

QString dryRunSummary(qint64 userFolders, qint64 entries)
{
    // The pair count is the product of the two lists, so 3 folders and 4 entries give "12 Paare".
    return QStringLiteral("Probelauf: %1, %2, %3; nichts kopiert")
            .arg(counted(userFolders, QStringLiteral("User-Verzeichnis"), QStringLiteral("User-Verzeichnisse")),
                 counted(entries, QStringLiteral("Eintrag"), QStringLiteral("Einträge")),
                 counted(userFolders * entries, QStringLiteral("Paar"), QStringLiteral("Paare")));
}

QString pairFailed(const QString &entry, const QString &destination, const QString &message)
{
    return QStringLiteral("%1 -> %2: %3").arg(entry, destination, withFinalPeriod(message));
}

QString concerning(const QString &subject, const QString &message)
{
    // The subject is left out when it is empty or already appears in the message, so a message
    // that already names its path does not repeat it.
    if (subject.isEmpty() || message.contains(subject))
        return withFinalPeriod(message);
    return subject + QStringLiteral(": ") + withFinalPeriod(message);
}

QString downloadProgress(qint64 bytes, qint64 total)
{
    // The window's text, with the total when the server announced one.
    const QString loaded = installerdownload::progressText(bytes);
    // A total of zero or less means the server announced no length, so only the loaded amount is
    // shown.
    if (total <= 0)
        return loaded;
    // total / 1024 is integer division, so 2,500,000 bytes shows as 2441 KB. That number comes
    // from QString::number and has no thousands separator, unlike the German-formatted percentage.
    return QStringLiteral("%1 von %2 KB (%3 %)")
            .arg(loaded, QString::number(total / 1024), german().toString(percent(bytes, total)));
}

QString documentsNotCreated(const QString &folder)
{
    return QStringLiteral("Der Ordner %1 kann nicht angelegt werden").arg(folder);
}

QString documentsNotWritable(const QString &folder)
{
    return QStringLiteral("In den Ordner %1 kann nicht geschrieben werden").arg(folder);
}

QString documentsCreated(const QString &folder)
{
    return QStringLiteral("Ordner angelegt: %1").arg(folder);
}

QString failuresHeading() { return QStringLiteral("Nicht kopiert:"); }

QString failedItem(const QString &item)
{
    return QStringLiteral("    ") + item;
}

QString failure(const QString &entry, const QString &destination, const QString &message)
{
    // Two spaces of indent, below failuresHeading; failedItem uses four for lines nested one level
    // deeper.
    return QStringLiteral("  %1 -> %2: %3").arg(entry, destination, withFinalPeriod(message));
}

QStringList signatureValid(const VerifiedSignature &signature)
{
    // 'UTC' is literal text in the format; the time is printed as checkedAt holds it.
    const QString time = signature.checkedAt.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss 'UTC'"));
    // Returns two lines: the publisher, then the time the certificates were checked. atTimestamp
    // decides whether the second line names the signature's timestamp or the current time.
    return {QStringLiteral("Signatur gültig, Herausgeber: %1").arg(signature.publisher),
            signature.atTimestamp
                    ? QStringLiteral("Zertifikate geprüft zum Zeitpunkt des Zeitstempels: %1").arg(time)
                    : QStringLiteral("Zertifikate geprüft zur aktuellen Zeit: %1").arg(time)};
}

QString started(const QString &path)
{
    return QStringLiteral("Update gestartet: %1").arg(path);
}

QString notStarted(const QString &path)
{
    return QStringLiteral("Update nicht gestartet (--no-start): %1").arg(path);
}

QString startFailed(const QString &path)
{
    return QStringLiteral("Das Update %1 konnte nicht gestartet werden").arg(path);
}

} // namespace climessages
