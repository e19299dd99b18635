/*
 * Writes text as UTF-8 straight to the standard output or error descriptor, and tells whether that
 * descriptor is a terminal.
 */
#include "Console.h"

#include <QByteArray>

#include <cerrno>
#include <unistd.h>

namespace console {

namespace {

int descriptor(Stream stream)
{
    return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

bool isTerminal(Stream stream)
{
    return ::isatty(descriptor(stream)) == 1;
}

void write(Stream stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    qsizetype written = 0;
    // One write may take only part of the bytes, so the loop goes on from where the last call
    // stopped.
    while (written < bytes.size()) {
        const ssize_t n = ::write(descriptor(stream), bytes.constData() + written,
                                  size_t(bytes.size() - written));
        // A call interrupted by a signal before it wrote anything is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Any other error, or a call that writes nothing, drops the rest.
        if (n <= 0)
            return;
        written += n;
    }
}

} // namespace console
