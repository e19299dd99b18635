/*
 * Runs file copies on up to m_mostThreads worker threads, which submit starts one at a time as
 * jobs arrive. Every job opens its source, may be skipped when only changed files are wanted, and
 * otherwise replaces its target through atomiccopy with the given writer. The job queue, the
 * pending count and the results are shared under m_mutex: m_jobArrived wakes the workers, and
 * m_allDone wakes a submit that waits for room or a waitForAll that waits for the end. Results
 * carry the caller's index and come back in the order the jobs ended, which need not be the order
 * they were handed in.
 */
#include "CopyWorkers.h"

#include <algorithm>
#include <new>

// A limit below 1 is raised to 1, so a 0 still gives one worker and a submitted job is always
// taken.
CopyWorkers::CopyWorkers(atomiccopy::DataWriter writer, int mostThreads, bool changedOnly)
    : m_writer(std::move(writer)), m_mostThreads(std::max(mostThreads, 1)), m_changedOnly(changedOnly)
{
}

CopyWorkers::~CopyWorkers()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
        // Queued jobs are dropped, so the workers end once their current job is done instead of
        // working through the queue.
        m_jobs.clear();
    }
    // A worker's goOn then returns kCancelled at the copy's next part, so join waits only for that
    // part.
    m_calledOff = true;
    m_jobArrived.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

int CopyWorkers::threadsForTree()
{
    // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 2.
    // With 16 cores the result is 4.
    return int(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
}

void CopyWorkers::submit(qsizetype index, SourceFile source, hostfiles::Place target,
                         const std::function<void()> &whileWaiting)
{
    {
        std::unique_lock lock(m_mutex);
        // Holds back the caller while kMostWaiting jobs are outstanding. whileWaiting runs without
        // the lock so that workers can still post results, and the timed wait brings it round
        // again every waitInterval.
        while (m_pending >= kMostWaiting) {
            if (whileWaiting) {
                lock.unlock();
                whileWaiting();
                lock.lock();
            }
            m_allDone.wait_for(lock, waitInterval, [this] { return m_pending < kMostWaiting; });
        }
        m_jobs.push_back({index, std::move(source), std::move(target)});
        ++m_pending;
    }
    m_jobArrived.notify_one();
    // One thread is added per submit until the limit is reached, so a run of few jobs starts only
    // a few threads.
    if (int(m_threads.size()) < m_mostThreads)
        m_threads.emplace_back([this] { work(); });
}

std::vector<CopyWorkers::Result> CopyWorkers::takeResults()
{
    std::vector<Result> taken;
    const std::lock_guard lock(m_mutex);
    taken.swap(m_results);
    return taken;
}

std::vector<CopyWorkers::Result> CopyWorkers::waitForAll(const std::function<void()> &whileWaiting)
{
    std::vector<Result> all;
    std::unique_lock lock(m_mutex);
    for (;;) {
        all.insert(all.end(), m_results.begin(), m_results.end());
        m_results.clear();
        if (m_pending == 0)
            return all;
        if (whileWaiting) {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
        // Results are taken in batches: waking for each small file would cost more than its copy.
        m_allDone.wait_for(lock, waitInterval, [this] { return m_pending == 0; });
    }
}

void CopyWorkers::work()
{
    hostfiles::lowerThisThreadsPriority();
    // A copy called off stops at its next part and removes what it wrote.
    const hostfiles::BetweenParts goOn = [this] {
        return m_calledOff.load(std::memory_order_relaxed) ? hostfiles::kCancelled : HostError{};
    };
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_jobArrived.wait(lock, [this] { return m_closing || !m_jobs.empty(); });
        // The predicate lets an empty queue through only once m_closing is set, so this is the
        // only exit.
        if (m_jobs.empty())
            return;
        const Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        Result result{job.index, {}, 0};
        try {
            atomiccopy::Source source;
            result.error = job.source.folder
                               ? atomiccopy::openSource(job.source.folder, job.source.path, source)
                               : atomiccopy::openSource(job.source.path, source);
            // A job is skipped only when its source opened and m_changedOnly is set.
            result.skipped = !result.error && m_changedOnly
                             && atomiccopy::isUpToDate(source, job.target.folder, job.target.name,
                                                       hostfiles::Links::UnderRule);
            if (!result.error && !result.skipped)
                result.error = atomiccopy::replaceFile(source, job.target.folder, job.target.name,
                                                       hostfiles::Links::UnderRule, m_writer, goOn);
            // bytes is taken from the source here, so a skipped job also reports its size.
            result.bytes = source.carried.size;
        } catch (const std::bad_alloc &) {
            // A thread ends the program when an exception leaves it; this one is the copy's error.
            result.error = hostfiles::kNotEnoughMemory;
        }
        lock.lock();
        m_results.push_back(result);
        // The results are pushed before the count drops, so a waitForAll that sees 0 also finds
        // every result.
        --m_pending;
        // The hand-out waits for room, waitForAll for the end; nobody waits for anything else.
        if (m_pending == 0 || m_pending == kMostWaiting - 1)
            m_allDone.notify_all();
    }
}
