/*
 * Checks an HTTP client and its response reader against scripted local servers, a socket that
 * never accepts, and a python3 http.server. The reader cases push one byte string through
 * readPiecewise in several piece sizes, both through feed() and by copying into bodyTail() and
 * committing. Each way must give the same result, body, keep-alive flag, error text and leftover
 * input. The client cases start a ScriptedHttpServer with one list of replies per connection, call
 * fetch() one or more times on one HttpClient, then compare the error text and body, and read
 * server.requests() for the exact request bytes and the connection index of each request. Cookies,
 * time limits, cancellation through OperationPulse, and progress through onWork are checked the
 * same way.
 */
#include "AppError.h"
#include "CookieJar.h"
#include "DownloadMessages.h"
#include "HttpClient.h"
#include "HttpRequest.h"
#include "HttpResponseReader.h"
#include "HttpTestHelpers.h"
#include "ScriptedHttpServer.h"
#include "UnderWine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using Reply = ScriptedHttpServer::Reply;
using Script = QList<QList<Reply>>;
using Result = HttpResponseReader::Result;
// Registers both types with the meta-type system so QTest::addColumn and QFETCH can carry them. In
// a Script the outer list holds one entry per connection and the inner list holds the replies
// given in turn on that connection: {{a, b}} serves two requests on connection 0, while {{a}, {b}}
// moves the second request to connection 1.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(Reply)

namespace {

// The path each request asks for unless a test passes another; expectedRequest builds the matching
// request bytes from it.
const QByteArray kPath = "/DIVidiruv/setup.exe";

// Joins the server's host and port with the path into a plain http URL; the path bytes are taken
// as Latin-1.
QUrl urlOf(const ScriptedHttpServer &server, const QByteArray &path = kPath)
{
    return QUrl(QStringLiteral("http://") + server.hostAndPort() + QString::fromLatin1(path));
}

// Runs get() and returns the body, or the error's message in error.
QByteArray fetch(HttpClient &client, const QUrl &url, QString &error)
{
    // Cleared first, so a fetch that succeeds leaves error empty even when the same QString still
    // holds a message from an earlier fetch; the tests compare it with QString() for success.
    error.clear();
    try {
        // Only AppError is caught and turned into a message; any other exception type leaves get()
        // and passes through to the caller.
        return client.get(url);
    } catch (const AppError &e) {
        error = e.message();
    }
    // A failed fetch returns an empty body, which is why error rows expect QByteArray() as the
    // body.
    return {};
}

// What one run of readPiecewise saw. result starts at NeedMore, so a run that never makes a step,
// for example on empty input that stays open, reports NeedMore.
struct ReadOutcome
{
    Result result = Result::NeedMore;
    QByteArray body;
    // Input bytes the reader has taken so far; in reader() the slice from here to the end must
    // equal the row's unused bytes.
    qsizetype used = 0;
    int status = 0;
    bool keeps = false;
    QString error;
    bool needMoreLeftInput = false; // "needs more" must mean every byte was taken
};

// Feeds input in pieces of the given size; closed: the connection ends after the input. direct:
// body bytes are copied into the room the reader offers, where it offers any.
ReadOutcome readPiecewise(const QByteArray &input, qsizetype piece, bool closed, bool direct)
{
    // A fresh reader for each run, so no state carries from one piece size or mode to the next.
    HttpResponseReader reader;
    ReadOutcome out;
    // Runs while input is left, and once more after HeadComplete even when nothing is left. That
    // extra round feeds an empty view, which gives the reader a chance to finish a response that
    // needs no body bytes, such as a 204 whose head ends the input.
    while (out.used < input.size() || out.result == Result::HeadComplete) {
        // The next piece is at most piece bytes; at the end of the input it is shorter, or empty
        // in the extra round after HeadComplete.
        const QByteArrayView view =
                QByteArrayView(input).sliced(out.used, qMin(piece, input.size() - out.used));
        if (direct && !view.isEmpty()) {
            // The copy is capped at what the reader still needs for the body. Without the cap,
            // bytes of a following response, like next in the length row, would be committed as
            // body and the unused check would fail in direct mode.
            const qint64 room = qMin<qint64>(view.size(), reader.minimumBodyBytesPending());
            // When the reader offers no room, for example while it is still reading the head, the
            // piece falls through to feed().
            if (char *tail = reader.bodyTail(room)) {
                memcpy(tail, view.data(), size_t(room));
                // commitBody reports how many of the copied bytes it took and the reader's state
                // after them.
                const HttpResponseReader::Step step = reader.commitBody(room);
                out.used += step.used;
                out.result = step.result;
                if (step.result == Result::Complete)
                    break;
                // The next round slices again from out.used, so any part of this piece past room
                // is offered again rather than lost.
                continue;
            }
        }
        const HttpResponseReader::Step step = reader.feed(view);
        out.used += step.used;
        out.result = step.result;
        // NeedMore while some of the piece was left untaken would mean the reader dropped bytes it
        // will never see again; reader() fails on this flag.
        if (step.result == Result::NeedMore && step.used != view.size())
            out.needMoreLeftInput = true;
        if (step.result == Result::Complete || step.result == Result::Error)
            break;
        // An empty piece that still yields NeedMore means nothing more can come in, as with a body
        // read until close on a connection that stays open; stopping here ends the loop instead of
        // spinning.
        if (step.result == Result::NeedMore && view.isEmpty())
            break;
    }
    // Only a connection that closes lets finishAtClose decide. A body read until close becomes
    // Complete, as in the until close row with abc, while a length or chunk cut short becomes an
    // error with kClosedEarly.
    if (out.result != Result::Complete && out.result != Result::Error && closed)
        out.result = reader.finishAtClose();
    out.body = reader.takeBody();
    out.status = reader.statusCode();
    out.keeps = reader.keepsConnection();
    // The message is built by the same downloadmessages::responseFailure that turns a reader
    // failure into text, so rows can compare the exact wording.
    if (reader.failure())
        out.error = downloadmessages::responseFailure(*reader.failure());
    return out;
}

// Expected client messages: kReset for a connection reset by the peer, kTimedOut for any time
// limit, whether it is the connect, the head or the body pace.
const QString kReset = QStringLiteral("Eine vorhandene Verbindung wurde vom Remotehost geschlossen");
const QString kTimedOut = QStringLiteral(
        "Ein Verbindungsversuch ist fehlgeschlagen, da die Gegenstelle nach einer bestimmten "
        "Zeitspanne nicht richtig reagiert hat, oder die hergestellte Verbindung war fehlerhaft, "
        "da der verbundene Host nicht reagiert hat");

// A listening socket with a full queue that accepts nothing: a connect to it is never answered.
class UnacceptingServer
{
public:
    // A listening socket whose queue is filled by its own client socket, so a later connect from
    // HttpClient gets no answer and only its time limit can end it.
    UnacceptingServer()
    {
        // Both limits are set to 0 before listen(), because the backlog size takes effect when
        // listening starts.
        m_server.setListenBacklogSize(0);
        m_server.setMaxPendingConnections(0); // Qt takes nothing out of the queue
        // Port 0 lets the system pick a free port; serverPort() reports it afterwards to the
        // filler and to hostAndPort().
        m_server.listen(QHostAddress::LocalHost, 0);
        // The one place in the queue; every later connect waits for a place that never comes.
        m_filler.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        // Waits up to five seconds. ready() then tells whether the filler really holds the place,
        // and timeLimits requires that before it relies on the socket.
        m_filler.waitForConnected(5000);
    }
    bool ready() const { return m_filler.state() == QAbstractSocket::ConnectedState; }
    QString hostAndPort() const
    {
        // A numeric IPv4 address, so the client connects to the same LocalHost address the server
        // listens on.
        return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
    QTcpSocket m_filler;
};

// The head of a response, a Set-Cookie line per cookie.
QByteArray setCookieLines(const QList<QByteArray> &cookies)
{
    // For {"a=1", "b=2"} this gives "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n", which ok() takes as
    // extra head lines.
    QByteArray lines;
    for (const QByteArray &cookie : cookies)
        lines += "Set-Cookie: " + cookie + "\r\n";
    return lines;
}

// Each response sets its cookies; one more request shows what is sent back.
QList<ScriptedHttpServer::Request> requestsAfter(const QList<QList<QByteArray>> &responses,
                                                HttpClient &client)
{
    // All replies sit in one inner list, so every fetch is served on one kept-alive connection.
    // The closing plain reply sets nothing; its request shows what the jar sends after all the
    // earlier responses.
    QList<Reply> replies;
    for (const QList<QByteArray> &cookies : responses)
        replies.append(reply(ok("x", setCookieLines(cookies))));
    replies.append(reply(ok("x")));
    ScriptedHttpServer server({replies});
    QString message;
    // Runs one fetch per reply, which is responses.size() + 1 fetches; callers check that the same
    // number of requests arrived. A failed fetch only logs its message.
    for (qsizetype i = 0; i < replies.size(); ++i) {
        fetch(client, urlOf(server), message);
        if (!message.isEmpty())
            qWarning("%s", qPrintable(message));
    }
    return server.requests();
}

// The Cookie value of a request; empty when it has none.
QByteArray cookieValue(const QByteArray &request)
{
    // Splitting on '\n' leaves each line with its '\r'. sliced(8) drops "Cookie: " and chopped(1)
    // drops the '\r', so "Cookie: a=1; b=2\r" gives "a=1; b=2".
    for (const QByteArray &line : request.split('\n')) {
        if (line.startsWith("Cookie: "))
            return line.sliced(8).chopped(1);
    }
    return {};
}

} // namespace

// QtTest runs the private slots in order of declaration; a slot whose name ends in _data supplies
// the rows for the slot of the same name without it.
class TestHttpClient : public QObject
{
    Q_OBJECT
private slots:
    void requestBytes_data();
    void requestBytes();
    void reader_data();
    void reader();
    void responseShapes_data();
    void responseShapes();
    void connectionReuse_data();
    void connectionReuse();
    void cookiesGoBackByTheirRules();
    void cookieLimits_data();
    void cookieLimits();
    void requestHeadStaysBoundedWhateverTheCookies();
    void resetIsANetworkError_data();
    void resetIsANetworkError();
    void bodyPace_data();
    void bodyPace();
    void timeLimits_data();
    void timeLimits();
    void waitCanBeCancelled();
    void progress_data();
    void progress();
    void workHandlerCanEndFetch();
    void lengthThatCannotBeReservedIsAnError();
    void refusedConnection();
    void againstPythonServer();
};

// Each row gives the host and port of the Host field, the cookie text held, and the exact request
// bytes expected: port 80 is dropped from Host, any other port is appended, and an IPv6 address is
// put in brackets.
void TestHttpClient::requestBytes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("cookies");
    QTest::addColumn<QByteArray>("expected");

