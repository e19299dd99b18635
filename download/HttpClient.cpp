#include "HttpClient.h"

#include "AppError.h"
#include "HttpRequest.h"
#include "WinError.h"

#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace {

QString closedEarly() { return QStringLiteral("Die Verbindung wurde vom Server vorzeitig geschlossen"); }

QString socketErrorText(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return winerror::message(winerror::ConnectionRefused);
    case QAbstractSocket::RemoteHostClosedError: return winerror::message(winerror::ConnectionReset);
    case QAbstractSocket::HostNotFoundError: return winerror::message(winerror::HostNotFound);
    case QAbstractSocket::SocketAccessError: return winerror::message(winerror::SocketAccess);
    case QAbstractSocket::SocketResourceError: return winerror::message(winerror::NoBufferSpace);
    case QAbstractSocket::SocketTimeoutError: return winerror::message(winerror::TimedOut);
    case QAbstractSocket::NetworkError: return winerror::message(winerror::HostUnreachable);
    default: return winerror::message(winerror::ConnectionAborted);
    }
}

QByteArray requestTarget(const QUrl &url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

} // namespace

HttpClient::HttpClient() : m_block(blockSize, Qt::Uninitialized) {}

HttpClient::~HttpClient() = default;

bool HttpClient::connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void HttpClient::throwSocketError() const
{
    throw AppError(socketErrorText(m_socket->error()));
}

void HttpClient::connectTo(const QString &host, quint16 port)
{
    m_socket = std::make_unique<QTcpSocket>();
    m_socket->setProxy(QNetworkProxy::NoProxy);
    // The socket takes in no more than this ahead of us; without a bound its buffer would grow
    // towards the whole body whenever the server sends faster than the window breathes.
    m_socket->setReadBufferSize(socketBufferSize);
    m_host = host;
    m_port = port;
    m_socket->connectToHost(host, port);
    while (m_socket->state() != QAbstractSocket::ConnectedState) {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            throwSocketError();
        // A false return may be spurious (Windows): the state above decides.
        m_socket->waitForConnected(-1);
    }
}

void HttpClient::dropConnection()
{
    if (m_socket)
        m_socket->abort();
    m_socket.reset();
}

bool HttpClient::waitForBytes(qint64 count)
{
    while (m_socket->bytesAvailable() < count) {
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
                return false;
            throwSocketError();
        }
        // A false return may be spurious (Windows): the state above decides.
        m_socket->waitForReadyRead(-1);
    }
    return true;
}

void HttpClient::storeCookies(const HttpResponseReader &reader, const QUrl &url)
{
    QList<QNetworkCookie> cookies;
    for (const QByteArray &value : reader.headerValues("Set-Cookie"))
        cookies += QNetworkCookie::parseCookies(value);
    if (!cookies.isEmpty())
        m_cookies.setCookiesFromUrl(cookies, url);
}

QByteArray HttpClient::get(const QUrl &url)
{
    MemoryBody body;
    get(url, body);
    return body.take();
}

void HttpClient::get(const QUrl &url, BodyBuffer &body)
{
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty())
        throw AppError(QStringLiteral("Ungültige Adresse: %1").arg(url.toDisplayString()));
    const QString host = url.host();
    const auto port = static_cast<quint16>(url.port(80));

    for (;;) {
        // Anything left unread on a kept connection means it is out of step: start afresh.
        const bool reuse = connected() && m_host == host && m_port == port
                           && m_socket->bytesAvailable() == 0;
        if (!reuse) {
            dropConnection();
            connectTo(host, port);
        }
        QByteArray cookieField;
        for (const QNetworkCookie &cookie : m_cookies.cookiesForUrl(url)) {
            if (!cookieField.isEmpty())
                cookieField += "; ";
            cookieField += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        }
        const QByteArray request = httprequest::get(
                requestTarget(url), httprequest::hostField(host, port), cookieField);

        if (exchange(url, request, body) == Outcome::Done)
            return;
        // The server closed the kept connection while it lay idle: the request goes once more,
        // on a new connection (a GET can be repeated).
        dropConnection();
        if (!reuse)
            throw AppError(closedEarly());
    }
}

