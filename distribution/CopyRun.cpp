#include "CopyRun.h"

#include "AppError.h"
#include "CopyMessages.h"
#include "Destination.h"
#include "HostFiles.h"
#include "PathChecks.h"

#include <QScopeGuard>

#include <algorithm>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

// The file work of the run, on a thread below the window's priority: for each pair the folder
// test of the entry that names its destination, then the copy. The thread that runs the copy run
// hands out pairs, shows their status texts and bar positions as they end, and processes its
// messages meanwhile. A pair whose fixed point processes is handed out alone, and its copy waits
// for that point; while no processing is due, the next pairs go together, so that a run of small
// files costs no hand-over per file. Pairs handed out together stop after the pair in hand when
// the runner processes (the lists may change there) and after a pair that failed.
class CopyRun::FileThread
{
public:
    struct Pair
    {
        QString userFolder;
        QString entry;
    };

    // How a pair went.
    struct Outcome
    {
        std::optional<QString> target; // none when its entry could not be looked at
        std::exception_ptr error;
    };

    // The pairs ended since a position, and the target of the pair in hand once named.
    struct Progress
    {
        std::vector<Outcome> ended;
        std::optional<QString> targetInHand;
        bool idle = false; // nothing more of what was handed out will run
    };

    FileThread(FileOperations &operations, const OperationPulse &pulse)
        : m_operations(operations), m_pulse(pulse), m_thread([this] { work(); })
    {
    }

    ~FileThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_toWorker.notify_one();
        m_thread.join();
    }

    FileThread(const FileThread &) = delete;
    FileThread &operator=(const FileThread &) = delete;

    // Hands out pairs to be done in order. With waitForGo (one pair), its copy starts only once
    // go() is called.
    void hand(std::vector<Pair> pairs, bool waitForGo)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_pairs = std::move(pairs);
            m_outcomes.clear();
            m_inHandTarget.reset();
            m_waitForGo = waitForGo;
            m_go = waitForGo ? Go::Waiting : Go::Going;
            m_stopAfterCurrent = false;
            m_calledOff = false;
            m_idle = false;
            m_handed = true;
        }
        m_toWorker.notify_one();
    }

    // Waits until the first pair's destination is named, or the pair ended before that.
    void waitUntilNamed()
    {
        std::unique_lock lock(m_mutex);
        m_toRunner.wait(lock, [this] { return m_inHandTarget || m_idle; });
    }

    void go()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_go = Go::Going;
        }
        m_toWorker.notify_one();
    }

    // Waits until all that was handed out has ended, at most for slice.
    void waitUntilIdle(std::chrono::milliseconds slice)
    {
        std::unique_lock lock(m_mutex);
        m_toRunner.wait_for(lock, slice, [this] { return m_idle; });
    }

    // The pairs after the one in hand are not started.
    void stopAfterCurrent()
    {
        const std::lock_guard lock(m_mutex);
        m_stopAfterCurrent = true;
    }

    // Ends the work at its next part (a copy called off leaves its target as it was) and waits
    // for it.
    void callOff()
    {
        m_calledOff = true;
        std::unique_lock lock(m_mutex);
        m_stopAfterCurrent = true;
        if (m_go == Go::Waiting) {
            m_go = Go::Stopping;
            m_toWorker.notify_one();
        }
        m_toRunner.wait(lock, [this] { return m_idle; });
    }

    Progress progress(size_t from) const
    {
        const std::lock_guard lock(m_mutex);
        Progress progress;
        if (from < m_outcomes.size())
            progress.ended.assign(m_outcomes.begin() + qsizetype(from), m_outcomes.end());
        progress.targetInHand = m_inHandTarget;
        progress.idle = m_idle;
        return progress;
    }

