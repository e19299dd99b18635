/*
 * Writes text to standard output or error: as UTF-16 through the console API when the handle is a
 * real console, else as UTF-8 bytes for a file or pipe.
 */
#include "Console.h"

#include "WindowsApi.h"

#include <QByteArray>

namespace console {

namespace {

HANDLE handle(Stream stream)
{
    return ::GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool isConsole(HANDLE file)
{
    DWORD mode = 0;
    // GetConsoleMode succeeds only on console handles, so this tells a console from a redirected
    // file or pipe.
    return file != nullptr && file != INVALID_HANDLE_VALUE && ::GetConsoleMode(file, &mode);
}

} // namespace

bool isTerminal(Stream stream)
{
    return isConsole(handle(stream));
}

void write(Stream stream, const QString &text)
{
    const HANDLE file = handle(stream);
    if (isConsole(file)) {
        // A console shows UTF-16 text whatever its code page; UTF-8 bytes would come out garbled.
        const auto *units = reinterpret_cast<const wchar_t *>(text.utf16());
        qsizetype done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            // A call takes at most 8192 UTF-16 units: 20000 units go out in calls of 8192, 8192
            // and 3616.
            const DWORD chunk = DWORD(qMin<qsizetype>(text.size() - done, 8192));
            // A failed call, or one that writes nothing, ends the write rather than loop forever.
            if (!::WriteConsoleW(file, units + done, chunk, &written, nullptr) || written == 0)
                return;
            done += written;
        }
        return;
    }
    const QByteArray bytes = text.toUtf8();
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        // Each call takes at most 2^30 bytes, so the count always fits the DWORD length.
        const DWORD chunk = DWORD(qMin<qsizetype>(bytes.size() - done, qsizetype(1) << 30));
        if (!::WriteFile(file, bytes.constData() + done, chunk, &written, nullptr) || written == 0)
            return;
        done += written;
    }
}

} // namespace console
