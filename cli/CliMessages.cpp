#include "CliMessages.h"

#include "AppError.h"
#include "CodeSignature.h"

#include <QLocale>

namespace climessages {

namespace {

QLocale german()
{
    return QLocale(QLocale::German, QLocale::Germany);
}

// "1 Datei", "1.234 Dateien"
QString counted(qint64 count, const QString &one, const QString &many)
{
    return german().toString(count) + u' ' + (count == 1 ? one : many);
}

} // namespace

QString usage()
{
    return QStringLiteral(
        "Aufruf: rxupdater-cli [--settings DATEI] BEFEHL [ARGUMENT] [OPTIONEN]\n"
        "\n"
        "Befehle:\n"
        "  copy [--keep-going]          jeden Eintrag der Kopierliste in jedes User-Verzeichnis\n"
        "                               kopieren; --keep-going: nach einem Fehler mit dem\n"
        "                               nächsten Paar weitermachen\n"
        "  download update|graphics [--no-start]\n"
        "                               das Update oder die Grafiken für RX laden, als\n"
        "                               TKUpdate.exe speichern, die Signatur prüfen und es\n"
        "                               starten; --no-start: nicht starten\n"
        "  verify DATEI [--publisher NAME] [--roots PEM] [--allow-sha1]\n"
        "                               die Signatur einer Datei prüfen; ohne Optionen gelten\n"
        "                               Publisher, TrustedRoots und AllowSha1 der Einstellungen\n"
        "  list                         beide Listen zeigen\n"
        "  add-user VERZEICHNIS         ein User-Verzeichnis hinzufügen\n"
        "  remove-user VERZEICHNIS      ein User-Verzeichnis entfernen\n"
        "  add-file DATEI               eine Datei zur Kopierliste hinzufügen\n"
        "  add-folder VERZEICHNIS       ein Verzeichnis zur Kopierliste hinzufügen\n"
        "  remove-entry PFAD            einen Eintrag der Kopierliste entfernen\n"
        "  --help                       diese Hilfe\n"
        "  --version                    die Version\n"
        "\n"
        "--settings DATEI: die Einstellungsdatei; ohne die Option TKBackupqrn.ini neben dem\n"
        "Programm. Pfade in Windows-Form (C:\\Talvek\\anna\\) oder in der Form dieses Systems.\n"
        "\n"
        "Rückgabewert: 0 erfolgreich, 1 Fehler oder abgelehnt, 2 ungültiger Aufruf.");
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
    return QStringLiteral("Die Einstellungsdatei %1 kann nicht gelesen werden").arg(path);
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
    return QStringLiteral("Paar %1 von %2, %3 mit %4 kopiert")
            .arg(german().toString(pair), german().toString(pairs),
                 counted(files, QStringLiteral("Datei"), QStringLiteral("Dateien")),
                 counted(bytes, QStringLiteral("Byte"), QStringLiteral("Bytes")));
}

QString copySummary(bool finished, qint64 userFolders, qint64 entries, qint64 files, qint64 bytes,
                    qint64 milliseconds, qint64 failures)
{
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

QString failuresHeading() { return QStringLiteral("Nicht kopiert:"); }

QString failedItem(const QString &item)
{
    return QStringLiteral("    ") + item;
}

QString failure(const QString &entry, const QString &destination, const QString &message)
{
    return QStringLiteral("  %1 -> %2: %3").arg(entry, destination, withFinalPeriod(message));
}

QStringList signatureValid(const VerifiedSignature &signature)
{
    const QString time = signature.checkedAt.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss 'UTC'"));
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