    // The fixed Accept and User-Agent lines follow Host in every request; a Cookie line, when
    // there are cookies, comes after them and before the closing blank line.
    const QByteArray accept =
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    QTest::newRow("port 80 is left out")
            << QStringLiteral("downloads.example.com") << 80 << QByteArray()
            << "GET /DIVidiruv/setup.exe HTTP/1.1\r\nHost: downloads.example.com\r\n" + accept + "\r\n";
    QTest::newRow("another port is named")
            << QStringLiteral("downloads.example.com") << 8080 << QByteArray()
            << "GET /DIVidiruv/setup.exe HTTP/1.1\r\nHost: downloads.example.com:8080\r\n" + accept
                       + "\r\n";
    QTest::newRow("IPv6 address in brackets")
            << QStringLiteral("::1") << 8080 << QByteArray()
            << "GET /DIVidiruv/setup.exe HTTP/1.1\r\nHost: [::1]:8080\r\n" + accept + "\r\n";
    QTest::newRow("cookies held")
            << QStringLiteral("dl.example.com") << 80 << QByteArray("a=1; b=2")
            << "GET /DIVidiruv/setup.exe HTTP/1.1\r\nHost: dl.example.com\r\n" + accept
                       + "Cookie: a=1; b=2\r\n\r\n";
}

void TestHttpClient::requestBytes()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QByteArray, cookies);
    QFETCH(QByteArray, expected);
    // hostField makes the Host value from host and port, and get() assembles the whole request
    // around the path and cookies; both are compared as one byte string.
    QCOMPARE(httprequest::get(kPath, httprequest::hostField(host, port), cookies), expected);
}

