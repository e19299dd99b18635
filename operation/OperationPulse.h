#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <functional>

// The pace and the cancellation of one long operation (a copy run, a download), owned by the
// front end that runs it and handed to the modules that do the work. The window processes its
// messages at the operation's points, at most once per interval, so that a status text per small
// file or per 32 KB block costs no painting each, and asks the operation to stop when it is
// closed; the console processes nothing. The modules call fixedPoint where the front end may
// change what they read next, and whileWorking while one piece of work takes long (a folder tree,
// a big file, a wait for the server).
class OperationPulse
{
public:
    // Milliseconds from any start, never going back; tests put in their own.
    using Clock = std::function<qint64()>;

    struct Front
    {
        // Processes what waits at a fixed point; may throw to end the operation. May be empty.
        std::function<void()> atFixedPoint;
        // Processes what waits between two fixed points; may throw to end the operation. May be
        // empty.
        std::function<void()> whileWorking;
        // File work goes to a thread of its own, so that the front end's thread only shows
        // progress and processes its messages.
        bool keepsThreadFree = false;
    };

    // The longest a wait for work on other threads lasts before it looks at the pace again.
    static constexpr std::chrono::milliseconds shortestWait{10};

    // interval: the least time between two processings, fixed points included; zero processes
    // at every point. clock left empty is the system's steady clock.
    OperationPulse(std::chrono::milliseconds interval, Front front, Clock clock = {});
    // Processes nothing: the operation only runs to its end or until a stop is asked for.
    OperationPulse();

    // A new operation: its first point is due and no stop is asked for.
    void start();

    // Processes when due; then throws OperationCancelled when a stop was asked for.
    void fixedPoint();
    void whileWorking();

    // Whether the next point processes.
    bool due() const;

    // From any thread: the operation ends at its next point, and file work at its next part.
    void requestStop();
    bool stopRequested() const;
    void throwIfStopRequested() const;

    // How long one wait for work elsewhere may last before whileWorking is called again.
    std::chrono::milliseconds waitSlice() const;

    bool keepsThreadFree() const { return m_front.keepsThreadFree; }

private:
    qint64 now() const;
    // Calls process when a processing is due, then ends the operation if a stop was asked for.
    void pulse(const std::function<void()> &process);

    std::chrono::milliseconds m_interval;
    Front m_front;
    Clock m_clock;
    bool m_processedOnce = false;
    qint64 m_lastProcessing = 0;
    std::atomic<bool> m_stopRequested{false};
};
