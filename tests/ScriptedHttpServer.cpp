/*
 * Runs a loopback HTTP server on its own thread that plays a script of canned replies, one list of
 * replies per accepted connection, and records the head of every request it reads. The constructor
 * starts the thread and blocks on m_listening until run() has bound a port and stored it in
 * m_port, so port() and hostAndPort() are valid once construction returns. For each reply, run()
 * first reads one request head, then sends the reply whole, byte by byte, or up to pauseAt until
 * release() is called. m_mutex guards m_requests and m_accepted, which run() writes while the test
 * thread reads them. The destructor releases m_stop and many m_release permits, then joins the
 * thread.
 */
#include "ScriptedHttpServer.h"

#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <memory>
#include <vector>

namespace {
// Bounds every blocking wait in this file: a client that never sends, reads or connects ends the
// step after 30 s.
constexpr int kPatience = 30000; // ms; only so that a broken test ends instead of hanging

// Reads one request head (up to the empty line) into request; false when the client went away.
bool readRequest(QTcpSocket &socket, QByteArray &pending, QByteArray &request)
{
    // Bytes are gathered in pending across calls, so whatever follows one head, such as a
    // pipelined next request, stays there for the next call; only the head up to the empty line is
    // taken, not a body.
    for (;;) {
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end >= 0) {
            request = pending.left(end + 4);
            pending.remove(0, end + 4);
            return true;
        }
        // On timeout or close, the partial bytes are still handed back, so the caller can record
        // what the client did send before it left.
        if (!socket.waitForReadyRead(kPatience)) {
            request = pending;
            return false;
        }
        pending += socket.readAll();
    }
}

bool send(QTcpSocket &socket, QByteArrayView bytes)
{
    socket.write(bytes.data(), bytes.size());
    // write() only queues the bytes; waiting until nothing is left to write makes pauses and drips
    // reach the client at the scripted moments.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kPatience))
            return false;
    }
    return true;
}

bool drip(QTcpSocket &socket, QByteArrayView bytes, int intervalMs)
{
    // The sleep comes between bytes, not before the first: 5 bytes at 10 ms apart take about 40
    // ms.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            QThread::msleep(intervalMs);
        // Stops at the first byte that cannot be written or once the peer has gone.
        if (!send(socket, bytes.sliced(i, 1)) || socket.state() != QAbstractSocket::ConnectedState)
            return false;
    }
    return true;
}

// Closes with a reset instead of an orderly end, as a server that crashed or gave up would.
void reset(QTcpSocket &socket)
{
    // SO_LINGER on with a timeout of 0 makes the close send a reset rather than an orderly end;
    // abort() then closes without flushing.
    const linger immediately{1, 0};
#ifdef Q_OS_WIN
    ::setsockopt(SOCKET(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char *>(&immediately), sizeof immediately);
#else
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediately,
                 sizeof immediately);
#endif
    socket.abort();
}
} // namespace

ScriptedHttpServer::ScriptedHttpServer(QList<QList<Reply>> connections)
    : m_script(std::move(connections))
{
    start();
    // Blocks until run() has stored the port.
    m_listening.acquire();
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    m_stop.release();
    // Many permits at once, so that a reply paused in run() no longer waits for release().
    m_release.release(1000);
    // Joins the thread; run() ends after taking m_stop.
    wait();
}

QString ScriptedHttpServer::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QList<ScriptedHttpServer::Request> ScriptedHttpServer::requests()
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int ScriptedHttpServer::connectionsAccepted()
{
    QMutexLocker lock(&m_mutex);
    return m_accepted;
}

void ScriptedHttpServer::run()
{
    QTcpServer server;
    // Port 0 lets the system choose a free port.
    server.listen(QHostAddress::LocalHost, 0);
    m_port = server.serverPort();
    m_listening.release();

    std::vector<std::unique_ptr<QTcpSocket>> open;
    // One script entry per connection; if no client connects within kPatience, accepting ends and
    // run() goes on to wait for m_stop.
    for (int index = 0; index < m_script.size(); ++index) {
        if (!server.waitForNewConnection(kPatience))
            break;
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        // Detached from the server so that the unique_ptr alone owns and deletes the socket.
        socket->setParent(nullptr);
        {
            QMutexLocker lock(&m_mutex);
            ++m_accepted;
        }
        QByteArray pending;
        bool alive = true;
        for (const Reply &next : m_script[index]) {
            QByteArray request;
            // The request is recorded even when the client left before completing its head.
            alive = readRequest(*socket, pending, request);
            if (!request.isEmpty()) {
                QMutexLocker lock(&m_mutex);
                m_requests.append({index, request});
            }
            if (!alive)
                break;
            // pauseAt -1 sends the whole reply in this first part.
            const qsizetype first = next.pauseAt >= 0 ? next.pauseAt : next.bytes.size();
            alive = next.dripMs > 0 ? drip(*socket, QByteArrayView(next.bytes).first(first), next.dripMs)
                                    : send(*socket, QByteArrayView(next.bytes).first(first));
            if (alive && first < next.bytes.size()) {
                // Waits for release(), or goes on after kPatience if none comes.
                m_release.tryAcquire(1, kPatience);
                alive = send(*socket, QByteArrayView(next.bytes).sliced(first));
            }
            if (alive && next.stallMs > 0)
                QThread::msleep(next.stallMs);
            // A reset takes precedence over closeAfter and ends this connection's script.
            if (next.resetAfter) {
                reset(*socket);
                alive = false;
                break;
            }
            if (!alive || next.closeAfter) {
                socket->disconnectFromHost();
                // Waits only when the socket has not already closed.
                if (socket->state() != QAbstractSocket::UnconnectedState)
                    socket->waitForDisconnected(kPatience);
                alive = false;
                break;
            }
        }
        // A connection that came through all its replies is kept open in open until m_stop is
        // released.
        if (alive)
            open.push_back(std::move(socket));
    }
    // Kept connections stay open until the test is done with them.
    m_stop.acquire();
}

ScriptedHttpServer::Reply reply(QByteArray bytes, bool closeAfter)
{
    // pauseAt -1 means no pause; stallMs, resetAfter and dripMs keep their defaults.
    return {std::move(bytes), -1, closeAfter};
}

ScriptedHttpServer::Reply pausedReply(QByteArray bytes, qsizetype pauseAt)
{
    return {std::move(bytes), pauseAt, false};
}

ScriptedHttpServer::Reply resetReply(QByteArray bytes)
{
    // The whole reply goes out, then run() resets the connection.
    ScriptedHttpServer::Reply reply{std::move(bytes)};
    reply.resetAfter = true;
    return reply;
}