// result is kept as an int column and compared as an int in reader(). unused is the input that
// follows a complete response and must stay untaken, so a following response on the same
// connection is not lost.
void TestHttpClient::reader_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("unused"); // input after the response, not to be taken
    QTest::addColumn<bool>("keeps");
    QTest::addColumn<QString>("error");

    const int complete = int(Result::Complete);
    const int error = int(Result::Error);
    const int needMore = int(Result::NeedMore);
    const QString badLength = QStringLiteral("Ungültige Content-Length in der Serverantwort");
    const QString badChunk = QStringLiteral("Ungültiger Chunk in der Serverantwort");
    const QString badStatus = QStringLiteral("Ungültige Statuszeile in der Serverantwort");
    const QString badHeader = QStringLiteral("Ungültige Kopfzeile in der Serverantwort");
    const QString lineTooLong = QStringLiteral("Eine Kopfzeile der Serverantwort ist zu lang");
    const QString headTooBig = QStringLiteral("Der Kopf der Serverantwort ist zu groß");
    // The start of a following response, appended after a complete one; it must be left untaken in
    // the unused column.
    const QByteArray next = "HTTP/1.1 200 OK\r\n";

    QTest::newRow("length") << ok("hello") + next << false << complete << QByteArray("hello")
                            << next << true << QString();
    QTest::newRow("empty body by length") << ok("") + next << false << complete << QByteArray()
                                          << next << true << QString();
    // Chunk sizes are hex: 5, then 6 with its extension ignored, then A for 10 bytes, so the body
    // is "hello" + " world" + "0123456789", 21 bytes. The trailer line X-Check is read and
    // dropped, and next stays untaken.
    QTest::newRow("chunked, extensions, trailer")
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"
               "6 ;name=value\r\n world\r\nA\r\n0123456789\r\n0\r\nX-Check: 1\r\n\r\n" + next
            << false << complete << QByteArray("hello world0123456789") << next << true << QString();
    // A body without length or chunks runs to the close, so such a connection is never kept.
    QTest::newRow("until close") << QByteArray("HTTP/1.1 200 OK\r\n\r\nabc") << true << complete
                                 << QByteArray("abc") << QByteArray() << false << QString();
    QTest::newRow("until close, still open")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\nabc") << false << needMore << QByteArray("abc")
            << QByteArray() << false << QString();
    QTest::newRow("length cut short by close")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << true << error
            << QByteArray() << QByteArray() << false << kClosedEarly;
    QTest::newRow("chunked cut short by close")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc") << true
            << error << QByteArray() << QByteArray() << false << kClosedEarly;
    QTest::newRow("closed in the head")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Len") << true << error << QByteArray()
            << QByteArray() << false << kClosedEarly;
    // 1xx heads are read and passed over, with their header lines, and the body comes from the 200
    // that follows.
    QTest::newRow("interim responses passed over")
            << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n" + ok("ok")
            << false << complete << QByteArray("ok") << QByteArray() << true << QString();
    QTest::newRow("204 has no body") << "HTTP/1.1 204 No Content\r\n\r\n" + next << false
                                     << complete << QByteArray() << next << true << QString();
    // A 304 ends at its blank line whatever its Content-Length says, so next follows at once as
    // unused.
    QTest::newRow("304 has no body despite a length")
            << "HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n" + next << false << complete
            << QByteArray() << next << true << QString();
    QTest::newRow("HTTP/1.0 closes") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
                                     << false << complete << QByteArray("ok") << QByteArray()
                                     << false << QString();
    QTest::newRow("HTTP/1.0 keep-alive")
            << QByteArray("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok")
            << false << complete << QByteArray("ok") << QByteArray() << true << QString();
    QTest::newRow("Connection: close") << ok("ok", "Connection: keep-alive, close\r\n") << false
                                       << complete << QByteArray("ok") << QByteArray() << false
                                       << QString();
    QTest::newRow("chunked wins over a length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n"
                          "\r\n2\r\nok\r\n0\r\n\r\n")
            << false << complete << QByteArray("ok") << QByteArray() << false << QString();
    QTest::newRow("line feeds without returns")
            << QByteArray("\nHTTP/1.1 200\nContent-Length: 2\n\nok") << false << complete
            << QByteArray("ok") << QByteArray() << true << QString();
    QTest::newRow("same length twice") << ok("ok", "Content-Length: 2, 2\r\n") << false << complete
                                       << QByteArray("ok") << QByteArray() << true << QString();
    QTest::newRow("lengths disagree") << ok("ok", "Content-Length: 3\r\n") << false << error
                                      << QByteArray() << QByteArray() << false << badLength;
    // -1 is refused as a length rather than read as a number.
    QTest::newRow("length not a number")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << false << error
            << QByteArray() << QByteArray() << false << badLength;
    QTest::newRow("length beyond 64 bits")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n") << false
            << error << QByteArray() << QByteArray() << false << badLength;
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << false << error
                              << QByteArray() << QByteArray() << false << badStatus;
    QTest::newRow("HTTP/2 status line") << QByteArray("HTTP/2 200 OK\r\n\r\n") << false << error
                                        << QByteArray() << QByteArray() << false << badStatus;
    QTest::newRow("header without colon") << QByteArray("HTTP/1.1 200 OK\r\nBroken\r\n\r\n")
                                          << false << error << QByteArray() << QByteArray() << false
                                          << badHeader;
    QTest::newRow("blank before colon")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nok") << false << error
            << QByteArray() << QByteArray() << false << badHeader;
    QTest::newRow("chunk size not hex")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << false
            << error << QByteArray() << QByteArray() << false << badChunk;
    // 16 hex digits, a one then fifteen zeros, is 2 to the 60th, the first size refused.
    QTest::newRow("chunk size beyond 60 bits")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n")
            << false << error << QByteArray() << QByteArray() << false << badChunk;
    QTest::newRow("chunk data longer than announced")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokay\r\n")
            << false << error << QByteArray() << QByteArray() << false << badChunk;

    // "X: " adds three bytes, so the line without its CRLF is exactly maxLineLength long; the next
    // row adds one more byte to go over.
    const QByteArray longest(HttpReaderLimits().maxLineLength - 3, 'v');
    QTest::newRow("header line at the limit") << ok("ok", "X: " + longest + "\r\n") << false
                                              << complete << QByteArray("ok") << QByteArray()
                                              << true << QString();
    QTest::newRow("header line over the limit") << ok("ok", "X: " + longest + "v\r\n") << false
                                                << error << QByteArray() << QByteArray() << false
                                                << lineTooLong;
    // The line never ends, yet the reader must fail with lineTooLong instead of buffering the
    // 100000 bytes while it waits for a break.
    QTest::newRow("endless line, no break yet")
            << "HTTP/1.1 200 OK\r\nX: " + QByteArray(100000, 'v') << false << error << QByteArray()
            << QByteArray() << false << lineTooLong;
    // Short header lines are added until the head is just past maxHeaderBytes, so only the limit
    // on the whole head can trip, not the limit on one line.
    QByteArray manyLines = "HTTP/1.1 200 OK\r\n";
    while (manyLines.size() <= HttpReaderLimits().maxHeaderBytes)
        manyLines += "X-Filler: 0123456789abcdef\r\n";
    QTest::newRow("endless header lines") << manyLines << false << error << QByteArray()
                                          << QByteArray() << false << headTooBig;
    // Interim heads count toward the same head limit, so an endless run of 100 Continue cannot
    // hold the reader forever.
    QByteArray manyInterims;
    while (manyInterims.size() <= HttpReaderLimits().maxHeaderBytes)
        manyInterims += "HTTP/1.1 100 Continue\r\n\r\n";
    QTest::newRow("endless interim responses") << manyInterims << false << error << QByteArray()
                                               << QByteArray() << false << headTooBig;
    // The trailers after the last chunk are built past twice maxHeaderBytes and must end in
    // headTooBig, so trailers are bounded as well.
    QByteArray manyTrailers = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
    while (manyTrailers.size() <= 2 * HttpReaderLimits().maxHeaderBytes)
        manyTrailers += "X-Trailer: 0123456789abcdef\r\n";
    QTest::newRow("endless trailers") << manyTrailers << false << error << QByteArray()
                                      << QByteArray() << false << headTooBig;
}

