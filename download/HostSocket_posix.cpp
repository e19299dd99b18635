#include "HostSocket.h"

#include "WinError.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace hostsocket {

int wait(Descriptor socket, Direction direction, int timeoutMs, bool &ready)
{
    // An error or the peer's end shows as POLLERR or POLLHUP, which poll reports unasked.
    pollfd entry{int(socket), short(direction == Direction::Read ? POLLIN : POLLOUT), 0};
    for (;;) {
        const int n = ::poll(&entry, 1, timeoutMs);
        if (n >= 0) {
            ready = n > 0;
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

Transfer receive(Descriptor socket, char *buffer, qint64 size)
{
    for (;;) {
        const ssize_t n = ::recv(int(socket), buffer, size_t(size), MSG_DONTWAIT);
        if (n > 0)
            return {n, false, 0};
        if (n == 0)
            return {0, size > 0, 0};
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        if (errno != EINTR)
            return {0, false, errno};
    }
}

Transfer send(Descriptor socket, QByteArrayView bytes)
{
    for (;;) {
        // No SIGPIPE for a peer that is gone: the error says so.
        const ssize_t n = ::send(int(socket), bytes.data(), size_t(bytes.size()),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return {n, false, 0};
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        if (errno != EINTR)
            return {0, false, errno};
    }
}

int windowsCode(int hostError)
{
    return winerror::fromErrno(hostError);
}

} // namespace hostsocket
