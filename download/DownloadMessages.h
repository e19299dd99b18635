#pragma once

#include "HttpResponseReader.h"

#include <QAbstractSocket>
#include <QString>

// What the installer download says to its user, in one place: the errors of the response reader
// and the HTTP client, the settings and saving errors of the download sequence, its status texts.
namespace downloadmessages {

// The response reader and the HTTP client.
// Why a response was refused, in words.
QString responseFailure(HttpResponseReader::Failure reason);
QString invalidAddress(const QString &address);
// The system's text for a socket error, as Windows Sockets states it.
QString socketError(QAbstractSocket::SocketError error);

// The download sequence.
QString missingSetting(const QString &section, const QString &key);
QString invalidSetting(const QString &section, const QString &key, const QString &value);
// A file that could not be created, with the system's reason.
QString cannotCreate(const QString &fullPath, const QString &reason);
QString streamWriteError();
// A body past the [Download] MaxSize bound (in MiB).
QString tooLarge(qint64 maxMiB);
// The Documents disk would fall below its free-space floor.
QString notEnoughSpace();
QString loaded();
QString saved();
// "Laden ... N KB"
QString progress(qint64 workCount);

} // namespace downloadmessages
