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

// A failed recv or send: nothing moved when the socket would have to wait, else the error.
Transfer failedTransfer()
{
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK ? Transfer{} : Transfer{0, false, HostError::fromWindows(error)};
}

} // namespace

Readiness wait(Descriptor socket, Direction direction, int timeoutMs)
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
        return {Readiness::State::Failed, HostError::fromWindows(::WSAGetLastError())};
    return {n > 0 ? Readiness::State::Ready : Readiness::State::NotYet, {}};
}

Transfer receive(Descriptor socket, char *buffer, qint64 size)
{
    // Qt keeps its sockets non-blocking: an empty socket says so instead of waiting.
    const int n = ::recv(SOCKET(socket), buffer, clamped(size), 0);
    if (n > 0)
        return {n, false, {}};
    if (n == 0)
        return {0, size > 0, {}};
    return failedTransfer();
}

Transfer send(Descriptor socket, QByteArrayView bytes)
{
    const int n = ::send(SOCKET(socket), bytes.data(), clamped(bytes.size()), 0);
    if (n >= 0)
        return {n, false, {}};
    return failedTransfer();
}

} // namespace hostsocket
