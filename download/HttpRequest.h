#pragma once

#include <QByteArray>
#include <QString>

// The request that IdHTTP1 sends: the request line and the Host, Accept, User-Agent and (only when
// cookies are held) Cookie lines, each ending in CR LF, then an empty line. Nothing else: no
// Connection, Accept-Encoding, Content-Length or Authorization line.
namespace httprequest {

// The Host value: the host name (IPv6 addresses in brackets), with ":port" only when the port is
// not 80.
QByteArray hostField(const QString &host, int port);

// The exact bytes of a GET request. target: the path with its query, already percent-encoded;
// cookieField: the cookies joined with "; ", empty when none are held.
QByteArray get(const QByteArray &target, const QByteArray &hostField, const QByteArray &cookieField);

} // namespace httprequest