void TestHttpClient::reader()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, closed);
    QFETCH(int, result);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, unused);
    QFETCH(bool, keeps);
    QFETCH(QString, error);

    // Whole, byte by byte, and in odd pieces, fed or read straight into the body: how the bytes
    // arrive must not matter.
    for (const qsizetype piece : {input.size() + 1, qsizetype(1), qsizetype(7), qsizetype(4096)})
    for (const bool direct : {false, true}) {
        const ReadOutcome out = readPiecewise(input, piece, closed, direct);
        const QByteArray where = "piece " + QByteArray::number(piece) + (direct ? " direct" : "");
        QVERIFY2(!out.needMoreLeftInput, where);
        QVERIFY2(int(out.result) == result, where + ": result " + QByteArray::number(int(out.result)));
        QCOMPARE(out.error, error);
        // After an error the body and keep-alive flag are not checked; only the result and the
        // message matter.
        if (result == int(Result::Error))
            continue;
        QVERIFY2(out.body == body, where);
        QVERIFY2(out.keeps == keeps, where);
        // The leftover is compared only for a complete response, where out.used marks its end.
        if (result == int(Result::Complete))
            QVERIFY2(QByteArrayView(input).sliced(out.used) == unused, where);
    }
}

void TestHttpClient::responseShapes_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");

    // A body of 200000 bytes, larger than one read, is used for the first three rows.
    const QByteArray big = randomBytes(200000);
    QTest::newRow("Content-Length") << ok(big) << false << big << QString();
    QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunks of 70000, 70000 and 60000 bytes, announced as 11170, 11170 and ea60 in lowercase hex,
    // then the zero chunk.
    for (qsizetype at = 0; at < big.size(); at += 70000) {
        const QByteArray part = big.mid(at, 70000);
        chunked += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    chunked += "0\r\n\r\n";
    QTest::newRow("chunked") << chunked << false << big << QString();
    QTest::newRow("until the server closes") << "HTTP/1.1 200 OK\r\n\r\n" + big << true << big
                                             << QString();
    QTest::newRow("100 before 200") << "HTTP/1.1 100 Continue\r\n\r\n" + ok("done") << false
                                    << QByteArray("done") << QString();
    // For a status outside success the message is the status line and the body is empty, even
    // though the server sent one.
    QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
                         << false << QByteArray() << QStringLiteral("HTTP/1.1 404 Not Found");
    // A redirect and an authentication demand both end as errors; responseShapes also checks that
    // only one request was sent.
    QTest::newRow("301 is not followed")
            << QByteArray("HTTP/1.1 301 Moved Permanently\r\nLocation: /DIVidiruv/other.exe\r\n"
                          "Content-Length: 0\r\n\r\n")
            << false << QByteArray() << QStringLiteral("HTTP/1.1 301 Moved Permanently");
    QTest::newRow("401 is not answered")
            << QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                          "Content-Length: 0\r\n\r\n")
            << false << QByteArray() << QStringLiteral("HTTP/1.1 401 Unauthorized");
    QTest::newRow("announced length cut short")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a part") << true
            << QByteArray() << kClosedEarly;
    QTest::newRow("chunked cut short")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\nonly a part")
            << true << QByteArray() << kClosedEarly;
    // The bad chunk arrives in the same packet as the head, so it is found while the head's bytes
    // are still being read.
    QTest::newRow("bad chunk in the head's packet")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nbody")
            << false << QByteArray() << QStringLiteral("Ungültiger Chunk in der Serverantwort");
    QTest::newRow("chunk size past 60 bits in the head's packet")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "ffffffffffffffff\r\nbody")
            << false << QByteArray() << QStringLiteral("Ungültiger Chunk in der Serverantwort");
    // About 4 MiB of short header lines, far past the head limit; the client must stop with
    // headTooBig instead of reading it all.
    QByteArray endless = "HTTP/1.1 200 OK\r\n";
    while (endless.size() < 4 * 1024 * 1024)
        endless += "X-Filler: 0123456789abcdef\r\n";
    QTest::newRow("endless headers") << endless << false << QByteArray()
                                     << QStringLiteral("Der Kopf der Serverantwort ist zu groß");
    // An empty response followed by a close: the server closes without sending a byte.
    QTest::newRow("closed without an answer") << QByteArray() << true << QByteArray()
                                              << kClosedEarly;
}

