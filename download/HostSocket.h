#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// The socket calls that the HTTP client makes itself on the connection that QTcpSocket opened:
// Qt reads a reset as an orderly end of the connection, and its own waits cannot be cut into short
// slices. HostSocket_posix.cpp and HostSocket_win.cpp hold them, the build picks one. An error is
// the host's own code (errno, WSAGetLastError), 0 for none.
namespace hostsocket {

// A connected socket as QAbstractSocket::socketDescriptor() gives it.
using Descriptor = qintptr;

enum class Direction { Read, Write };

// Waits up to timeoutMs until the socket can be read (bytes, its end or an error are waiting) or
// written. Returns 0 or the host error; ready says whether it can.
int wait(Descriptor socket, Direction direction, int timeoutMs, bool &ready);

struct Transfer
{
    qint64 bytes = 0;   // bytes moved; 0 when there was nothing to read or no room to write now
    bool ended = false; // reading: the peer ended the connection in order
    int error = 0;      // the host's error, a reset among them
};

// Reads what has arrived, up to size bytes, without waiting.
Transfer receive(Descriptor socket, char *buffer, qint64 size);
// Writes what the socket takes now of bytes, without waiting.
Transfer send(Descriptor socket, QByteArrayView bytes);

// The Windows code of a host socket error.
int windowsCode(int hostError);

} // namespace hostsocket
