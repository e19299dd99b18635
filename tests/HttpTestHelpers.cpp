/*
 * Builds the fixed HTTP bytes that the network tests use: a 200 response with a body, random body
 * content, and the exact request expected from the client.
 */
#include "HttpTestHelpers.h"

#include <QRandomGenerator>

const QString kClosedEarly = QStringLiteral("Die Verbindung wurde vom Server vorzeitig geschlossen");

QByteArray ok(const QByteArray &body, const QByteArray &extraHeaders)
{
    // Content-Length is the body's byte count. The bare CR LF after the extra headers ends the
    // header block.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"
           + extraHeaders + "\r\n" + body;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // bounded(256) yields 0 to 255, so every byte value can occur.
    for (char &c : bytes)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QByteArray expectedRequest(const QByteArray &path, const QString &hostAndPort,
                           const QByteArray &cookies)
{
    // The header lines and their order are fixed, and hostAndPort goes in as Latin-1.
    QByteArray request = "GET " + path + " HTTP/1.1\r\n"
                         "Host: " + hostAndPort.toLatin1() + "\r\n"
                         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                         "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    if (!cookies.isEmpty())
        request += "Cookie: " + cookies + "\r\n";
    // The empty line ends the headers, since a GET request carries no body.
    return request + "\r\n";
}
