#include "HttpClient.h"

#include "AppError.h"
#include "DownloadMessages.h"
#include "HttpRequest.h"
#include "WinError.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>

#include <limits>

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

// The reader's refusal of a response, in words.
[[noreturn]] void throwReaderFailure(const HttpResponseReader &reader)
{
    throw AppError(responseFailure(reader.failure().value()));
}

} // namespace

HttpClient::HttpClient(std::chrono::milliseconds timeLimit)
    : m_timeLimit(timeLimit), m_block(readSize, Qt::Uninitialized)
{
}

HttpClient::~HttpClient() = default;

void HttpClient::throwTimedOut() const
{
    throw AppError(winerror::message(winerror::TimedOut));
}

void HttpClient::breathe()
{
    if (pulse)
        pulse->whileWorking();
}

int HttpClient::sliceMs(const QDeadlineTimer &deadline) const
{
    const qint64 remaining = qMax<qint64>(0, deadline.remainingTime());
    if (!pulse)
        return int(qMin<qint64>(remaining, std::numeric_limits<int>::max()));
    return int(qMin<qint64>(remaining, pulse->waitSlice().count()));
}

void HttpClient::connectTo(const QString &host, quint16 port)
{
    m_socket = std::make_unique<QTcpSocket>();
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_host = host;
    m_port = port;
    const QDeadlineTimer deadline(m_timeLimit);
    // Unbuffered: Qt never reads from the connection, not even while the window processes its
    // messages; every byte is the client's to read.
    m_socket->connectToHost(host, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    // Qt finds the host and connects through the event loop, which runs here in short slices.
    // User input waits for the pulse, where the window decides what to do with it.
    while (m_socket->state() != QAbstractSocket::ConnectedState) {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            throw AppError(socketError(m_socket->error()));
        if (deadline.hasExpired())
            throwTimedOut();
        QEventLoop slice;
        QTimer::singleShot(sliceMs(deadline), &slice, &QEventLoop::quit);
        QObject::connect(m_socket.get(), &QAbstractSocket::connected, &slice, &QEventLoop::quit);
        QObject::connect(m_socket.get(), &QAbstractSocket::errorOccurred, &slice,
                         &QEventLoop::quit);
        slice.exec(QEventLoop::ExcludeUserInputEvents);
        breathe();
    }
}

void HttpClient::dropConnection()
{
    if (m_socket)
        m_socket->abort();
    m_socket.reset();
}

bool HttpClient::keptConnectionUsable(const QString &host, quint16 port) const
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState || m_host != host
        || m_port != port)
        return false;
    // Anything waiting on a quiet connection (bytes, its end, an error) means that it is out of
    // step or gone.
    return hostsocket::wait(m_socket->socketDescriptor(), hostsocket::Direction::Read, 0).state
           == hostsocket::Readiness::State::NotYet;
}

void HttpClient::awaitSocket(hostsocket::Direction direction, const QDeadlineTimer &deadline)
{
    for (;;) {
        breathe();
        if (deadline.hasExpired())
            throwTimedOut();
        const hostsocket::Readiness waited =
                hostsocket::wait(m_socket->socketDescriptor(), direction, sliceMs(deadline));
        switch (waited.state) {
        case hostsocket::Readiness::State::Ready:
            return;
        case hostsocket::Readiness::State::Failed:
            throw AppError(waited.error.message());
        case hostsocket::Readiness::State::NotYet:
            break;
        }
    }
}

hostsocket::Transfer HttpClient::receive(char *buffer, qint64 size, const QDeadlineTimer &deadline)
{
    for (;;) {
        const hostsocket::Transfer got =
                hostsocket::receive(m_socket->socketDescriptor(), buffer, size);
        if (got.bytes > 0 || got.ended || got.error) {
            breathe();
            return got;
        }
        awaitSocket(hostsocket::Direction::Read, deadline);
    }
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
        const bool reuse = keptConnectionUsable(host, port);
        if (!reuse) {
            dropConnection();
            auto dropUnlessConnected = qScopeGuard([this] { dropConnection(); });
            connectTo(host, port);
            dropUnlessConnected.dismiss();
        }
        const QByteArray request = httprequest::get(
                requestTarget(url), httprequest::hostField(host, port), m_cookies.field(url));

        if (exchange(url, request, body) == Outcome::Done)
            return;
        // The server closed the kept connection while it lay idle: the request goes once more,
        // on a new connection (a GET can be repeated).
        dropConnection();
        if (!reuse)
            throw AppError(m_lost ? m_lost.message()
                                  : responseFailure(HttpResponseReader::Failure::ClosedEarly));
    }
}

