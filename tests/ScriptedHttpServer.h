#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

// An HTTP server on 127.0.0.1 (port 0) that plays a canned exchange in a thread of its own (the
// client under test blocks the thread that calls it) and records every request byte for byte.
class ScriptedHttpServer : public QThread
{
public:
    struct Reply
    {
        QByteArray bytes;        // sent once a whole request has arrived
        qsizetype pauseAt = -1;  // when set, only this many bytes go until release() is called
        bool closeAfter = false; // the server closes the connection after the reply
        int stallMs = 0;         // silence after the reply's bytes, before anything else
        bool resetAfter = false; // the server resets the connection (SO_LINGER 0) after the reply
        int dripMs = 0;          // when set, the bytes go one at a time, this far apart
    };
    struct Request
    {
        int connection; // index of the accepted connection, from 0
        QByteArray bytes;
    };

    // One list of replies per connection, in the order the connections are accepted. A
    // connection left open after its replies stays open until the server is destroyed.
    explicit ScriptedHttpServer(QList<QList<Reply>> connections);
    ~ScriptedHttpServer() override;

    quint16 port() const { return m_port; }
    // "127.0.0.1:port"
    QString hostAndPort() const;
    // Lets a paused reply send the rest of its bytes.
    void release() { m_release.release(); }
    // The requests received so far (each is recorded before its reply goes out).
    QList<Request> requests();
    int connectionsAccepted();

protected:
    void run() override;

private:
    QList<QList<Reply>> m_script;
    quint16 m_port = 0;
    QSemaphore m_listening;
    QSemaphore m_release;
    QSemaphore m_stop;
    QMutex m_mutex;
    QList<Request> m_requests;
    int m_accepted = 0;
};

// Reply helpers.
ScriptedHttpServer::Reply reply(QByteArray bytes, bool closeAfter = false);
ScriptedHttpServer::Reply pausedReply(QByteArray bytes, qsizetype pauseAt);
ScriptedHttpServer::Reply resetReply(QByteArray bytes);