void TestHttpClient::responseShapes()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, closeAfter);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    // One connection with one reply; closeAfter makes the server close it after sending.
    ScriptedHttpServer server({{reply(response, closeAfter)}});
    HttpClient client;
    QString message;
    const QByteArray received = fetch(client, urlOf(server), message);
    QCOMPARE(message, error);
    QVERIFY(received == body);

    // Every row, error rows included, must bring exactly one request with the standard bytes:
    // nothing is retried, followed or answered.
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].bytes, expectedRequest(kPath, server.hostAndPort()));
}

void TestHttpClient::connectionReuse_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("errors");      // per fetch; empty for success
    // Connection indexes count up from 0 in the order the server accepted the connections.
    QTest::addColumn<QList<int>>("connections"); // the connection each request came on

    const QByteArray keep = ok("first");
    QTest::newRow("kept open") << Script{{reply(keep), reply(ok("second"))}}
                               << QStringList{{}, {}} << QList<int>{0, 0};
    QTest::newRow("Connection: close") << Script{{reply(ok("first", "Connection: close\r\n"), true)},
                                                 {reply(ok("second"))}}
                                       << QStringList{{}, {}} << QList<int>{0, 1};
    QTest::newRow("HTTP/1.0 without keep-alive")
            << Script{{reply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true)},
                      {reply(ok("second"))}}
            << QStringList{{}, {}} << QList<int>{0, 1};
    QTest::newRow("body until close") << Script{{reply("HTTP/1.1 200 OK\r\n\r\nfirst", true)},
                                                {reply(ok("second"))}}
                                      << QStringList{{}, {}} << QList<int>{0, 1};
    // The server closes after a keep-alive response without saying so. The second fetch must open
    // connection 1 and succeed, and the closed connection must not carry the request.
    QTest::newRow("closed while idle, without notice")
            << Script{{reply(keep, true)}, {reply(ok("second"))}} << QStringList{{}, {}}
            << QList<int>{0, 1};
    // The 5000-byte body of a failed response is still read to its end, so the second request can
    // go on connection 0.
    QTest::newRow("failed response read to its end")
            << Script{{reply("HTTP/1.1 404 Not Found\r\nContent-Length: 5000\r\n\r\n"
                             + QByteArray(5000, 'x')),
                       reply(ok("second"))}}
            << QStringList{QStringLiteral("HTTP/1.1 404 Not Found"), {}} << QList<int>{0, 0};
    QTest::newRow("chunked failure read to its end")
            << Script{{reply("HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n"
                             "\r\n4\r\noops\r\n0\r\n\r\n"),
                       reply(ok("second"))}}
            << QStringList{QStringLiteral("HTTP/1.1 500 Internal Server Error"), {}}
            << QList<int>{0, 0};
}

void TestHttpClient::connectionReuse()
{
    QFETCH(Script, script);
    QFETCH(QStringList, errors);
    QFETCH(QList<int>, connections);

    ScriptedHttpServer server(script);
    HttpClient client;
    // One fetch per entry of errors, each compared with its expected message; empty means success.
    for (const QString &expected : errors) {
        QString message;
        fetch(client, urlOf(server), message);
        QCOMPARE(message, expected);
    }
    const auto requests = server.requests();
    QCOMPARE(requests.size(), connections.size());
    for (qsizetype i = 0; i < requests.size(); ++i) {
        QCOMPARE(requests[i].connection, connections[i]);
        QCOMPARE(requests[i].bytes, expectedRequest(kPath, server.hostAndPort()));
    }
}

void TestHttpClient::cookiesGoBackByTheirRules()
{
    const QByteArray setCookies = "Set-Cookie: session=abc; Path=/\r\n"
                                  "Set-Cookie: area=dl; Path=/DIVidiruv\r\n"
                                  "Set-Cookie: other=x; Path=/elsewhere\r\n"
                                  "Set-Cookie: foreign=1; Domain=example.com\r\n"
                                  "Set-Cookie: gone=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n";
    ScriptedHttpServer server({{reply("HTTP/1.1 404 Not Found\r\n" + setCookies
                                      + "Content-Length: 0\r\n\r\n"),
                                reply(ok("a", "Set-Cookie: session=new; Path=/\r\n")), reply(ok("b"))}});
    HttpClient client;
    QString message;
    const QByteArray servicePack = "/DIVidiruv/TK7RXServicePackSetup.exe";
    fetch(client, urlOf(server), message);
    // The first request carries no Cookie line, and the cookies are taken even though the answer
    // is a 404.
    QCOMPARE(message, QStringLiteral("HTTP/1.1 404 Not Found")); // cookies count on any status
    QCOMPARE(fetch(client, urlOf(server, servicePack), message), QByteArray("a"));
    QCOMPARE(fetch(client, urlOf(server), message), QByteArray("b"));

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[0].bytes, expectedRequest(kPath, server.hostAndPort()));
    // The longer path first; a cookie set again replaces the old value.
    QCOMPARE(requests[1].bytes,
             expectedRequest(servicePack, server.hostAndPort(), "area=dl; session=abc"));
    QCOMPARE(requests[2].bytes,
             expectedRequest(kPath, server.hostAndPort(), "area=dl; session=new"));
}

void TestHttpClient::cookieLimits_data()
{
    QTest::addColumn<QList<QList<QByteArray>>>("responses"); // the cookies each response sets
    QTest::addColumn<QByteArray>("sentBack");                // the Cookie value of the next request

    // Control bytes \x01 and \x7f and a tab each make their cookie refused; only ok=1 is stored.
    QTest::newRow("control characters refused")
            << QList<QList<QByteArray>>{{"a=b\x01" "c", "d\x7f" "e=1", "f=g\th", "ok=1"}}
            << QByteArray("ok=1");
    // "big=" is four bytes, so largest is exactly maxCookieBytes long. "bigger=" is seven bytes,
    // so the second cookie is maxCookieBytes + 1 long and is refused.
    const QByteArray largest = "big=" + QByteArray(CookieJar::maxCookieBytes - 4, 'x');
    QTest::newRow("4,096 bytes kept, one more refused")
            << QList<QList<QByteArray>>{
                       {largest, "bigger=" + QByteArray(CookieJar::maxCookieBytes - 6, 'y')}}
            << largest;
    // The Comment attribute alone is maxCookieBytes long, so cookie a is refused by its full
    // Set-Cookie size although its name and value are short.
    QTest::newRow("attributes count towards the size")
            << QList<QList<QByteArray>>{
                       {"a=1; Path=/; Comment=" + QByteArray(CookieJar::maxCookieBytes, 'c'),
                        "b=2; Path=/"}}
            << QByteArray("b=2");
    // Only a Domain equal to the whole address, or no Domain at all, is kept; .0.0.1 and 0.0.1 are
    // refused, which leaves t and v.
    QTest::newRow("a Domain other than the address refused")
            << QList<QList<QByteArray>>{
                       {"s=1; Domain=.0.0.1", "t=2; Domain=127.0.0.1", "u=3; Domain=0.0.1", "v=4"}}
            << QByteArray("t=2; v=4");
    // 56 cookies c0 to c55 arrive over two responses, 30 and then 26. The 50 newest, c6 to c55,
    // must come back in the order they were set; c0 to c5 are dropped as the oldest.
    QList<QByteArray> first, second;
    QByteArray kept;
    for (int i = 0; i < 56; ++i) {
        const QByteArray cookie = "c" + QByteArray::number(i) + "=1";
        (i < 30 ? first : second).append(cookie);
        if (i >= 6)
            kept += (kept.isEmpty() ? "" : "; ") + cookie;
    }
    QTest::newRow("50 for the server, the oldest dropped")
            << QList<QList<QByteArray>>{first, second} << kept;
}

