#pragma once

#include "AtomicCopy.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Copies files on threads of their own, so that the thread that hands them out stays free to let
// the window process its messages and can call the copies off. Each copy is
// atomiccopy::replaceFile: a copy called off stops between two parts and leaves its target as it
// was, with no temporary file.
class CopyWorkers
{
public:
    // How one file ended: index as given to submit, the host error of a failure, and its length.
    struct Result
    {
        qsizetype index = 0;
        HostError error{};
        qint64 bytes = 0;
        bool skipped = false; // unchanged, and changedOnly asked to pass such files over
    };

    // Up to mostThreads threads, started as files come; with changedOnly a file whose target has
    // its size and last write time already is passed over.
    CopyWorkers(atomiccopy::DataWriter writer, int mostThreads, bool changedOnly = false);
    // Calls off every copy not done and waits for the threads.
    ~CopyWorkers();
    CopyWorkers(const CopyWorkers &) = delete;
    CopyWorkers &operator=(const CopyWorkers &) = delete;

    // Threads for a folder tree: 2 to 4, by the processors there are.
    static int threadsForTree();

    // A file to copy: a path below a held folder, or a host path when there is no folder.
    struct SourceFile
    {
        hostfiles::FolderRef folder;
        hostfiles::Path path;
    };

    // Hands out one copy into target, a name in a held folder of someone else's (the link rule
    // applies). While as many copies wait as kMostWaiting, it waits for one to end first, calling
    // whileWaiting (which may throw) as waitForAll does; so the folders held stay few.
    void submit(qsizetype index, SourceFile source, hostfiles::Place target,
                const std::function<void()> &whileWaiting);

    // The results that came in since the last call, without waiting.
    std::vector<Result> takeResults();

    // Waits until every file handed out is done, calling whileWaiting (which may throw, and then
    // ends the wait) every waitInterval; returns the results not taken before.
    std::vector<Result> waitForAll(const std::function<void()> &whileWaiting);

    // How soon a wait notices that it is called off. It sets no pace: whatever whileWaiting
    // does on the front end's behalf goes at the pace of that front end's pulse.
    static constexpr std::chrono::milliseconds waitInterval{10};
    static constexpr qsizetype kMostWaiting = 256;

private:
    struct Job
    {
        qsizetype index;
        SourceFile source;
        hostfiles::Place target;
    };

    void work();

    const atomiccopy::DataWriter m_writer;
    const int m_mostThreads;
    const bool m_changedOnly;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_jobArrived;
    std::condition_variable m_allDone;
    std::deque<Job> m_jobs;
    std::vector<Result> m_results;
    qsizetype m_pending = 0; // handed out and not yet done
    bool m_closing = false;
    std::atomic<bool> m_calledOff{false};
};
