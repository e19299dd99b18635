/*
 * Implements the host socket calls with poll, recv and send. recv and send use MSG_DONTWAIT, so
 * neither blocks, and poll waits no longer than the given timeout. Each call retries when a signal
 * interrupts it (EINTR) and turns any other errno into a HostError.
 */
#include "HostSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace hostsocket {

Readiness wait(Descriptor socket, Direction direction, int timeoutMs)
{
    // An error or the peer's end shows as POLLERR or POLLHUP, which poll reports unasked.
    pollfd entry{int(socket), short(direction == Direction::Read ? POLLIN : POLLOUT), 0};
    for (;;) {
        const int n = ::poll(&entry, 1, timeoutMs);
        if (n > 0)
            return {Readiness::State::Ready, {}};
        // Zero means the timeout passed with no event; with a timeoutMs of 0 this is a check that
        // does not wait.
        if (n == 0)
            return {Readiness::State::NotYet, {}};
        // An interrupted poll starts again with the whole timeoutMs.
        if (errno != EINTR)
            return {Readiness::State::Failed, HostError::fromErrno(errno)};
    }
}

Transfer receive(Descriptor socket, char *buffer, qint64 size)
{
    for (;;) {
        const ssize_t n = ::recv(int(socket), buffer, size_t(size), MSG_DONTWAIT);
        if (n > 0)
            return {n, false, {}};
        if (n == 0)
            return {0, size > 0, {}};
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        if (errno != EINTR)
            return {0, false, HostError::fromErrno(errno)};
    }
}

Transfer send(Descriptor socket, QByteArrayView bytes)
{
    for (;;) {
        // No SIGPIPE for a peer that is gone: the error says so.
        const ssize_t n = ::send(int(socket), bytes.data(), size_t(bytes.size()),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        // A partial write is returned as it is; sendRequest slices off what was sent and sends the
        // rest.
        if (n >= 0)
            return {n, false, {}};
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        if (errno != EINTR)
            return {0, false, HostError::fromErrno(errno)};
    }
}

} // namespace hostsocket
