/*
 * Builds the German texts that the download shows: response-reader failures, socket errors worded
 * with the system's Windows Sockets messages through winerror, settings and file errors, and
 * status lines. Each function only formats a string and keeps no state.
 */
#include "DownloadMessages.h"

#include "WinError.h"

namespace downloadmessages {

QString responseFailure(HttpResponseReader::Failure reason)
{
    using Failure = HttpResponseReader::Failure;
    switch (reason) {
    case Failure::LineTooLong: return QStringLiteral("Eine Kopfzeile der Serverantwort ist zu lang");
    case Failure::HeadTooBig: return QStringLiteral("Der Kopf der Serverantwort ist zu groß");
    case Failure::BadStatusLine: return QStringLiteral("Ungültige Statuszeile in der Serverantwort");
    case Failure::BadHeaderLine: return QStringLiteral("Ungültige Kopfzeile in der Serverantwort");
    case Failure::BadContentLength:
        return QStringLiteral("Ungültige Content-Length in der Serverantwort");
    case Failure::BadChunk: return QStringLiteral("Ungültiger Chunk in der Serverantwort");
    case Failure::ClosedEarly:
        return QStringLiteral("Die Verbindung wurde vom Server vorzeitig geschlossen");
    // Running out of memory is worded with the system's own text, not a German phrase of its own.
    case Failure::OutOfMemory: return winerror::message(winerror::NotEnoughMemory);
    }
    // Every reason has its case above, which the compiler checks.
    Q_UNREACHABLE();
    // This gives every path a return for compilers that still ask for one after Q_UNREACHABLE.
    return QString();
}

QString invalidAddress(const QString &address)
{
    return QStringLiteral("Ungültige Adresse: %1").arg(address);
}

QString socketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return winerror::message(winerror::ConnectionRefused);
    // When the server closes the connection, the message calls it a connection reset.
    case QAbstractSocket::RemoteHostClosedError: return winerror::message(winerror::ConnectionReset);
    case QAbstractSocket::HostNotFoundError: return winerror::message(winerror::HostNotFound);
    case QAbstractSocket::SocketAccessError: return winerror::message(winerror::SocketAccess);
    case QAbstractSocket::SocketResourceError: return winerror::message(winerror::NoBufferSpace);
    case QAbstractSocket::SocketTimeoutError: return winerror::message(winerror::TimedOut);
    // Any other network failure is worded as an unreachable host.
    case QAbstractSocket::NetworkError: return winerror::message(winerror::HostUnreachable);
    // Every socket error without its own case, an unknown one included, is worded as an aborted
    // connection.
    default: return winerror::message(winerror::ConnectionAborted);
    }
}

QString missingSetting(const QString &section, const QString &key)
{
    // arg(key, section) puts the key in %1 and the section in %2, in the order the sentence names
    // them. For example, key MaxSize in section Download reads: Der Eintrag "MaxSize" im Abschnitt
    // "Download".
    return QStringLiteral("Der Eintrag \"%1\" im Abschnitt \"%2\" der Einstellungsdatei fehlt")
            .arg(key, section);
}

QString invalidSetting(const QString &section, const QString &key, const QString &value)
{
    return QStringLiteral("Der Eintrag \"%1\" im Abschnitt \"%2\" der Einstellungsdatei ist "
                          "ungültig: %3")
            .arg(key, section, value);
}

QString cannotCreate(const QString &fullPath, const QString &reason)
{
    // The reason follows the quoted path after a full stop.
    return QStringLiteral("Datei \"%1\" kann nicht erstellt werden. %2").arg(fullPath, reason);
}

QString streamWriteError() { return QStringLiteral("Stream-Schreibfehler"); }

QString tooLarge(qint64 maxMiB)
{
    return QStringLiteral("Die Datei ist größer als %1 MiB (Eintrag \"MaxSize\" im Abschnitt "
                          "\"Download\" der Einstellungsdatei)")
            .arg(maxMiB);
}

QString notEnoughSpace() { return QStringLiteral("Nicht genügend Speicherplatz auf dem Datenträger"); }
QString loaded() { return QStringLiteral("Update geladen"); }
QString saved() { return QStringLiteral("Update gespeichert"); }

QString progress(qint64 workCount)
{
    // Integer division rounds down to whole KiB. For example, 1,536,000 bytes shows as 1500 KB,
    // and anything under 1024 bytes shows as 0 KB.
    return QStringLiteral("Laden ... %1 KB").arg(workCount / 1024);
}

} // namespace downloadmessages
