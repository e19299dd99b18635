// The window as its user meets it, for the benchmarks: builds TForm6 over a settings file, shows
// it, clicks one of its buttons and measures from the click until the handler has ended.
//
//   rx_click --program-file PATH --button NAME [--documents FOLDER] [--error-log FILE]
//
// PATH is a host path; the settings file TKBackupqrn.ini lies beside it, as beside the program.
// NAME is a button's object name (Button1 "Dateien kopieren", Button7 "Update herunterladen",
// Button8 "Grafiken für RX laden"). FOLDER is where a download saves (default: the user's
// Documents folder). A started installer is not run: its path is printed instead.
//
// Prints one line of figures:
//   elapsed_ms=...     from the click until the handler returned
//   longest_gap_ms=... the longest interval between two firings of a 10 ms timer from the click to
//                      the end, i.e. between two moments at which the window processed its
//                      messages (10 ms is the resolution; a window that processes every 25 ms
//                      shows about 25-35)
//   peak_kb=...        the process's peak resident memory (getrusage), window and all
//   errors=N           the errors the window would have shown, each also printed to stderr
// Exit code 0 when the handler ended without an error, 1 with one, 2 for a bad command line.
#include "HostFileSystem.h"
#include "RXUpdaterMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: rx_click --program-file PATH --button NAME [--documents FOLDER]\n");
    return 2;
}

long peakKilobytes()
{
    struct rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QString programFile;
    QString buttonName;
    QString documents;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        const QString &option = arguments[i];
        const QString &value = arguments[i + 1];
        if (option == QLatin1String("--program-file"))
            programFile = value;
        else if (option == QLatin1String("--button"))
            buttonName = value;
        else if (option == QLatin1String("--documents"))
            documents = value;
        else
            return usage();
    }
    if (programFile.isEmpty() || buttonName.isEmpty() || arguments.size() % 2 == 0)
        return usage();

    int errors = 0;
    FormServices services;
    services.programFile = hostfs::fromHost(programFile);
    services.showError = [&](QWidget *, const QString &title, const QString &text) {
        ++errors;
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    };
    if (!documents.isEmpty()) {
        const QString documentsFolder = hostfs::fromHost(documents + u'/');
        services.documentsFolder = [documentsFolder] { return documentsFolder; };
    }
    services.startFile = [](const QString &windowsPath) {
        std::printf("started %s\n", qPrintable(windowsPath));
    };
    TForm6 form(std::move(services));
    auto *button = form.findChild<QPushButton *>(buttonName);
    if (!button) {
        std::fprintf(stderr, "no button %s\n", qPrintable(buttonName));
        return 2;
    }
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }

    QElapsedTimer sinceClick;
    qint64 lastFiring = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = sinceClick.nsecsElapsed();
        longestGap = std::max(longestGap, now - lastFiring);
        lastFiring = now;
    });

    qint64 elapsed = 0;
    QTimer::singleShot(0, &form, [&] {
        sinceClick.start();
        ticker.start();
        QTest::mouseClick(button, Qt::LeftButton);
        elapsed = sinceClick.nsecsElapsed();
        ticker.stop();
        longestGap = std::max(longestGap, elapsed - lastFiring);
        app.quit();
    });
    app.exec();

    std::printf("elapsed_ms=%.1f longest_gap_ms=%.1f peak_kb=%ld errors=%d\n", elapsed / 1e6,
                longestGap / 1e6, peakKilobytes(), errors);
    std::fflush(stdout);
    return errors == 0 ? 0 : 1;
}