HttpClient::Outcome HttpClient::exchange(const QUrl &url, const QByteArray &request,
                                         BodyBuffer &body)
{
    // A fetch that ends early (an error, or a handler ending it) leaves the connection in the
    // middle of a response: it cannot carry another request.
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
    m_cookies.store(reader.headerValues("Set-Cookie"), url);
    m_announcedLength = success ? reader.contentLength() : -1;
    const bool bytesLeftOver = readBody(reader, *afterHead);

    dropUnlessFinished.dismiss();
    if (!reader.keepsConnection() || bytesLeftOver)
        dropConnection();
    if (!success)
        throw AppError(QString::fromLatin1(reader.statusLine()));
    return Outcome::Done;
}

bool HttpClient::sendRequest(const QByteArray &request)
{
    QByteArrayView rest(request);
    QDeadlineTimer deadline(m_timeLimit);
    while (!rest.isEmpty()) {
        const hostsocket::Transfer sent = hostsocket::send(m_socket->socketDescriptor(), rest);
        if (sent.error) {
            m_lost = sent.error;
            return false;
        }
        if (sent.bytes > 0) {
            rest = rest.sliced(sent.bytes);
            deadline.setRemainingTime(m_timeLimit);
        } else {
            awaitSocket(hostsocket::Direction::Write, deadline);
        }
    }
    return true;
}

std::optional<QByteArrayView> HttpClient::readHead(HttpResponseReader &reader)
{
    // The whole head within the time limit: a server that sends it a byte at a time holds the
    // client no longer than one that sends nothing.
    const QDeadlineTimer deadline(m_timeLimit);
    char *const block = m_block.data();
    bool anyResponseByte = false;
    for (;;) {
        const hostsocket::Transfer got = receive(block, blockSize, deadline);
        if (got.error || got.ended) {
            if (!anyResponseByte) {
                m_lost = got.error; // none: the server closed the connection in order
                return std::nullopt;
            }
            if (got.error)
                throw AppError(got.error.message());
            reader.finishAtClose();
            throwReaderFailure(reader);
        }
        anyResponseByte = true;
        const HttpResponseReader::Step step = reader.feed(QByteArrayView(block, got.bytes));
        if (step.result == HttpResponseReader::Result::Error)
            throwReaderFailure(reader);
        if (step.result != HttpResponseReader::Result::NeedMore)
            return QByteArrayView(block + step.used, got.bytes - step.used);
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

    // The pace is measured over windows of leastPaceWindow, each starting where one ended.
    const auto now = [this] {
        return paceClock ? paceClock() : QDeadlineTimer::current().deadline();
    };
    qint64 windowStart = now();
    qint64 bytesAtWindowStart = 0;
    const auto checkPace = [&] {
        const qint64 at = now();
        if (at - windowStart < leastPaceWindow.count())
            return;
        if (reader.bodyBytesRead() - bytesAtWindowStart < leastPaceBytes)
            throwTimedOut();
        windowStart = at;
        bytesAtWindowStart = reader.bodyBytesRead();
    };

    HttpResponseReader::Step step = reader.feed(afterHead);
    qint64 unread = afterHead.size() - step.used;
    if (step.result == HttpResponseReader::Result::Error)
        throwReaderFailure(reader);
    report(true);
    while (step.result == HttpResponseReader::Result::NeedMore) {
        // Never past an announced length: what follows it belongs to the next response.
        const qint64 wanted = reader.contentLength() >= 0
                                      ? qMin(readSize, reader.minimumBodyBytesPending())
                                      : readSize;
        // A body stored as it arrives goes straight from the connection into place; a chunked
        // one goes through the read buffer, which the reader takes apart.
        char *const tail = reader.bodyTail(wanted);
        const hostsocket::Transfer got =
                receive(tail ? tail : m_block.data(), wanted, QDeadlineTimer(m_timeLimit));
        if (got.error || got.ended) {
            // What was taken before the end is the last, shorter block, whole body or not.
            report(true);
            if (got.error)
                throw AppError(got.error.message());
            if (reader.finishAtClose() == HttpResponseReader::Result::Error)
                throwReaderFailure(reader);
            break;
        }
        if (tail) {
            step = reader.commitBody(got.bytes);
            unread = 0;
        } else {
            step = reader.feed(QByteArrayView(m_block.data(), got.bytes));
            unread = got.bytes - step.used;
        }
        if (step.result == HttpResponseReader::Result::Error)
            throwReaderFailure(reader);
        report(step.result != HttpResponseReader::Result::NeedMore);
        if (step.result == HttpResponseReader::Result::NeedMore)
            checkPace();
    }
    return unread > 0;
}