void TestHttpClient::cookieLimits()
{
    QFETCH(QList<QList<QByteArray>>, responses);
    QFETCH(QByteArray, sentBack);

    // A fresh client for each row, so no cookie jar state carries between rows.
    HttpClient client;
    const auto requests = requestsAfter(responses, client);
    QCOMPARE(requests.size(), responses.size() + 1);
    QCOMPARE(cookieValue(requests.last().bytes), sentBack);
}

void TestHttpClient::requestHeadStaysBoundedWhateverTheCookies()
{
    // Many answers of many small cookies, then cookies as large as allowed.
    QList<QList<QByteArray>> responses;
    // Four answers of 1900 small cookies each, 7600 in all, far more than one server may hold.
    for (int answer = 0; answer < 4; ++answer) {
        QList<QByteArray> cookies;
        for (int i = 0; i < 1900; ++i)
            cookies.append("n" + QByteArray::number(answer * 10000 + i) + "=v");
        responses.append(cookies);
    }
    // The name "b" plus up to three digits plus "=" is at most five bytes; with maxCookieBytes - 8
    // value bytes each cookie stays under maxCookieBytes and is accepted alone.
    for (int answer = 0; answer < 5; ++answer) {
        QList<QByteArray> cookies;
        for (int i = 0; i < 10; ++i)
            cookies.append("b" + QByteArray::number(answer * 100 + i) + "="
                           + QByteArray(CookieJar::maxCookieBytes - 8, 'z'));
        responses.append(cookies);
    }

    HttpClient client;
    const auto requests = requestsAfter(responses, client);
    QCOMPARE(requests.size(), responses.size() + 1);
    const HttpReaderLimits limits;
    for (const auto &request : requests) {
        // What the client would accept from a server, it sends itself.
        QVERIFY(request.bytes.size() <= limits.maxHeaderBytes);
        // The + 1 allows for the '\r' that splitting on '\n' leaves at the end of each line.
        for (const QByteArray &line : request.bytes.split('\n'))
            QVERIFY(line.size() <= limits.maxLineLength + 1);
    }
    QVERIFY(client.cookieJar().cookiesForUrl(QUrl(QStringLiteral("http://127.0.0.1/"))).size()
            <= CookieJar::maxCookiesPerServer);
    const QByteArray last = cookieValue(requests.last().bytes);
    // The jar and the request head are capped, yet the last request must still carry some cookies.
    QVERIFY(!last.isEmpty()); // as many as fit, not none
}

void TestHttpClient::resetIsANetworkError_data()
{
    QTest::addColumn<QByteArray>("sent"); // what the server sends before it resets

    // 5000 body bytes are sent before the reset in the first three rows; the chunked row announces
    // 10000 hex, which is 65536 bytes, so every row is cut short.
    const QByteArray part = randomBytes(5000);
    QTest::newRow("announced length") << "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + part;
    QTest::newRow("chunked") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n"
                                        + part;
    QTest::newRow("body until the close") << "HTTP/1.1 200 OK\r\n\r\n" + part;
    QTest::newRow("in the head") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le");
    QTest::newRow("before any answer") << QByteArray();
}

void TestHttpClient::resetIsANetworkError()
{
    QFETCH(QByteArray, sent);
    // closesocket after SO_LINGER with l_onoff set and l_linger 0 is "a hard or abortive close",
    // the connection "is reset immediately" (Microsoft's documentation of closesocket). Under
    // Wine the test server's socket is also held by the Wine server, and the connection ends
    // with an orderly close instead: the client sees the end of the stream, not a reset.
    if (underWine())
        QSKIP("Wine ends the server's abortive close (SO_LINGER 0) in order, without a reset");

    // The first connection resets after sent; the second, connection 1, answers normally.
    ScriptedHttpServer server({{resetReply(sent)}, {reply(ok("again"))}});
    HttpClient client;
    QString message;
    QVERIFY(fetch(client, urlOf(server), message).isEmpty());
    QCOMPARE(message, kReset);
    // The connection is gone: the next fetch opens a new one.
    QCOMPARE(fetch(client, urlOf(server), message), QByteArray("again"));
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 2);
    // The second request came on connection 1, which shows the reset connection was dropped, not
    // reused.
    QCOMPARE(requests[1].connection, 1);
}

void TestHttpClient::timeLimits_data()
{
    // The other rows name where the scripted server stops sending: before any byte, after all but
    // the last 20000 body bytes, or by sending each head byte 100 ms apart.
    QTest::addColumn<Script>("script"); // empty: a server that never accepts the connection

    const QByteArray response = ok("late");
    QTest::newRow("connection never accepted") << Script{};
    QTest::newRow("no byte of an answer") << Script{{pausedReply(response, 0)}};
    const QByteArray body = randomBytes(50000);
    QTest::newRow("no byte after part of the body")
            << Script{{pausedReply(ok(body), ok(body).size() - 20000)}};
    Reply dripped = reply(response);
    dripped.dripMs = 100; // every byte well within the limit, the whole head far beyond it
    QTest::newRow("the head a byte at a time") << Script{{dripped}};
}