HttpClient::Outcome HttpClient::exchange(const QUrl &url, const QByteArray &request,
                                         BodyBuffer &body)
{
    // A fetch that ends early (an error, or the progress handler ending it) leaves the connection
    // in the middle of a response: it cannot carry another request.
    struct DropUnlessFinished
    {
        HttpClient &client;
        bool finished = false;
        ~DropUnlessFinished()
        {
            if (!finished)
                client.dropConnection();
        }
    } guard{*this};

    m_socket->write(request);
    while (m_socket->bytesToWrite() > 0) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return Outcome::LostBeforeResponse;
        m_socket->waitForBytesWritten(-1);
    }

    HttpResponseReader reader;
    reader.storeBodyIn(body);
    char *const block = m_block.data();
    HttpResponseReader::Step step{HttpResponseReader::Result::NeedMore, 0};
    qint64 blockFill = 0;
    bool anyResponseByte = false;

    // The head: whatever has arrived, one block at a time.
    while (step.result == HttpResponseReader::Result::NeedMore) {
        if (!waitForBytes(1)) {
            if (!anyResponseByte)
                return Outcome::LostBeforeResponse;
            reader.finishAtClose();
            throw AppError(reader.errorMessage());
        }
        blockFill = m_socket->read(block, qMin(m_socket->bytesAvailable(), blockSize));
        anyResponseByte = true;
        step = reader.feed(QByteArrayView(block, blockFill));
        if (step.result == HttpResponseReader::Result::Error)
            throw AppError(reader.errorMessage());
    }

    const bool success = reader.statusCode() >= 200 && reader.statusCode() <= 299;
    if (!success)
        reader.discardBody(); // read only so that the connection can be used again
    storeCookies(reader, url);

    // Progress goes by whole blocks, however much one read brings: the bytes that came with the
    // headers, then every further blockSize bytes, then the last, shorter block.
    qint64 reported = 0;
    const auto report = [&](bool ended) {
        if (!onWork)
            return;
        const qint64 total = reader.bodyBytesRead();
        while (total - reported >= blockSize) {
            reported += blockSize;
            onWork(reported);
        }
        if (ended && total > reported) {
            reported = total;
            onWork(total);
        }
    };

    const qint64 headBytes = step.used;
    step = reader.feed(QByteArrayView(block + headBytes, blockFill - headBytes));
    qint64 unread = blockFill - headBytes - step.used;
    if (reader.bodyBytesRead() > 0 && onWork) {
        reported = reader.bodyBytesRead();
        onWork(reported);
    }
    while (step.result == HttpResponseReader::Result::NeedMore) {
        // false: the connection has ended, and what is left is the last, shorter block
        const bool open = waitForBytes(qMin(blockSize, reader.minimumBodyBytesPending()));
        const qint64 available = m_socket->bytesAvailable();
        if (available == 0) {
            if (reader.finishAtClose() == HttpResponseReader::Result::Error)
                throw AppError(reader.errorMessage());
            report(true);
            break;
        }
        // Never past an announced length: what follows it belongs to the next response.
        const qint64 take = reader.contentLength() >= 0
                                    ? qMin(available, reader.minimumBodyBytesPending())
                                    : qMin(available, blockSize);
        if (char *tail = reader.bodyTail(take)) {
            // A body stored as it arrives goes straight from the socket into place.
            step = reader.commitBody(m_socket->read(tail, take));
            unread = 0;
        } else {
            blockFill = m_socket->read(block, qMin(take, blockSize));
            step = reader.feed(QByteArrayView(block, blockFill));
            unread = blockFill - step.used;
        }
        if (step.result == HttpResponseReader::Result::Error)
            throw AppError(reader.errorMessage());
        report(!open || step.result != HttpResponseReader::Result::NeedMore);
    }

    guard.finished = true;
    if (!reader.keepsConnection() || unread > 0 || !connected())
        dropConnection();
    if (!success)
        throw AppError(QString::fromLatin1(reader.statusLine()));
    return Outcome::Done;
}