private:
    enum class Go { Waiting, Going, Stopping };

    void work()
    {
        hostfiles::lowerThisThreadsPriority();
        const FileOperations::KeepAlive goOn = [this] {
            if (m_calledOff.load(std::memory_order_relaxed) || m_pulse.stopRequested())
                throw OperationCancelled();
        };
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_toWorker.wait(lock, [this] { return m_closing || m_handed; });
            if (!m_handed)
                return;
            m_handed = false;
            for (size_t i = 0; i < m_pairs.size() && !m_calledOff; ++i) {
                if (i > 0 && m_stopAfterCurrent)
                    break;
                const Pair pair = m_pairs[i];
                lock.unlock();
                Outcome outcome;
                bool isFolder = false;
                try {
                    isFolder = pathchecks::isFolder(pair.entry);
                    outcome.target = destination::forEntry(pair.userFolder, pair.entry, isFolder);
                } catch (...) {
                    outcome.error = std::current_exception();
                }
                lock.lock();
                m_inHandTarget = outcome.target;
                if (outcome.target && m_waitForGo) {
                    m_toRunner.notify_one();
                    m_toWorker.wait(lock, [this] { return m_go != Go::Waiting; });
                }
                if (outcome.target && m_go == Go::Going && !m_calledOff) {
                    lock.unlock();
                    try {
                        if (isFolder)
                            m_operations.copyFolder(pair.entry, *outcome.target, goOn);
                        else
                            m_operations.copyFileWithOverwrite(pair.entry, *outcome.target,
                                                               goOn);
                    } catch (...) {
                        outcome.error = std::current_exception();
                    }
                    lock.lock();
                }
                m_inHandTarget.reset();
                const bool failed = bool(outcome.error);
                m_outcomes.push_back(std::move(outcome));
                if (failed)
                    break; // the runner decides whether the run goes on
            }
            m_idle = true;
            m_toRunner.notify_one();
        }
    }

    FileOperations &m_operations;
    const OperationPulse &m_pulse;
    mutable std::mutex m_mutex;
    std::condition_variable m_toWorker;
    std::condition_variable m_toRunner;
    // What was handed out and how far it went; guarded by m_mutex.
    std::vector<Pair> m_pairs;
    std::vector<Outcome> m_outcomes;
    std::optional<QString> m_inHandTarget;
    bool m_waitForGo = false;
    bool m_handed = false;
    Go m_go = Go::Waiting;
    bool m_stopAfterCurrent = false;
    bool m_idle = true;
    bool m_closing = false;
    std::atomic<bool> m_calledOff{false};
    std::thread m_thread; // last: it starts once everything above is there
};

CopyRun::CopyRun(CopyRunView view, OperationPulse &pulse, FileOperations operations,
                 OnFailure onFailure)
    : m_view(std::move(view)),
      m_pulse(pulse),
      m_operations(std::move(operations)),
      m_onFailure(onFailure)
{
}

CopyRun::~CopyRun() = default;

int CopyRun::barMaximum(int userFolders, int entries)
{
    if (userFolders == 0)
        return 0;
    if (entries == 0)
        return userFolders;
    return 1 + userFolders * (entries + 1);
}

void CopyRun::execute()
{
    m_failures.clear();
    if (m_pulse.keepsThreadFree())
        m_fileThread = std::make_unique<FileThread>(m_operations, m_pulse);
    const auto endFileThread = qScopeGuard([this] { m_fileThread.reset(); });
    try {
        copyPairs();
    } catch (const AppError &error) {
        if (m_onFailure == OnFailure::Stop && !m_failures.empty())
            throw FailedPairs(error.message() + QStringLiteral(".\n") + failuresMessage(),
                              error.message());
        throw;
    }
    if (m_onFailure == OnFailure::Stop && !m_failures.empty())
        throw FailedPairs(failuresMessage(), std::nullopt);
}

void CopyRun::copyPairs()
{
    const int userFolders = m_view.userFolderCount();
    // The bar ends full exactly when the last copy is done.
    m_view.setBarMaximum(barMaximum(userFolders, m_view.entryCount()));
    int step = 1;
    for (int u = 0; u < userFolders; ++u) {
        m_view.setBarPosition(step);
        ++step;
        m_pulse.fixedPoint();
        userFolderAt(u); // fails when the folder's position went away at the processing point
        const int entries = m_view.entryCount();
        for (int e = 0; e < entries;) {
            if (m_fileThread) {
                e += copyPairsOnFileThread(u, e, entries, step);
                continue;
            }
            const QString entry = entryAt(e);
            QString target;
            const std::exception_ptr copyError = copyPairHere(userFolderAt(u), entry, target);
            endPair(entry, target, copyError, step);
            ++e;
        }
    }
}

void CopyRun::endPair(const QString &entry, const QString &target,
                      const std::exception_ptr &copyError, int &step)
{
    ++step;
    try {
        if (copyError)
            std::rethrow_exception(copyError);
    } catch (const TreeCopyFailed &error) {
        // What a tree could not take is named at the end; the other pairs go on.
        noteFailure(entry, target, error, error.items());
    } catch (const AppError &error) {
        if (m_onFailure == OnFailure::Stop)
            throw;
        noteFailure(entry, target, error, {});
    }
    m_view.setBarPosition(step);
}