void TestHttpClient::bodyPace_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("timesOut");

    // 64 KiB is used for the row that keeps pace; the dripped row sends only the first 2000 bytes
    // of it as its body.
    const QByteArray body = randomBytes(64 * 1024);
    Reply dripped = reply(ok(body.first(2000)));
    dripped.dripMs = 1; // on the injected clock, each read a few seconds apart
    QTest::newRow("a byte now and then") << dripped << true;
    QTest::newRow("a body that keeps its pace") << reply(ok(body)) << false;
}

// Fewer than leastPaceBytes in leastPaceWindow end the fetch as a time limit. The clock is the
// test's: every look at it moves it five seconds on, whatever the machine's load.
void TestHttpClient::bodyPace()
{
    QFETCH(Reply, reply);
    QFETCH(bool, timesOut);
    ScriptedHttpServer server({{reply}});
    HttpClient client;
    qint64 clock = 0;
    client.paceClock = [&clock] { return clock += 5000; };

    QString message;
    const QByteArray got = fetch(client, QUrl(QStringLiteral("http://") + server.hostAndPort()
                                              + QString::fromLatin1(kPath)),
                                 message);

    // A fetch that is too slow ends with the same message as the other time limits.
    QCOMPARE(message, timesOut ? kTimedOut : QString());
    if (!timesOut)
        QCOMPARE(got.size(), 64 * 1024);
}

void TestHttpClient::timeLimits()
{
    QFETCH(Script, script);

    // Always created, so its port exists, but used only when the row's script is empty.
    UnacceptingServer unaccepting;
    std::unique_ptr<ScriptedHttpServer> server;
    QString hostAndPort = unaccepting.hostAndPort();
    if (script.isEmpty()) {
        QVERIFY(unaccepting.ready());
    } else {
        server = std::make_unique<ScriptedHttpServer>(script);
        hostAndPort = server->hostAndPort();
    }
    // A one-second limit given to the client; the rows are built to stall or drip far past it.
    const std::chrono::milliseconds limit(1000);
    HttpClient client(limit);
    QElapsedTimer sinceWait;
    qint64 longestGap = 0;
    // The lambda given to the pulse runs each time the client lets its caller in while it waits;
    // each run records the gap since the last one, and longestGap keeps the largest.
    OperationPulse pulse({}, {{}, [&] { longestGap = qMax(longestGap, sinceWait.restart()); }});
    client.pulse = &pulse;
    QElapsedTimer elapsed;
    elapsed.start();
    sinceWait.start();
    QString message;
    fetch(client, QUrl(QStringLiteral("http://") + hostAndPort + QString::fromLatin1(kPath)),
          message);

    QCOMPARE(message, kTimedOut);
    // 50 ms of slack for timer granularity below the limit, and at most ten times the limit above
    // it.
    QVERIFY2(elapsed.elapsed() >= limit.count() - 50, QByteArray::number(elapsed.elapsed()));
    QVERIFY2(elapsed.elapsed() < 10 * limit.count(), QByteArray::number(elapsed.elapsed()));
    // The caller was let in all along, not only once the limit had passed.
    QVERIFY2(longestGap < limit.count() / 2, QByteArray::number(longestGap));
}

// The server gets the request and answers nothing; the fetch must end by cancellation, not by a
// time limit.
void TestHttpClient::waitCanBeCancelled()
{
    ScriptedHttpServer server({{pausedReply(ok("late"), 0)}, {reply(ok("again"))}});
    HttpClient client;
    // Once the server has the request, as a close request does.
    OperationPulse pulse({}, {{}, [&] {
                                  if (!server.requests().isEmpty())
                                      pulse.requestStop();
                              }});
    client.pulse = &pulse;
    QElapsedTimer elapsed;
    elapsed.start();
    // Must throw within a second: the stop request is seen while waiting, long before any time
    // limit.
    QVERIFY_THROWS_EXCEPTION(OperationCancelled, client.get(urlOf(server)));
    QVERIFY2(elapsed.elapsed() < 1000, QByteArray::number(elapsed.elapsed()));

    // The connection waited in the middle of an exchange: the next fetch opens another.
    server.release(); // the server's first reply goes nowhere; it moves on to the next connection
    client.pulse = nullptr;
    QString message;
    QCOMPARE(fetch(client, urlOf(server), message), QByteArray("again"));
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 2);
    // The second request came on a new connection, since the cancelled one stopped in the middle
    // of an exchange.
    QCOMPARE(requests[1].connection, 1);
}

void TestHttpClient::progress_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<qsizetype>("withHead"); // body bytes sent together with the head
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<QList<qint64>>("reports");

    // With block for blockSize, the body is 1000 + 3 * block + 500 bytes. Reports come at 1000,
    // the bytes sent with the head, then after each whole block, then once at the full size for
    // the last 500 bytes.
    const qint64 block = HttpClient::blockSize;
    const QByteArray body = randomBytes(1000 + 3 * block + 500);
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                            + "\r\n\r\n";
    const QList<qint64> expected{1000, 1000 + block, 1000 + 2 * block, 1000 + 3 * block,
                                 body.size()};
    QTest::newRow("Content-Length") << head + body << qsizetype(1000) << false << expected;
    QTest::newRow("until close") << "HTTP/1.1 200 OK\r\n\r\n" + body << qsizetype(1000) << true
                                 << expected;
    const QByteArray exact = randomBytes(1000 + 2 * block);
    // A body of exactly 1000 + 2 * block bytes ends on a whole block, so no extra short report
    // follows the last one.
    QTest::newRow("whole blocks, no shorter one")
            << ok(exact) << qsizetype(1000) << false
            << QList<qint64>{1000, 1000 + block, 1000 + 2 * block};
    // A 404 with the same body yields the same reports, so a failed response is counted as it is
    // read.
    QTest::newRow("failed response counts too")
            << "HTTP/1.1 404 Not Found\r\nContent-Length: " + QByteArray::number(body.size())
                       + "\r\n\r\n" + body
            << qsizetype(1000) << false << expected;
}

