/*
 * Turns host failures into Windows error codes and those codes into the German text users read.
 * fromErrno folds each errno value into the nearest Windows code, message looks a code up in a
 * fixed table and trims its ending, and messageForErrno chains the two. messageOf gives the same
 * kind of text for any std::exception, an AppError keeping its own message.
 */
#include "WinError.h"

#include "AppError.h"

#include <cerrno>
#include <new>

namespace winerror {

namespace {

// One row of the text table: a Windows code and the text shown for it.
struct Entry
{
    int code;
    const char *text; // UTF-8, as the system states it
};

// Searched front to back by message; a code with no row here gets the numbered fallback text.
constexpr Entry kTexts[] = {
    {InvalidFunction, "Unzulässige Funktion."},
    {FileNotFound, "Das System kann die angegebene Datei nicht finden."},
    {PathNotFound, "Das System kann den angegebenen Pfad nicht finden."},
    {TooManyOpenFiles, "Das System kann die Datei nicht öffnen."},
    {AccessDenied, "Zugriff verweigert"},
    {NotEnoughMemory, "Nicht genügend Speicher verfügbar, um diesen Befehl zu verarbeiten."},
    {InvalidDrive, "Das System kann das angegebene Laufwerk nicht finden."},
    {NotSameDevice, "Die Datei kann vom System nicht auf ein anderes Laufwerk verschoben werden."},
    {WriteProtect, "Der Datenträger ist schreibgeschützt."},
    {NotReady, "Das Gerät ist nicht bereit."},
    {WriteFault, "Das System kann nicht auf das angegebene Gerät schreiben."},
    {ReadFault, "Das System kann nicht von dem angegebenen Gerät lesen."},
    {GenFailure, "Ein an das System angeschlossenes Gerät funktioniert nicht."},
    {SharingViolation, "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen "
                       "Prozess verwendet wird."},
    {LockViolation, "Der Prozess kann nicht auf die Datei zugreifen, da ein anderer Prozess einen "
                    "Teil der Datei gesperrt hat."},
    {HandleDiskFull, "Der Datenträger ist voll."},
    {BadNetPath, "Der Netzwerkpfad wurde nicht gefunden."},
    {BadNetName, "Der Netzwerkname wurde nicht gefunden."},
    {FileExists, "Die Datei ist bereits vorhanden."},
    {CannotMake, "Das Verzeichnis oder die Datei kann nicht erstellt werden."},
    {InvalidParameter, "Falscher Parameter."},
    {DiskFull, "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden."},
    {InvalidName, "Die Syntax für den Dateinamen, Verzeichnisnamen oder die "
                  "Datenträgerbezeichnung ist falsch."},
    {DirNotEmpty, "Das Verzeichnis ist nicht leer."},
    {BadPathName, "Der angegebene Pfad ist ungültig."},
    {AlreadyExists, "Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist."},
    {FilenameExcedRange, "Der Dateiname oder die Erweiterung ist zu lang."},
    {Directory, "Der Verzeichnisname ist ungültig."},
    {IoDevice, "Die Anforderung konnte wegen eines E/A-Gerätefehlers nicht ausgeführt werden."},
    {CantResolveFilename, "Der Name der Datei kann vom System nicht aufgelöst werden."},
    {SocketAccess, "Der Zugriff auf einen Socket war aufgrund der Zugriffsrechte des Sockets "
                   "unzulässig."},
    {ConnectionAborted, "Eine bestehende Verbindung wurde softwaregesteuert durch den Hostcomputer "
                        "abgebrochen."},
    {ConnectionReset, "Eine vorhandene Verbindung wurde vom Remotehost geschlossen."},
    {NoBufferSpace, "Ein Vorgang für einen Socket konnte nicht ausgeführt werden, da dem System "
                    "Pufferspeicher fehlte oder eine Warteschlange voll war."},
    {TimedOut, "Ein Verbindungsversuch ist fehlgeschlagen, da die Gegenstelle nach einer "
               "bestimmten Zeitspanne nicht richtig reagiert hat, oder die hergestellte Verbindung "
               "war fehlerhaft, da der verbundene Host nicht reagiert hat."},
    {ConnectionRefused, "Es konnte keine Verbindung hergestellt werden, da der Zielcomputer die "
                        "Verbindung verweigerte."},
    {HostUnreachable, "Ein Socketvorgang bezog sich auf einen nicht verfügbaren Host."},
    {HostNotFound, "Der angegebene Host ist unbekannt."},
};

// Chops trailing spaces, CR, LF and full stops, one at a time: "Der Datenträger ist voll." comes
// back as "Der Datenträger ist voll".
QString trimmed(QString text)
{
    // The emptiness test comes first, so a text made only of these characters ends as an empty
    // string.
    while (!text.isEmpty()
           && (text.endsWith(u' ') || text.endsWith(u'\r') || text.endsWith(u'\n')
               || text.endsWith(u'.')))
        text.chop(1);
    return text;
}

} // namespace

int fromErrno(int errnoValue)
{
    switch (errnoValue) {
    // Zero maps to Success, so a call that did not fail keeps reading as no failure.
    case 0: return Success;
    case ENOENT: return FileNotFound;
    case ENOTDIR: return PathNotFound;
    case EACCES:
    case EPERM:
    // EISDIR is reported like the permission errors, as AccessDenied.
    case EISDIR: return AccessDenied;
    case EROFS: return WriteProtect;
    case ENOSPC:
#ifdef EDQUOT
    // Quota exhaustion joins ENOSPC and EFBIG as DiskFull, only where the platform defines EDQUOT.
    case EDQUOT:
#endif
    case EFBIG: return DiskFull;
    case EEXIST: return FileExists;
    case ENAMETOOLONG: return FilenameExcedRange;
    case EBUSY:
    case ETXTBSY: return SharingViolation;
    case EMFILE:
    case ENFILE: return TooManyOpenFiles;
    case ENOMEM: return NotEnoughMemory;
    case EIO: return IoDevice;
    case EXDEV: return NotSameDevice;
    case ENOTEMPTY: return DirNotEmpty;
    // Too many levels of links reads as a name the system cannot resolve.
    case ELOOP: return CantResolveFilename;
    case EINVAL: return InvalidParameter;
    case ENXIO:
    case ENODEV: return NotReady;
    case ECONNREFUSED: return ConnectionRefused;
    case ECONNRESET:
    case EPIPE: return ConnectionReset;
    case ETIMEDOUT: return TimedOut;
    case EHOSTUNREACH:
    case ENETUNREACH: return HostUnreachable;
    // Any errno not listed above, unknown ones included, becomes GenFailure.
    default: return GenFailure;
    }
}

QString message(int code)
{
    // The first row whose code matches decides the text.
    for (const Entry &entry : kTexts) {
        if (entry.code == code)
            return trimmed(QString::fromUtf8(entry.text));
    }
    // An unlisted code N gives "Systemfehler. Code: N", which is not trimmed.
    return QStringLiteral("Systemfehler. Code: %1").arg(code);
}

QString messageForErrno(int errnoValue)
{
    // An errno with no case of its own thus reads as GenFailure's text.
    return message(fromErrno(errnoValue));
}

} // namespace winerror

QString messageOf(const std::exception &error)
{
    // An AppError is checked first, so its own message wins over what().
    if (const auto *own = dynamic_cast<const AppError *>(&error))
        return own->message();
    // As the system says it, not as the C++ library names it.
    if (dynamic_cast<const std::bad_alloc *>(&error))
        return winerror::message(winerror::NotEnoughMemory);
    // Any other exception keeps its what() text, decoded from the local 8-bit encoding.
    return QString::fromLocal8Bit(error.what());
}
