/*
 * Paces a long operation's processing by a clock and turns a requested stop into
 * OperationCancelled at each point. pulse asks due whether the interval has passed, stamps the
 * time, runs the front's callback, then checks the atomic stop flag. A stop set from another
 * thread therefore ends the operation even at a point where nothing was due. start must be called
 * per operation so that its first point is due again.
 */
#include "OperationPulse.h"

#include "AppError.h"

#include <algorithm>

OperationPulse::OperationPulse(std::chrono::milliseconds interval, Front front, Clock clock)
    : m_interval(interval), m_front(std::move(front)), m_clock(std::move(clock))
{
}

OperationPulse::OperationPulse() : OperationPulse({}, Front()) {}

qint64 OperationPulse::now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

void OperationPulse::start()
{
    m_processedOnce = false;
    m_stopRequested = false;
}

bool OperationPulse::due() const
{
    // With a 100 ms interval and a last processing at 1000, a point at 1050 is skipped and one at
    // 1100 processes.
    return m_interval.count() <= 0 || !m_processedOnce
           || now() - m_lastProcessing >= m_interval.count();
}

void OperationPulse::fixedPoint()
{
    pulse(m_front.atFixedPoint);
}

void OperationPulse::whileWorking()
{
    pulse(m_front.whileWorking);
}

void OperationPulse::pulse(const std::function<void()> &process)
{
    if (due()) {
        m_processedOnce = true;
        // With no interval, due is true without the clock, so it is not read.
        m_lastProcessing = m_interval.count() > 0 ? now() : 0;
        if (process)
            process();
    }
    throwIfStopRequested();
}

void OperationPulse::requestStop()
{
    m_stopRequested = true;
}

bool OperationPulse::stopRequested() const
{
    return m_stopRequested.load(std::memory_order_relaxed);
}

void OperationPulse::throwIfStopRequested() const
{
    if (stopRequested())
        throw OperationCancelled();
}

std::chrono::milliseconds OperationPulse::waitSlice() const
{
    return std::max(m_interval, shortestWait);
}