std::exception_ptr CopyRun::copyPairHere(const QString &userFolder, const QString &entry,
                                         QString &target)
{
    const bool isFolder = pathchecks::isFolder(entry);
    target = destination::forEntry(userFolder, entry, isFolder);
    m_view.setStatusText(entry + QStringLiteral(" -> ") + target);
    m_pulse.fixedPoint();
    const FileOperations::KeepAlive keepAlive = [this] { m_pulse.whileWorking(); };
    try {
        if (isFolder)
            m_operations.copyFolder(entry, target, keepAlive);
        else
            m_operations.copyFileWithOverwrite(entry, target, keepAlive);
    } catch (const AppError &) {
        return std::current_exception();
    }
    return nullptr;
}

int CopyRun::copyPairsOnFileThread(int userFolder, int first, int entries, int &step)
{
    // Whether the first pair's fixed point processes is decided as it is handed out. When it
    // does not, the lists cannot change before the runner processes again, so the pairs after
    // it are read now and go with it.
    const bool processing = m_pulse.due();
    const int last = processing ? first + 1 : std::min(entries, first + kMostPairsHandedOut);
    const QString userFolderPath = userFolderAt(userFolder);
    std::vector<FileThread::Pair> pairs{{userFolderPath, entryAt(first)}};
    // A position that went away is read again, and fails, once the pairs before it are done.
    for (int e = first + 1; e < last && e < m_view.entryCount(); ++e)
        pairs.push_back({userFolderPath, m_view.entry(e)});
    FileThread &thread = *m_fileThread;
    const auto entryOf = [&pairs](size_t position) { return pairs[position].entry; };
    size_t ended = 0;
    bool shown = false; // the status text of pair `ended`
    const auto show = [&](size_t position, const QString &target) {
        m_view.setStatusText(entryOf(position) + QStringLiteral(" -> ") + target);
    };
    // Shows what the thread got to: each ended pair's text and bar position, then the text of
    // the pair in hand. Throws the error of a pair that ends the run.
    const auto catchUp = [&] {
        const FileThread::Progress progress = thread.progress(ended);
        for (const FileThread::Outcome &outcome : progress.ended) {
            if (!outcome.target)
                std::rethrow_exception(outcome.error); // the entry could not be looked at
            if (!shown)
                show(ended, *outcome.target);
            shown = false;
            ++ended;
            endPair(entryOf(ended - 1), *outcome.target, outcome.error, step);
        }
        if (!shown && progress.targetInHand && ended < pairs.size()) {
            show(ended, *progress.targetInHand);
            shown = true;
        }
        return progress.idle;
    };
    thread.hand(pairs, processing);
    try {
        if (processing) {
            thread.waitUntilNamed();
            catchUp();
            if (shown) {
                m_pulse.fixedPoint();
                thread.go();
            }
        }
        for (;;) {
            thread.waitUntilIdle(m_pulse.waitSlice());
            if (catchUp())
                break;
            if (m_pulse.due()) {
                // The lists may change there: what comes after the pair in hand is read afresh.
                thread.stopAfterCurrent();
                m_pulse.whileWorking();
            }
        }
    } catch (...) {
        thread.callOff();
        throw;
    }
    return int(ended);
}

void CopyRun::noteFailure(const QString &entry, const QString &target, const AppError &error,
                          const QStringList &items)
{
    m_failures.push_back({entry, target, error.message(), items});
    if (m_view.pairFailed)
        m_view.pairFailed(m_failures.back());
}

QString CopyRun::failuresMessage() const
{
    if (m_failures.size() == 1)
        return m_failures.front().message;
    QStringList messages;
    for (const CopyFailure &failure : m_failures)
        messages.append(failure.message);
    return copymessages::failedPairs(qsizetype(m_failures.size()), messages);
}

QString CopyRun::userFolderAt(int position) const
{
    if (position >= m_view.userFolderCount())
        throw AppError(copymessages::indexOutOfRange(position));
    return m_view.userFolder(position);
}

QString CopyRun::entryAt(int position) const
{
    if (position >= m_view.entryCount())
        throw AppError(copymessages::indexOutOfRange(position));
    return m_view.entry(position);
}
