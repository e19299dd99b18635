#pragma once

#include <QByteArray>
#include <QString>

// What the network tests send and expect, written once for all of them.

// A "200 OK" response with a Content-Length, the extra header lines (each ending in CR LF) and the
// body.
QByteArray ok(const QByteArray &body, const QByteArray &extraHeaders = {});

// size bytes of random content.
QByteArray randomBytes(qsizetype size);

// The request IdHTTP1 sends for a path, with a Cookie line when cookies is not empty.
QByteArray expectedRequest(const QByteArray &path, const QString &hostAndPort,
                           const QByteArray &cookies = {});

// The message of a response that the server cut off by closing the connection.
extern const QString kClosedEarly;
