#pragma once

#include "BodyBuffer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Size limits for what a server may send before its body: a server that sends endless headers
// gets an error instead of our memory.
struct HttpReaderLimits
{
    qsizetype maxLineLength = 16 * 1024;  // one status, header, chunk-size or trailer line
    qsizetype maxHeaderBytes = 64 * 1024; // the whole header block of one response, and the trailers
};

// Reads one HTTP/1.1 response from bytes as they arrive: status line, header block, and the body
// by Content-Length, by chunked coding (undone) or until the connection closes. Interim 1xx
// responses are passed over. It never touches a socket, so a table or a fuzzer can drive it.
class HttpResponseReader
{
public:
    enum class Result {
        NeedMore,     // all input taken, the response goes on
        HeadComplete, // the final response's head is read; the body follows (reported once)
        Complete,     // the response has ended; input after it was not taken
        Error,        // the response is malformed or too big: failure() says why
    };

    // Why the reader refused a response. DownloadMessages words each one.
    enum class Failure {
        LineTooLong,      // a status, header, chunk-size or trailer line over its limit
        HeadTooBig,       // the header block or the trailers over their limit
        BadStatusLine,
        BadHeaderLine,
        BadContentLength, // not a number, or lengths that disagree
        BadChunk,         // a chunk size or a chunk's end that is not as it must be
        ClosedEarly,      // the connection ended before the response did
        OutOfMemory,      // no room for the body
    };

    struct Step
    {
        Result result;
        qsizetype used; // bytes taken from the input
    };

    explicit HttpResponseReader(HttpReaderLimits limits = {});

    // Takes bytes until the head completes, the response ends or an error is found. After
    // HeadComplete call it again with the rest (even when empty) to read the body.
    Step feed(QByteArrayView input);

    // Room for n more body bytes at the end of the body, so that a caller can read them straight
    // into place and pass them to commitBody(); null when the body must go through feed()
    // (chunked, thrown away, no memory, or more than an announced length has left).
    char *bodyTail(qint64 n);
    // Takes the first n bytes of the room given by bodyTail() as body bytes.
    Step commitBody(qint64 n);

    // The connection has ended: a body that runs until the close is complete; anything else,
    // a body short of its announced length too, is an error.
    Result finishAtClose();

    // Stores the body in buffer (which must outlive the reader) instead of in memory of its own.
    void storeBodyIn(BodyBuffer &buffer) { m_buffer = &buffer; }

    // Body bytes are counted but not stored (for a response that is read only to be thrown away).
    void discardBody() { m_keepBody = false; }

    bool headComplete() const { return m_phase > Phase::Headers; }
    bool isComplete() const { return m_phase == Phase::Done; }
    // The final status line as received, without its line break.
    const QByteArray &statusLine() const { return m_statusLine; }
    int statusCode() const { return m_statusCode; }
    // Values of every header line with this name (compared without regard to case), in order.
    QList<QByteArray> headerValues(QByteArrayView name) const;
    // True when the connection may carry the next request after this response.
    bool keepsConnection() const;
    // The announced body length; -1 when there is none (chunked or until the close).
    qint64 contentLength() const { return m_framing == Framing::Length ? m_contentLength : -1; }

    // Body bytes taken so far as they came over the wire, chunk framing included.
    qint64 bodyBytesRead() const { return m_bodyBytesRead; }
    // A lower bound (at least 1) of the body bytes still to come; very large when unknown.
    qint64 minimumBodyBytesPending() const;

    // The body kept in the reader's own memory (not when it went to another buffer).
    QByteArray takeBody();
    // Why the response was refused; empty while it was not.
    std::optional<Failure> failure() const { return m_failure; }

private:
    enum class Phase { StatusLine, Headers, Body, Done, Failed };
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class ChunkState { Size, Data, DataEnd, Trailer };

    enum class Line {
        Complete,   // line holds it, without its line break
        Incomplete, // all input taken, the line goes on
        TooLong,    // it would pass the line limit; nothing was taken
    };

    Step fail(Failure failure, qsizetype used);
    // Collects one line. used grows by what it took.
    Line takeLine(QByteArrayView input, qsizetype &used, QByteArray &line);
    bool parseStatusLine(const QByteArray &line);
    bool addHeaderLine(const QByteArray &line);
    bool decideFraming();
    Step feedBody(QByteArrayView input);
    Step feedChunked(QByteArrayView input);
    bool appendBody(QByteArrayView data);
    bool reserveBody();

    HttpReaderLimits m_limits;
    Phase m_phase = Phase::StatusLine;
    QByteArray m_line; // the line being collected
    qsizetype m_headerBytes = 0;
    bool m_headReported = false;

    QByteArray m_statusLine;
    int m_statusCode = 0;
    int m_minorVersion = 1;
    QList<std::pair<QByteArray, QByteArray>> m_headers;

    Framing m_framing = Framing::None;
    qint64 m_contentLength = 0;
    bool m_closeAfter = false;

    ChunkState m_chunkState = ChunkState::Size;
    qint64 m_chunkRemaining = 0;

    bool m_keepBody = true;
    bool m_bodyReserved = false;
    qint64 m_bodyBytesRead = 0;
    qint64 m_tailRoom = 0; // bytes of room handed out by bodyTail(), not yet committed
    MemoryBody m_memory;
    BodyBuffer *m_buffer = &m_memory;
    std::optional<Failure> m_failure;
};