void TestHttpClient::progress()
{
    QFETCH(QByteArray, response);
    QFETCH(qsizetype, withHead);
    QFETCH(bool, closeAfter);
    QFETCH(QList<qint64>, reports);

    // headEnd is the offset just past the blank line that ends the head; the server sends up to
    // there plus withHead body bytes, then waits.
    const qsizetype headEnd = response.indexOf("\r\n\r\n") + 4;
    // The server sends the head and its first body bytes, then waits for the first report.
    ScriptedHttpServer server(
            {{ScriptedHttpServer::Reply{response, headEnd + withHead, closeAfter}}});
    HttpClient client;
    QList<qint64> seen;
    // The first report releases the server, so the first count can only be the 1000 bytes sent
    // with the head; the rest flow only after it.
    client.onWork = [&](qint64 workCount) {
        if (seen.isEmpty())
            server.release();
        seen.append(workCount);
    };
    QString message;
    fetch(client, urlOf(server), message);
    QCOMPARE(seen, reports);
}

void TestHttpClient::workHandlerCanEndFetch()
{
    // Four blocks of body, so onWork is called while body bytes are still coming.
    const QByteArray body = randomBytes(4 * HttpClient::blockSize);
    ScriptedHttpServer server({{reply(ok(body))}, {reply(ok("again"))}});
    HttpClient client;
    // The handler throws on its first call; fetch() catches the AppError and the fetch ends with
    // its message.
    client.onWork = [](qint64) { throw AppError(QStringLiteral("beendet")); };
    QString message;
    fetch(client, urlOf(server), message);
    QCOMPARE(message, QStringLiteral("beendet"));
    // The first connection stopped in the middle of a body: the next fetch opens another.
    client.onWork = nullptr;
    QCOMPARE(fetch(client, urlOf(server), message), QByteArray("again"));
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].connection, 1);
}

void TestHttpClient::refusedConnection()
{
    // The probe takes a free port and releases it at the end of the block, so nothing listens
    // there when the client connects and the connection is refused.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    HttpClient client;
    QString message;
    fetch(client, QUrl(QStringLiteral("http://127.0.0.1:%1/DIVidiruv/setup.exe").arg(port)), message);
    QCOMPARE(message, QStringLiteral("Es konnte keine Verbindung hergestellt werden, da der "
                                     "Zielcomputer die Verbindung verweigerte"));
}

void TestHttpClient::againstPythonServer()
{
#ifdef Q_OS_WIN
    // The test needs a python3 on this machine to serve files, and there is none on Windows here.
    QSKIP("the peer server is this machine's python3, of which there is no Windows build here");
#endif
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY2(!python.isEmpty(), "python3 is needed (tools/deps.sh installs it)");
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("DIVidiruv")));
    const QByteArray installer = randomBytes(300000);
    QFile file(root.filePath(QStringLiteral("DIVidiruv/setup.exe")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(installer) == installer.size());
    file.close();

    QProcess server;
    server.setProgram(python);
    // -u keeps python3's output unbuffered, so the banner naming the port arrives at once; port 0
    // lets the system pick one, which is read from that banner.
    server.setArguments({QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                         QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--directory"), root.path(), QStringLiteral("0")});
    server.start();
    QVERIFY(server.waitForStarted());
    // "Serving HTTP on 127.0.0.1 port N (...)"
    const QRegularExpression serving(QStringLiteral("port (\\d+)"));
    QByteArray output;
    QRegularExpressionMatch match;
    // Reads standard output until the banner shows "port N", waiting up to 20 seconds for each
    // read; the output so far is shown if a wait fails.
    while (!(match = serving.match(QString::fromLatin1(output))).hasMatch()) {
        QVERIFY2(server.waitForReadyRead(20000), output.constData());
        output += server.readAllStandardOutput();
    }
    const QString base = QStringLiteral("http://127.0.0.1:") + match.captured(1);

    HttpClient client;
    QString message;
    // Two fetches in a row must both return the whole 300000-byte file without an error.
    QVERIFY(fetch(client, QUrl(base + QStringLiteral("/DIVidiruv/setup.exe")), message) == installer);
    QCOMPARE(message, QString());
    QVERIFY(fetch(client, QUrl(base + QStringLiteral("/DIVidiruv/setup.exe")), message) == installer);
    QCOMPARE(message, QString());
    fetch(client, QUrl(base + QStringLiteral("/DIVidiruv/TK7RXServicePackSetup.exe")), message);
    // A missing file ends in an error whose message is the server's status line.
    QCOMPARE(message, QStringLiteral("HTTP/1.0 404 File not found"));

    server.kill();
    server.waitForFinished();
}

// Runs every private slot of TestHttpClient, lengthThatCannotBeReservedIsAnError below included,
// without a GUI application.
QTEST_GUILESS_MAIN(TestHttpClient)
void TestHttpClient::lengthThatCannotBeReservedIsAnError()
{
    // A body buffer with no room at all, as memory is for a length of 20 GB on a small machine.
    struct NoRoom : BodyBuffer
    {
        // Counts reserve() calls and refuses each one; room() never offers space, so no body byte
        // can be stored.
        int reservations = 0;
        bool reserve(qint64) override { return ++reservations, false; }
        char *room(qint64) override { return nullptr; }
        void commit(qint64) override {}
        void clear() override {}
        qint64 size() const override { return 0; }
    } noRoom;
    HttpResponseReader reader;
    reader.storeBodyIn(noRoom);
    // Content-Length 19999999999 asks for about 20 GB; a few body bytes follow the head.
    const QByteArray response = "HTTP/1.1 200\nContent-Length: 19999999999\n\nA\xf9\xc3o";
    HttpResponseReader::Step step = reader.feed(response);
    // The first feed stops at the end of the head and reports HeadComplete; the body bytes stay in
    // the input.
    QCOMPARE(step.result, HttpResponseReader::Result::HeadComplete);
    // With the buffer refusing, no room is offered for the body.
    QVERIFY(!reader.bodyTail(4));
    // The rest of the input is fed from step.used, and the reader must fail with OutOfMemory.
    step = reader.feed(QByteArrayView(response).sliced(step.used));
    QCOMPARE(step.result, HttpResponseReader::Result::Error);
    QCOMPARE(reader.failure(), HttpResponseReader::Failure::OutOfMemory);
    QCOMPARE(downloadmessages::responseFailure(*reader.failure()),
             QStringLiteral("Nicht genügend Speicher verfügbar, um diesen Befehl zu verarbeiten"));
    // The reader asked the buffer to reserve room at least once before it gave up.
    QVERIFY(noRoom.reservations >= 1);
}

#include "tst_httpclient.moc"
