// The window as its user meets it, for the benchmarks: builds TForm6 over a settings file, shows
// it, clicks one of its buttons and measures from the click until the handler has ended.
//
//   rx_click SETTINGS BUTTON [TIMEOUT_SECONDS]
//
// SETTINGS  a host path to a file named TKBackupqrn.ini; the window reads it as the one beside
//           its program file (the program file is taken to lie in the same folder).
// BUTTON    a button's object name: Button1 "Dateien kopieren", Button7 "Update herunterladen",
//           Button8 "Grafiken für RX laden" (or a list command's button).
// TIMEOUT   when the handler runs longer, the driver closes the window as a user would, and the
//           handler ends at its next processing point; default: none.
//
// Environment: RX_DOCUMENTS, a host folder where a download saves (default: the user's Documents
// folder). A started installer is not run: "started PATH" is printed instead. Offscreen unless
// QT_QPA_PLATFORM or DISPLAY is set.
//
// Prints one line of figures:
//   elapsed_ms=...      from the click until the handler returned
//   longest_gap_ms=...  the longest interval between two firings of a 10 ms timer from the click
//                       to the end: the longest time the window went without processing its
//                       messages (10 ms is the resolution; a window that processes every 25 ms
//                       shows about 25-35)
//   peak_kb=...         the process's peak resident memory (getrusage), window and all
//   errors=N            the errors the window would have shown, each also printed to stderr
//   started_ms=...      only after a download: from the click until the installer's start (the
//                       driver's stand-in for the shell) was called
//   closed_ms=...       only after a timeout: from the close request until the handler returned
// Exit code: 0 the handler ended without an error; 1 with one; 2 a bad command line; 3 the timeout
// passed (also when the window then still did not let go within 10 s: it is ended hard).
#include "HostFileSystem.h"
#include "RXUpdaterMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Outlives main, for the thread that ends a window which does not let go.
std::atomic<bool> handlerEnded{false};

int usage()
{
    std::fprintf(stderr, "usage: rx_click SETTINGS BUTTON [TIMEOUT_SECONDS]\n"
                         "  SETTINGS is a file named TKBackupqrn.ini\n");
    return 2;
}

long peakKilobytes()
{
    struct rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The longest time without a firing of a fine timer, from start() to stop().
class GapMeter
{
public:
    GapMeter()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(10);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        m_clock.start();
        m_ticker.start();
    }

    void stop()
    {
        tick();
        m_ticker.stop();
    }

    qint64 longestNanoseconds() const { return m_longest; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

    QElapsedTimer m_clock;
    QTimer m_ticker;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QStringList arguments = app.arguments();
    if (arguments.size() < 3 || arguments.size() > 4)
        return usage();
    const QFileInfo settings(arguments[1]);
    if (settings.fileName().compare(QLatin1String("TKBackupqrn.ini"), Qt::CaseInsensitive) != 0
        || !settings.isFile())
        return usage();
    const QString buttonName = arguments[2];
    double timeoutSeconds = 0;
    if (arguments.size() == 4) {
        bool ok = false;
        timeoutSeconds = arguments[3].toDouble(&ok);
        if (!ok || timeoutSeconds <= 0)
            return usage();
    }

    int errors = 0;
    FormServices services;
    services.programFile = hostfs::fromHost(settings.absolutePath() + QStringLiteral("/RXUpdater"));
    services.showError = [&](QWidget *, const QString &title, const QString &text) {
        ++errors;
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    };
    if (const QString documents = qEnvironmentVariable("RX_DOCUMENTS"); !documents.isEmpty()) {
        const QString documentsFolder = hostfs::fromHost(documents + u'/');
        services.documentsFolder = [documentsFolder] { return documentsFolder; };
    }
    QElapsedTimer sinceClick;
    qint64 startedAt = -1;
    services.startFile = [&](const QString &windowsPath) {
        startedAt = sinceClick.nsecsElapsed();
        std::printf("started %s\n", qPrintable(windowsPath));
    };
    TForm6 form(std::move(services));
    auto *button = form.findChild<QPushButton *>(buttonName);
    if (!button) {
        std::fprintf(stderr, "no button %s\n", qPrintable(buttonName));
        return 2;
    }
    if (!button->isEnabled()) {
        std::fprintf(stderr, "%s is disabled: are the lists empty?\n", qPrintable(buttonName));
        return 2;
    }
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }

    GapMeter gaps;
    qint64 elapsed = 0;
    qint64 closeRequestedAt = -1;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [&] {
        closeRequestedAt = sinceClick.nsecsElapsed();
        form.close();
        // A window that does not process its messages cannot be closed; this ends it.
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            if (!handlerEnded) {
                std::fprintf(stderr, "the window did not end the operation after the close\n");
                ::_exit(3);
            }
        }).detach();
    });

    QTimer::singleShot(0, &form, [&] {
        sinceClick.start();
        gaps.start();
        if (timeoutSeconds > 0)
            timeout.start(int(timeoutSeconds * 1000));
        QTest::mouseClick(button, Qt::LeftButton);
        elapsed = sinceClick.nsecsElapsed();
        handlerEnded = true;
        gaps.stop();
        timeout.stop();
        app.quit();
    });
    app.exec();

    std::printf("elapsed_ms=%.1f longest_gap_ms=%.1f peak_kb=%ld errors=%d", elapsed / 1e6,
                gaps.longestNanoseconds() / 1e6, peakKilobytes(), errors);
    if (startedAt >= 0)
        std::printf(" started_ms=%.1f", startedAt / 1e6);
    if (closeRequestedAt >= 0)
        std::printf(" closed_ms=%.1f", (elapsed - closeRequestedAt) / 1e6);
    std::printf("\n");
    std::fflush(stdout);
    if (closeRequestedAt >= 0)
        return 3;
    return errors == 0 ? 0 : 1;
}
