#include "HttpClient.h"

#include "AppError.h"
#include "DownloadMessages.h"
#include "HttpRequest.h"

#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QTcpSocket>

using namespace downloadmessages;

namespace {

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
    throw AppError(socketError(m_socket->error()));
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
        throw AppError(invalidAddress(url.toDisplayString()));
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
    auto dropUnlessFinished = qScopeGuard([this] { dropConnection(); });

    if (!sendRequest(request))
        return Outcome::LostBeforeResponse;
    HttpResponseReader reader;
    reader.storeBodyIn(body);
    const std::optional<QByteArrayView> afterHead = readHead(reader);
    if (!afterHead)
        return Outcome::LostBeforeResponse;

    const bool success = reader.statusCode() >= 200 && reader.statusCode() <= 299;
    if (!success)
        reader.discardBody(); // read only so that the connection can be used again
    storeCookies(reader, url);
    const bool bytesLeftOver = readBody(reader, *afterHead);

    dropUnlessFinished.dismiss();
    if (!reader.keepsConnection() || bytesLeftOver || !connected())
        dropConnection();
    if (!success)
        throw AppError(QString::fromLatin1(reader.statusLine()));
    return Outcome::Done;
}

bool HttpClient::sendRequest(const QByteArray &request)
{
    m_socket->write(request);
    while (m_socket->bytesToWrite() > 0) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        m_socket->waitForBytesWritten(-1);
    }
    return true;
}

std::optional<QByteArrayView> HttpClient::readHead(HttpResponseReader &reader)
{
    char *const block = m_block.data();
    bool anyResponseByte = false;
    for (;;) {
        if (!waitForBytes(1)) {
            if (!anyResponseByte)
                return std::nullopt;
            reader.finishAtClose();
            throw AppError(reader.errorMessage());
        }
        const qint64 filled = m_socket->read(block, qMin(m_socket->bytesAvailable(), blockSize));
        anyResponseByte = true;
        const HttpResponseReader::Step step = reader.feed(QByteArrayView(block, filled));
        if (step.result == HttpResponseReader::Result::Error)
            throw AppError(reader.errorMessage());
        if (step.result != HttpResponseReader::Result::NeedMore)
            return QByteArrayView(block + step.used, filled - step.used);
    }
}

bool HttpClient::readBody(HttpResponseReader &reader, QByteArrayView afterHead)
{
    // Progress goes by whole blocks, however much one read brings: the bytes that came with the
    // headers (less than a block), then every further blockSize bytes, then the last, shorter
    // block. `all` reports what lies past the last whole block too.
    qint64 reported = 0;
    const auto report = [&](bool all) {
        if (!onWork)
            return;
        const qint64 total = reader.bodyBytesRead();
        while (total - reported >= blockSize) {
            reported += blockSize;
            onWork(reported);
        }
        if (all && total > reported) {
            reported = total;
            onWork(total);
        }
    };

    HttpResponseReader::Step step = reader.feed(afterHead);
    qint64 unread = afterHead.size() - step.used;
    if (step.result == HttpResponseReader::Result::Error)
        throw AppError(reader.errorMessage());
    report(true);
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
            const qint64 filled = m_socket->read(m_block.data(), qMin(take, blockSize));
            step = reader.feed(QByteArrayView(m_block.data(), filled));
            unread = filled - step.used;
        }
        if (step.result == HttpResponseReader::Result::Error)
            throw AppError(reader.errorMessage());
        report(!open || step.result != HttpResponseReader::Result::NeedMore);
    }
    return unread > 0;
}
