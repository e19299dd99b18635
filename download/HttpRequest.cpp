/*
 * Assembles the GET request bytes and the Host value from parts the caller has already encoded,
 * each line ending in CR LF.
 */
#include "HttpRequest.h"

#include <QUrl>

namespace httprequest {

QByteArray hostField(const QString &host, int port)
{
    // When toAce yields nothing, the host's Latin-1 bytes are used; a colon marks an IPv6 address,
    // so ::1 on port 8080 gives [::1]:8080.
    QByteArray field = QUrl::toAce(host);
    if (field.isEmpty())
        field = host.toLatin1();
    if (host.contains(u':'))
        field = '[' + field + ']';
    if (port != 80)
        field += ':' + QByteArray::number(port);
    return field;
}

QByteArray get(const QByteArray &target, const QByteArray &hostField, const QByteArray &cookieField)
{
    QByteArray request;
    request.reserve(256 + cookieField.size());
    request += "GET " + target + " HTTP/1.1\r\n";
    request += "Host: " + hostField + "\r\n";
    request += "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";
    request += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    if (!cookieField.isEmpty())
        request += "Cookie: " + cookieField + "\r\n";
    request += "\r\n";
    return request;
}

} // namespace httprequest
