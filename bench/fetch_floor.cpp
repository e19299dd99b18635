// A bare program that holds a whole body in memory of its own before writing it: plain POSIX
// sockets, one request, recv straight into a buffer of Content-Length bytes, one write. No HTTP
// beyond that, no progress, no checks. bench/fetch.sh runs it to show what a second copy of every
// byte costs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

int main(int argc, char *argv[])
{
    if (argc != 4)
        return 2;
    const int port = std::atoi(argv[1]);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return 1;
    const std::string request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return 1;

    std::string head;
    char chunk[65536];
    size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return 1;
        head.append(chunk, static_cast<size_t>(n));
        headEnd = head.find("\r\n\r\n");
    }
    const size_t field = head.find("Content-Length: ");
    if (field == std::string::npos)
        return 1;
    const size_t length = std::strtoull(head.c_str() + field + 16, nullptr, 10);
    const auto body = std::make_unique_for_overwrite<char[]>(length);
    size_t got = head.size() - headEnd - 4;
    std::memcpy(body.get(), head.data() + headEnd + 4, got);
    while (got < length) {
        const ssize_t n = recv(fd, body.get() + got, std::min<size_t>(length - got, 32768), 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return out >= 0 && write(out, body.get(), got) == static_cast<ssize_t>(got) && close(out) == 0 ? 0 : 1;
}
