#include "HostSocket.h"

// Before windows.h, which would bring the old Windows Sockets header.
#include <winsock2.h>

#include <climits>

namespace hostsocket {

namespace {

// recv and send take at most an int of bytes at a time.
int clamped(qint64 size)
{
    return int(qMin<qint64>(size, INT_MAX));
}

} // namespace

int wait(Descriptor socket, Direction direction, int timeoutMs, bool &ready)
{
    fd_set waiting;
    FD_ZERO(&waiting);
    FD_SET(SOCKET(socket), &waiting);
    // A failed connection shows in the exception set.
    fd_set failed = waiting;
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int n = ::select(0, direction == Direction::Read ? &waiting : nullptr,
                           direction == Direction::Write ? &waiting : nullptr, &failed, &timeout);
    if (n == SOCKET_ERROR)
        return ::WSAGetLastError();
    ready = n > 0;
    return 0;
}

Transfer receive(Descriptor socket, char *buffer, qint64 size)
{
    // Qt keeps its sockets non-blocking: an empty socket says so instead of waiting.
    const int n = ::recv(SOCKET(socket), buffer, clamped(size), 0);
    if (n > 0)
        return {n, false, 0};
    if (n == 0)
        return {0, size > 0, 0};
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK ? Transfer{} : Transfer{0, false, error};
}

Transfer send(Descriptor socket, QByteArrayView bytes)
{
    const int n = ::send(SOCKET(socket), bytes.data(), clamped(bytes.size()), 0);
    if (n >= 0)
        return {n, false, 0};
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK ? Transfer{} : Transfer{0, false, error};
}

int windowsCode(int hostError)
{
    return hostError; // Windows Sockets codes are Windows codes
}

} // namespace hostsocket
