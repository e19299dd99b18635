/*
 * Parses one HTTP/1.x response bit by bit as bytes arrive. feed() collects lines through
 * takeLine(), reading the status line and the headers. decideFraming() then picks how the body
 * ends, and feedBody() or feedChunked() take the body until Done. Every refusal goes through
 * fail(), which fixes the Failed phase so later calls return Error at once. Body bytes reach
 * m_buffer through appendBody(); by default that is the reader's own MemoryBody. bodyTail() and
 * commitBody() let a caller read straight into that buffer without copying through feed(), and
 * finishAtClose() decides what the end of the connection means for the current phase.
 */
#include "HttpResponseReader.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

// Views of different sizes never match, so "close" does not match "closed".
bool equalNoCase(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && qstrnicmp(a.data(), a.size(), b.data(), b.size()) == 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for any non-hex character, which is how feedChunked finds the end of the chunk-size
// digits.
int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Only space and tab are removed; takeLine has already stripped the CR LF.
QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// The comma-separated elements of a header value, blanks around them removed, empty ones left out.
QList<QByteArrayView> listElements(QByteArrayView value)
{
    QList<QByteArrayView> elements;
    qsizetype start = 0;
    // The loop runs one step past the end so that the last element, which has no comma after it,
    // is still taken: " a, ,b" gives "a" and "b".
    for (qsizetype i = 0; i <= value.size(); ++i) {
        if (i == value.size() || value[i] == ',') {
            const QByteArrayView element = trimmedBlanks(value.sliced(start, i - start));
            if (!element.isEmpty())
                elements.append(element);
            start = i + 1;
        }
    }
    return elements;
}

// A header name is a token: visible characters other than separators.
bool isToken(QByteArrayView name)
{
    static constexpr QByteArrayView separators("()<>@,;:\\\"/[]?={} \t");
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes 0-32 and 127-255 are refused, so control characters, spaces and any non-ASCII byte
        // make a name invalid.
        if (u <= 32 || u >= 127 || separators.contains(c))
            return false;
    }
    return true;
}

// Eighteen decimal digits stay below 10^18, under the largest qint64 (about 9.2e18), so number *
// 10 + digit cannot overflow.
constexpr int kMaxLengthDigits = 18; // below 2^63
// Fifteen hex digits are at most 16^15 - 1, about 1.15e18, which also stays inside qint64.
constexpr int kMaxChunkSizeDigits = 15;

} // namespace

HttpResponseReader::HttpResponseReader(HttpReaderLimits limits) : m_limits(limits) {}

// Fixes the Failed phase and its reason, and clears the buffer so a refused response leaves no
// partial body behind; used passes through so the caller still learns how much input was taken.
HttpResponseReader::Step HttpResponseReader::fail(Failure failure, qsizetype used)
{
    m_phase = Phase::Failed;
    m_failure = failure;
    m_buffer->clear();
    return {Result::Error, used};
}

// Appends input up to and including the next LF to m_line, so one line may span several feed()
// calls. The limit is checked before appending. A bare LF also ends a line. Example: 16,380 bytes
// held plus 7 more ending in CR LF gives 16,387, which is more than 16,384 + 2, so the result is
// TooLong.
HttpResponseReader::Line HttpResponseReader::takeLine(QByteArrayView input, qsizetype &used,
                                                      QByteArray &line)
{
    const QByteArrayView rest = input.sliced(used);
    const qsizetype newline = rest.indexOf('\n');
    const qsizetype take = newline < 0 ? rest.size() : newline + 1;
    // The line break itself (CR LF) does not count against the line's length.
    if (m_line.size() + take > m_limits.maxLineLength + 2)
        return Line::TooLong;
    m_line.append(rest.first(take));
    used += take;
    if (newline < 0)
        return Line::Incomplete;
    line = std::move(m_line);
    m_line = QByteArray();
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return Line::Complete;
}

