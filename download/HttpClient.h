#pragma once

#include "CookieJar.h"
#include "HostSocket.h"
#include "HttpResponseReader.h"
#include "OperationPulse.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

// IdHTTP1: a blocking HTTP/1.1 GET client on one TCP connection, kept open across fetches when
// the server allows it. Plain HTTP only, no proxy, no authentication, no redirects followed.
// Cookies are kept in memory for the client's life, within the limits of CookieJar.
//
// QTcpSocket finds the host and connects; the client reads and writes the connection itself,
// because Qt takes a reset for an orderly end: a reset, like any other receive error, ends a fetch
// with the system's text for it. While it waits for the server or reads, the client lets the
// operation's pulse work at its pace, and it waits no longer than its time limit: for the connection to be
// accepted, for the request to be taken, for each next byte of the response, and for the whole
// head of the response after the request went out.
class HttpClient
{
public:
    static constexpr std::chrono::milliseconds defaultTimeLimit{30'000};

    explicit HttpClient(std::chrono::milliseconds timeLimit = defaultTimeLimit);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Progress: the running total of body bytes received (chunk framing counted), once for the
    // bytes that came with the headers, then for every further 32,768 bytes and for a last,
    // shorter block; never 0. It may throw to end the fetch; the connection is then dropped.
    std::function<void(qint64 workCount)> onWork;
    // The pace and the stop of the operation the fetches belong to: its whileWorking runs while
    // the client waits or reads, at least every waitSlice() of it, so that a window can process
    // its messages. It may throw (OperationCancelled) to end the fetch; the connection is then
    // dropped. Null: the client waits without a break, up to its time limit.
    OperationPulse *pulse = nullptr;

    // Fetches an http:// address into body. Throws AppError: the whole status line for a final
    // status outside 200-299, a German text for network and protocol failures and time limits.
    void get(const QUrl &url, BodyBuffer &body);
    // The same, with the body in memory.
    QByteArray get(const QUrl &url);

    // The body length that the current or last response announced; -1 when it announced none
    // (chunked or until the close). Set before the first progress report of a body.
    qint64 announcedLength() const { return m_announcedLength; }

    // The cookies held for the run.
    CookieJar &cookieJar() { return m_cookies; }

    // The least pace of a body: fewer than leastPaceBytes within leastPaceWindow end the fetch as
    // a time limit does, so that a server sending a byte now and then cannot hold it for ever.
    static constexpr qint64 leastPaceBytes = 1024;
    static constexpr std::chrono::milliseconds leastPaceWindow{60'000};
    // The clock the pace is measured with, in milliseconds from any start; empty for the steady
    // clock of the system (tests put in their own).
    std::function<qint64()> paceClock;

    // Body bytes between two progress reports.
    static constexpr qint64 blockSize = 32 * 1024;
    // The most one read takes from the connection while the body arrives.
    static constexpr qint64 readSize = 256 * 1024;

private:
    // What a request on a kept connection met: a response, or a connection that the server had
    // closed before answering (m_lost then holds why, to report if it is not sent again).
    enum class Outcome { Done, LostBeforeResponse };

    void connectTo(const QString &host, quint16 port);
    void dropConnection();
    // True when the kept connection can carry a request: open, quiet, nothing unread on it.
    bool keptConnectionUsable(const QString &host, quint16 port) const;
    Outcome exchange(const QUrl &url, const QByteArray &request, BodyBuffer &body);
    // Writes the whole request; false when the connection was lost first.
    bool sendRequest(const QByteArray &request);
    // Reads until the final response's head is complete, one block at a time. Returns the bytes
    // of the last read that follow the head; nothing when the connection ended before the first
    // byte of a response. Throws AppError for a malformed head, a receive error or the time
    // limit.
    std::optional<QByteArrayView> readHead(HttpResponseReader &reader);
    // Reads the body, starting with the bytes that came with the head, and reports progress.
    // Returns true when bytes after the response's end were read (the connection is then out of
    // step). Throws AppError for a malformed or cut body, a receive error or the time limit.
    bool readBody(HttpResponseReader &reader, QByteArrayView afterHead);
    // Reads what has arrived, up to size bytes, waiting for it until deadline. A receive error
    // comes back in the result.
    hostsocket::Transfer receive(char *buffer, qint64 size, const QDeadlineTimer &deadline);
    // Waits until the connection can be read or written; throws the time-limit text at deadline.
    void awaitSocket(hostsocket::Direction direction, const QDeadlineTimer &deadline);
    // Lets the pulse work, at its own pace.
    void breathe();
    // How long one wait may last before the pulse is let work again, and never past deadline.
    int sliceMs(const QDeadlineTimer &deadline) const;
    [[noreturn]] void throwTimedOut() const;

    std::chrono::milliseconds m_timeLimit;
    std::unique_ptr<QTcpSocket> m_socket;
    QString m_host;
    quint16 m_port = 0;
    CookieJar m_cookies;
    QByteArray m_block; // reused read buffer of readSize bytes; a head is read blockSize at a time
    // Why the last request found no response: the host's error, or none when the server closed
    // the connection in order.
    HostError m_lost;
    qint64 m_announcedLength = -1;
};
