#include "ConsoleOutput.h"

namespace {

// A terminal is redrawn at most this often; a fast download reports every 32 KB.
constexpr qint64 kRedrawMilliseconds = 100;

// A line never carries a control character of its own: a hand-edited list entry could hold one,
// and on a terminal it could move the cursor or worse.
QString printable(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

} // namespace

ConsoleOutput::ConsoleOutput(bool progressInPlace) : m_inPlace(progressInPlace) {}

ConsoleOutput::~ConsoleOutput()
{
    clearProgress();
}

void ConsoleOutput::line(const QString &text)
{
    write(console::Stream::Output, printable(text) + u'\n');
}

void ConsoleOutput::errorLine(const QString &text)
{
    write(console::Stream::Error, printable(text) + u'\n');
}

void ConsoleOutput::note(const QString &text)
{
    if (!m_quiet)
        line(text);
}

void ConsoleOutput::milestone(const QString &text)
{
    if (m_quiet)
        return;
    if (m_inPlace) {
        progress(text);
        return;
    }
    // Kept now, so not again at keepProgress().
    line(text);
    m_progress.clear();
}

void ConsoleOutput::progress(const QString &text)
{
    if (m_quiet)
        return;
    m_progress = printable(text);
    if (!m_inPlace)
        return;
    if (m_shownWidth > 0 && m_sinceRedraw.isValid() && m_sinceRedraw.elapsed() < kRedrawMilliseconds)
        return;
    eraseProgressLine();
    drawProgressLine();
}

void ConsoleOutput::keepProgress()
{
    if (m_progress.isEmpty())
        return;
    if (m_inPlace) {
        eraseProgressLine();
        drawProgressLine();
        console::write(console::Stream::Error, QStringLiteral("\n"));
    } else {
        console::write(console::Stream::Output, m_progress + u'\n');
    }
    m_progress.clear();
    m_shownWidth = 0;
}

void ConsoleOutput::clearProgress()
{
    eraseProgressLine();
    m_progress.clear();
}

void ConsoleOutput::write(console::Stream stream, const QString &text)
{
    // A line would run into the progress line: it goes away first and comes back below the line.
    const bool redraw = m_shownWidth > 0;
    eraseProgressLine();
    console::write(stream, text);
    if (redraw)
        drawProgressLine();
}

void ConsoleOutput::eraseProgressLine()
{
    if (m_inPlace && m_shownWidth > 0)
        console::write(console::Stream::Error, u'\r' + QString(m_shownWidth, u' ') + u'\r');
    m_shownWidth = 0;
}

void ConsoleOutput::drawProgressLine()
{
    if (!m_inPlace || m_progress.isEmpty())
        return;
    console::write(console::Stream::Error, m_progress);
    m_shownWidth = m_progress.size();
    m_sinceRedraw.start();
}