// Needs at least 12 bytes, because "HTTP/1.1 200" is exactly 12; any reason phrase must follow a
// space.
bool HttpResponseReader::parseStatusLine(const QByteArray &line)
{
    // HTTP/1.x SP 3DIGIT [SP reason-phrase]
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' '
        || !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11])
        || (line.size() > 12 && line[12] != ' '))
        return false;
    m_minorVersion = line[7] - '0';
    m_statusCode = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    m_statusLine = line;
    // This is cleared here because an interim 1xx response comes back through this step, and its
    // headers must not merge with those of the final response.
    m_headers.clear();
    // Three digits such as "099" pass the digit checks but are refused here.
    return m_statusCode >= 100;
}

bool HttpResponseReader::addHeaderLine(const QByteArray &line)
{
    // Never called with an empty line, because feed() treats that line as the end of the head; so
    // front() always has a byte.
    if (isBlank(line.front())) {
        // An obsolete folded line continues the previous value; it reads as one blank.
        if (m_headers.isEmpty())
            return false;
        QByteArray &value = m_headers.last().second;
        value.append(' ').append(trimmedBlanks(line));
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    // A negative or zero colon position refuses both a line with no colon and an empty name.
    if (colon <= 0)
        return false;
    const QByteArrayView name = QByteArrayView(line).first(colon);
    if (!isToken(name))
        return false;
    // The name keeps its case, since headerValues compares without case. The value is trimmed, so
    // "Content-Length:  42 " stores "42".
    m_headers.append({name.toByteArray(), trimmedBlanks(QByteArrayView(line).sliced(colon + 1))
                                              .toByteArray()});
    return true;
}

QList<QByteArray> HttpResponseReader::headerValues(QByteArrayView name) const
{
    QList<QByteArray> values;
    for (const auto &[headerName, value] : m_headers) {
        if (equalNoCase(headerName, name))
            values.append(value);
    }
    return values;
}

bool HttpResponseReader::decideFraming()
{
    m_framing = Framing::UntilClose;
    m_closeAfter = false;
    // The order of checks sets the precedence. Statuses without a body (1xx, 204, 304) come first,
    // then Transfer-Encoding, then Content-Length; otherwise the body runs until the close. Only a
    // bad length returns false.
    if ((m_statusCode >= 100 && m_statusCode < 200) || m_statusCode == 204 || m_statusCode == 304) {
        m_framing = Framing::None;
        // After a switch of protocols the connection no longer speaks HTTP.
        m_closeAfter = m_statusCode == 101;
        return true;
    }
    const QList<QByteArray> transferCodings = headerValues("Transfer-Encoding");
    const QList<QByteArray> lengths = headerValues("Content-Length");
    if (!transferCodings.isEmpty()) {
        QList<QByteArrayView> codings;
        for (const QByteArray &value : transferCodings)
            codings += listElements(value);
        // Chunked framing applies only when chunked is the last coding; any other coding, such as
        // gzip alone, keeps UntilClose.
        if (!codings.isEmpty() && equalNoCase(codings.last(), "chunked"))
            m_framing = Framing::Chunked;
        // A length next to a transfer coding is not to be trusted for the next response.
        m_closeAfter = !lengths.isEmpty();
        return true;
    }
    // With neither header, the body runs until the connection closes.
    if (lengths.isEmpty())
        return true;
    qint64 length = -1;
    // Every element of every Content-Length line must be the same number: "5, 5" gives 5, while
    // "5, 6", "5x" or a 19-digit element fails before any arithmetic.
    for (const QByteArray &value : lengths) {
        for (const QByteArrayView element : listElements(value)) {
            if (element.size() > kMaxLengthDigits)
                return false;
            qint64 number = 0;
            for (const char c : element) {
                if (!isDigit(c))
                    return false;
                number = number * 10 + (c - '0');
            }
            if (length >= 0 && number != length)
                return false;
            length = number;
        }
    }
    // Headers that held only empty elements, such as "Content-Length: ,", leave length at -1 and
    // fail.
    if (length < 0)
        return false;
    m_framing = Framing::Length;
    m_contentLength = length;
    return true;
}

bool HttpResponseReader::keepsConnection() const
{
    // Only a fully read response can keep the connection. An UntilClose body ends only with the
    // close, and m_closeAfter marks the cases that decideFraming or finishAtClose ruled out.
    if (m_phase != Phase::Done || m_closeAfter || m_framing == Framing::UntilClose)
        return false;
    bool close = false;
    bool keepAlive = false;
    for (const QByteArray &value : headerValues("Connection")) {
        for (const QByteArrayView option : listElements(value)) {
            close = close || equalNoCase(option, "close");
            keepAlive = keepAlive || equalNoCase(option, "keep-alive");
        }
    }
    // HTTP/1.1 keeps the connection unless "close" appears; HTTP/1.0 needs an explicit
    // "keep-alive". In both, "close" wins.
    return m_minorVersion >= 1 ? !close : keepAlive && !close;
}

qint64 HttpResponseReader::minimumBodyBytesPending() const
{
    // The result is never 0, so a caller can size a read without passing the response's end.
    // Example: in Data with 10 bytes left, the result is 10 + CR LF + 5 = 17. In Size with "0\r"
    // already in m_line, it is max(1, 5 - 2) = 3.
    constexpr qint64 lastChunk = 5; // "0" CR LF CR LF
    switch (m_framing) {
    case Framing::Length:
        return qMax<qint64>(1, m_contentLength - m_bodyBytesRead);
    case Framing::UntilClose:
        return std::numeric_limits<qint64>::max();
    case Framing::Chunked:
        switch (m_chunkState) {
        case ChunkState::Size:
            return qMax<qint64>(1, lastChunk - m_line.size());
        case ChunkState::Data:
            return m_chunkRemaining + 2 + lastChunk;
        case ChunkState::DataEnd:
            return qMax<qint64>(1, 2 - m_line.size()) + lastChunk;
        case ChunkState::Trailer:
            return qMax<qint64>(1, 2 - m_line.size());
        }
        break;
    case Framing::None:
        break;
    }
    // Framing::None reaches this line; it still returns the floor of 1.
    return 1;
}

bool HttpResponseReader::appendBody(QByteArrayView data)
{
    // A discarded body and an empty slice succeed without touching the buffer. A null room() means
    // no memory, and false is returned.
    if (!m_keepBody || data.isEmpty())
        return true;
    char *room = reserveBody() ? m_buffer->room(data.size()) : nullptr;
    if (!room)
        return false;
    std::memcpy(room, data.data(), size_t(data.size()));
    m_buffer->commit(data.size());
    return true;
}

bool HttpResponseReader::reserveBody()
{
    // Reserves only once, and only for Length framing; chunked and until-close bodies grow as they
    // arrive. A failed reserve leaves m_bodyReserved unset.
    if (!m_bodyReserved && m_framing == Framing::Length && !m_buffer->reserve(m_contentLength))
        return false;
    m_bodyReserved = true;
    return true;
}

char *HttpResponseReader::bodyTail(qint64 n)
{
    // Direct reads are offered only after HeadComplete, and only for a kept body framed by length
    // or close; chunk framing must be parsed by feed().
    const bool direct = m_phase == Phase::Body && m_headReported && m_keepBody
                        && (m_framing == Framing::Length || m_framing == Framing::UntilClose);
    // With 100 bytes announced and 60 read, n = 40 fits and n = 41 gives null.
    const bool fits = m_framing != Framing::Length || n <= m_contentLength - m_bodyBytesRead;
    if (!direct || n <= 0 || !fits || !reserveBody())
        return nullptr;
    char *room = m_buffer->room(n);
    // m_tailRoom remembers n so that commitBody cannot take more than was handed out.
    m_tailRoom = room ? n : 0;
    return room;
}

QByteArray HttpResponseReader::takeBody()
{
    return m_memory.take();
}

HttpResponseReader::Step HttpResponseReader::commitBody(qint64 n)
{
    // n is clamped to the last bodyTail() room, so a call without one commits nothing.
    n = qBound<qint64>(0, n, m_tailRoom);
    m_buffer->commit(n);
    m_tailRoom = 0;
    m_bodyBytesRead += n;
    // Reaching the announced length ends the response here, because no feed() sees these bytes.
    if (m_framing == Framing::Length && m_bodyBytesRead == m_contentLength) {
        m_phase = Phase::Done;
        return {Result::Complete, n};
    }
    return {Result::NeedMore, n};
}

HttpResponseReader::Step HttpResponseReader::feed(QByteArrayView input)
{
    m_tailRoom = 0; // room handed out and not committed holds no body bytes
    // Failed and Done stay as they are: further input is refused or left untaken.
    if (m_phase == Phase::Failed)
        return {Result::Error, 0};
    if (m_phase == Phase::Done)
        return {Result::Complete, 0};

    qsizetype used = 0;
    while (m_phase == Phase::StatusLine || m_phase == Phase::Headers) {
        QByteArray line;
        const qsizetype before = used;
        const Line taken = takeLine(input, used, line);
        // Each line's bytes, break included, count toward maxHeaderBytes. The count is checked
        // even for an incomplete line, so an endless header fails early.
        m_headerBytes += used - before;
        if (taken == Line::TooLong)
            return fail(Failure::LineTooLong, used);
        if (m_headerBytes > m_limits.maxHeaderBytes)
            return fail(Failure::HeadTooBig, used);
        if (taken == Line::Incomplete)
            return {Result::NeedMore, used};
        if (m_phase == Phase::StatusLine) {
            // Empty lines before a status line are passed over.
            if (line.isEmpty())
                continue;
            if (!parseStatusLine(line))
                return fail(Failure::BadStatusLine, used);
            m_phase = Phase::Headers;
        } else if (!line.isEmpty()) {
            if (!addHeaderLine(line))
                return fail(Failure::BadHeaderLine, used);
        } else if (!decideFraming()) {
            return fail(Failure::BadContentLength, used);
        } else if (m_statusCode < 200 && m_statusCode != 101) {
            // m_headerBytes keeps counting, so interim heads and the final head share one
            // maxHeaderBytes budget.
            m_phase = Phase::StatusLine; // an interim response: the real one follows
        } else {
            // A 101, 204 or 304 also lands here with Framing::None, so the feed() after
            // HeadComplete returns Complete at once.
            m_phase = Phase::Body;
        }
    }
    // HeadComplete takes only the head's bytes. Any body in the same input waits for the next
    // call, so storeBodyIn() or discardBody() can be chosen before any body byte is stored.
    if (!m_headReported) {
        m_headReported = true;
        return {Result::HeadComplete, used};
    }

    const Step body = m_framing == Framing::Chunked ? feedChunked(input.sliced(used))
                                                    : feedBody(input.sliced(used));
    // Body bytes are counted only after the framing step ran; feedBody therefore compares
    // m_bodyBytesRead + take with the length. For chunked bodies the count includes size lines and
    // CR LFs.
    m_bodyBytesRead += body.used;
    return {body.result, used + body.used};
}

HttpResponseReader::Step HttpResponseReader::feedBody(QByteArrayView input)
{
    // Takes all input for UntilClose, none for None, and at most the announced remainder for
    // Length, so the bytes of a next response stay untaken. Example: 100 announced, 90 read and 30
    // given, so 10 are taken and the result is Complete.
    qsizetype take = input.size();
    if (m_framing == Framing::None)
        take = 0;
    else if (m_framing == Framing::Length)
        take = static_cast<qsizetype>(qMin<qint64>(take, m_contentLength - m_bodyBytesRead));
    if (!appendBody(input.first(take)))
        return fail(Failure::OutOfMemory, take);
    const bool ended = m_framing == Framing::None
                       || (m_framing == Framing::Length && m_bodyBytesRead + take == m_contentLength);
    if (ended)
        m_phase = Phase::Done;
    return {ended ? Result::Complete : Result::NeedMore, take};
}

HttpResponseReader::Step HttpResponseReader::feedChunked(QByteArrayView input)
{
    // One call can pass through several states: size line, data, the CR LF after the data, and
    // after a zero size the trailer lines up to an empty one. m_line carries a partial line
    // between calls.
    qsizetype used = 0;
    for (;;) {
        if (m_chunkState == ChunkState::Data) {
            const qsizetype take =
                    static_cast<qsizetype>(qMin<qint64>(input.size() - used, m_chunkRemaining));
            if (!appendBody(input.sliced(used, take)))
                return fail(Failure::OutOfMemory, used + take);
            used += take;
            m_chunkRemaining -= take;
            if (m_chunkRemaining > 0)
                return {Result::NeedMore, used};
            m_chunkState = ChunkState::DataEnd;
            continue;
        }

        QByteArray line;
        const qsizetype before = used;
        const Line taken = takeLine(input, used, line);
        if (taken == Line::TooLong)
            return fail(Failure::LineTooLong, used);
        // Only trailer lines count toward maxHeaderBytes; size lines and data ends are bounded
        // only by the line length.
        if (m_chunkState == ChunkState::Trailer) {
            m_headerBytes += used - before;
            if (m_headerBytes > m_limits.maxHeaderBytes)
                return fail(Failure::HeadTooBig, used);
        }
        if (taken == Line::Incomplete)
            return {Result::NeedMore, used};

        switch (m_chunkState) {
        case ChunkState::Size: {
            // chunk-size [ BWS ";" chunk-ext ]
            qsizetype i = 0;
            qint64 size = 0;
            // Digits are read up to the first non-hex character, and a sixteenth digit fails
            // before it can overflow. "1a;name=x" gives 26 with an allowed extension, while "1a x"
            // fails.
            while (i < line.size() && hexValue(line[i]) >= 0) {
                if (i == kMaxChunkSizeDigits)
                    return fail(Failure::BadChunk, used);
                size = size * 16 + hexValue(line[i]);
                ++i;
            }
            const QByteArrayView rest = trimmedBlanks(QByteArrayView(line).sliced(i));
            if (i == 0 || (!rest.isEmpty() && rest.front() != ';'))
                return fail(Failure::BadChunk, used);
            m_chunkRemaining = size;
            m_chunkState = size > 0 ? ChunkState::Data : ChunkState::Trailer;
            m_headerBytes = 0; // trailers get a budget of their own
            break;
        }
        case ChunkState::DataEnd:
            // The data must be followed directly by an empty line, either CR LF or a bare LF.
            if (!line.isEmpty())
                return fail(Failure::BadChunk, used);
            m_chunkState = ChunkState::Size;
            break;
        case ChunkState::Trailer:
            if (line.isEmpty()) {
                m_phase = Phase::Done;
                return {Result::Complete, used};
            }
            break; // trailer fields are read and passed over
        case ChunkState::Data:
            break;
        }
    }
}

HttpResponseReader::Result HttpResponseReader::finishAtClose()
{
    switch (m_phase) {
    case Phase::Done:
        return Result::Complete;
    // A reader that already failed keeps its first reason; fail() is not called again.
    case Phase::Failed:
        return Result::Error;
    case Phase::Body:
        // Only a body that runs until the close ends with it; one cut short of its announced
        // length or its last chunk is not the whole body.
        if (m_framing == Framing::UntilClose) {
            m_phase = Phase::Done;
            m_closeAfter = true;
            return Result::Complete;
        }
        break;
    case Phase::StatusLine:
    case Phase::Headers:
        break;
    }
    // Any other case is ClosedEarly: a close before any status line, inside the head, or short of
    // a length or the last chunk.
    fail(Failure::ClosedEarly, 0);
    return Result::Error;
}
