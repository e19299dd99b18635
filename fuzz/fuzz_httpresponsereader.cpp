// Feeds arbitrary server bytes to the response reader in pieces whose sizes come from the input,
// now fed, now read straight into the body, and checks what every caller relies on.
#include "HttpResponseReader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // Piece sizes run from 1 (first byte 0) to 15556 (first byte 255) in steps of 61.
    const size_t piece = 1 + data[0] * 61;
    // Bit 0 chooses writing straight into the body's tail; bit 1 ends the input as a closed
    // connection.
    const bool direct = data[1] & 1;
    const bool closed = data[1] & 2;
    const QByteArrayView input(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));

    HttpReaderLimits limits;
    limits.maxLineLength = 256;
    limits.maxHeaderBytes = 1024;
    HttpResponseReader reader(limits);
    using Result = HttpResponseReader::Result;
    Result result = Result::NeedMore;
    qsizetype used = 0;
    qint64 lastCount = 0;
    // Past the input's end the loop still runs while the head has just completed, so the reader
    // gets one more call, with an empty view, to act on that head.
    while (used < input.size() || result == Result::HeadComplete) {
        const QByteArrayView view = input.sliced(used, qMin<qsizetype>(piece, input.size() - used));
        HttpResponseReader::Step step{Result::NeedMore, 0};
        // A direct write never exceeds what the reader says it still needs, so the memcpy stays
        // inside the room it handed out.
        const qint64 room = qMin<qint64>(view.size(), reader.minimumBodyBytesPending());
        char *tail = direct && room > 0 ? reader.bodyTail(room) : nullptr;
        if (tail) {
            std::memcpy(tail, view.data(), size_t(room));
            step = reader.commitBody(room);
        } else {
            step = reader.feed(view);
            if (step.result == Result::NeedMore && step.used != view.size())
                std::abort(); // "needs more" takes every byte it is given
        }
        // The bytes taken stay within the view, and the body count never falls.
        if (step.used < 0 || step.used > view.size() || reader.bodyBytesRead() < lastCount)
            std::abort();
        // It sizes the next direct write, so it must stay positive.
        if (reader.minimumBodyBytesPending() < 1)
            std::abort();
        lastCount = reader.bodyBytesRead();
        used += step.used;
        result = step.result;
        if (result == Result::Complete || result == Result::Error)
            break;
        // An empty view answered with NeedMore can make no progress and would loop forever.
        if (result == Result::NeedMore && view.isEmpty())
            break;
    }
    if (closed && result != Result::Complete && result != Result::Error)
        result = reader.finishAtClose();
    // An Error result and a stored failure must always go together.
    if ((result == Result::Error) != reader.failure().has_value())
        std::abort();
    const QByteArray body = reader.takeBody();
    if (reader.contentLength() >= 0 && body.size() > reader.contentLength())
        std::abort();
    return 0;
}
