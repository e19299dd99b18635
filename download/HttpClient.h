#pragma once

#include "HttpResponseReader.h"

#include <QByteArray>
#include <QNetworkCookieJar>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

// IdHTTP1: a blocking HTTP/1.1 GET client on one TCP connection, kept open across fetches when
// the server allows it. Plain HTTP only, no proxy, no authentication, no redirects followed, no
// time limits of its own. Cookies are kept in memory for the client's life.
class HttpClient
{
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Progress: the running total of body bytes received (chunk framing counted), once for the
    // bytes that came with the headers, then for every further 32,768 bytes and for a last,
    // shorter block; never 0. It may throw to end the fetch; the connection is then dropped.
    std::function<void(qint64 workCount)> onWork;

    // Fetches an http:// address into body. Throws AppError: the whole status line for a final
    // status outside 200-299, a German text for network and protocol failures.
    void get(const QUrl &url, BodyBuffer &body);
    // The same, with the body in memory.
    QByteArray get(const QUrl &url);

    // The cookies held for the run.
    QNetworkCookieJar &cookieJar() { return m_cookies; }

    // Body bytes between two progress reports.
    static constexpr qint64 blockSize = 32 * 1024;
    // What the socket may hold ahead of the reader: several blocks, so that one read takes in
    // what has come, and still small beside the body.
    static constexpr qint64 socketBufferSize = 1024 * 1024;
    static_assert(socketBufferSize > blockSize);

private:
    enum class Outcome { Done, LostBeforeResponse };

    void connectTo(const QString &host, quint16 port);
    void dropConnection();
    Outcome exchange(const QUrl &url, const QByteArray &request, BodyBuffer &body);
    // Writes the whole request; false when the connection was lost first.
    bool sendRequest(const QByteArray &request);
    // Reads until the final response's head is complete, whatever has arrived, one block at a
    // time. Returns the bytes of the last read that follow the head; nothing when the connection
    // ended before the first byte of a response. Throws AppError for a malformed head.
    std::optional<QByteArrayView> readHead(HttpResponseReader &reader);
    // Reads the body, starting with the bytes that came with the head, and reports progress.
    // Returns true when bytes after the response's end were read (the connection is then out of
    // step). Throws AppError for a malformed body.
    bool readBody(HttpResponseReader &reader, QByteArrayView afterHead);
    // Waits until count bytes are buffered; false when the connection has ended first.
    bool waitForBytes(qint64 count);
    bool connected() const;
    void storeCookies(const HttpResponseReader &reader, const QUrl &url);
    [[noreturn]] void throwSocketError() const;

    std::unique_ptr<QTcpSocket> m_socket;
    QString m_host;
    quint16 m_port = 0;
    QNetworkCookieJar m_cookies;
    QByteArray m_block; // reused read buffer of blockSize bytes
};
