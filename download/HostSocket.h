#pragma once

#include "HostError.h"

#include <QByteArrayView>
#include <QtGlobal>

// The socket calls that the HTTP client makes itself on the connection that QTcpSocket opened:
// Qt reads a reset as an orderly end of the connection, and its own waits cannot be cut into short
// slices. HostSocket_posix.cpp and HostSocket_win.cpp hold them, the build picks one. A failure
// comes back as the host's own error (errno, WSAGetLastError).
namespace hostsocket {

// A connected socket as QAbstractSocket::socketDescriptor() gives it.
using Descriptor = qintptr;

enum class Direction { Read, Write };

// What a wait found.
struct Readiness
{
    enum class State {
        Ready,  // the socket can be read (bytes, its end or an error are waiting) or written
        NotYet, // the time ran out first
        Failed, // the wait itself failed: error says why
    };

    State state = State::NotYet;
    HostError error;
};

// Waits up to timeoutMs until the socket can be read or written.
Readiness wait(Descriptor socket, Direction direction, int timeoutMs);

struct Transfer
{
    qint64 bytes = 0;   // bytes moved; 0 when there was nothing to read or no room to write now
    bool ended = false; // reading: the peer ended the connection in order
    HostError error;    // the host's error, a reset among them
};

// Reads what has arrived, up to size bytes, without waiting.
Transfer receive(Descriptor socket, char *buffer, qint64 size);
// Writes what the socket takes now of bytes, without waiting.
Transfer send(Descriptor socket, QByteArrayView bytes);

} // namespace hostsocket
