#pragma once

#include "Console.h"

#include <QElapsedTimer>
#include <QString>

// The console program's output: results as lines on standard output, errors as lines on
// standard error, and progress. On a terminal the progress is one line of standard error that
// is redrawn in place; elsewhere (a file, a pipe, a scheduler's log) only plain lines are written,
// without control characters.
class ConsoleOutput
{
public:
    explicit ConsoleOutput(bool progressInPlace = console::isTerminal(console::Stream::Error));
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput &) = delete;
    ConsoleOutput &operator=(const ConsoleOutput &) = delete;

    // Only errors and results that sum up a run are written when quiet; no progress.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    // False when standard error is no terminal, as in a log: runs are then dated.
    bool interactive() const { return m_inPlace; }

    // A result: written even when quiet.
    void line(const QString &text);
    void errorLine(const QString &text);
    // What happens on the way (the pairs of a copy run, the download's steps): not when quiet.
    void note(const QString &text);

    // Shows the state of a long operation: redrawn in place on a terminal, kept otherwise.
    void progress(const QString &text);
    // A step worth keeping in a log (each tenth of a big transfer): elsewhere than on a terminal
    // it is written as a plain line; on a terminal it is progress like any other.
    void milestone(const QString &text);
    // The last progress text stays as a line of its own: on a terminal the progress line is
    // left standing, elsewhere it is written as a plain line.
    void keepProgress();
    // The progress line goes away.
    void clearProgress();

private:
    void write(console::Stream stream, const QString &text);
    void eraseProgressLine();
    void drawProgressLine();

    bool m_inPlace;
    bool m_quiet = false;
    QString m_progress;
    qsizetype m_shownWidth = 0; // what the progress line covers on the terminal
    QElapsedTimer m_sinceRedraw;
};
