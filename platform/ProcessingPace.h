#pragma once

#include <QElapsedTimer>

#include <chrono>

// How often a long operation lets the window process its messages: at most once per interval, so
// that a status text per small file or per 32 KB block costs no painting each. Zero: at every
// point.
class ProcessingPace
{
public:
    explicit ProcessingPace(std::chrono::milliseconds interval = {}) : m_interval(interval) {}

    // A new operation: its first point is due.
    void restart() { m_lastProcessing.invalidate(); }
    bool due() const
    {
        return !m_lastProcessing.isValid() || m_lastProcessing.elapsed() >= m_interval.count();
    }
    // The window has just processed its messages.
    void processed() { m_lastProcessing.start(); }

private:
    std::chrono::milliseconds m_interval;
    QElapsedTimer m_lastProcessing;
};
