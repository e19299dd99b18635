#include "CopyRun.h"

#include "AppError.h"
#include "CopyMessages.h"
#include "Destination.h"
#include "HostFiles.h"
#include "PathChecks.h"

#include <QScopeGuard>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

// The file work of one pair at a time, on a thread below the window's priority: the folder test
// of the entry that names its destination, then the copy. The thread that runs the copy run hands
// out a pair, shows its status text once its destination is named, and waits for the copy while
// it processes its messages.
class CopyRun::FileThread
{
public:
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

    // Hands out a pair. With waitForGo the copy starts only once go() is called.
    void hand(const QString &userFolder, const QString &entry, bool waitForGo)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_userFolder = userFolder;
            m_entry = entry;
            m_waitForGo = waitForGo;
            m_go = waitForGo ? Go::Waiting : Go::Going;
            m_named = false;
            m_done = false;
            m_error = nullptr;
            m_calledOff = false;
            m_handed = true;
        }
        m_toWorker.notify_one();
    }

    // Waits until the pair's destination is named, or the pair ended before that.
    void waitUntilNamed()
    {
        std::unique_lock lock(m_mutex);
        m_toRunner.wait(lock, [this] { return m_named || m_done; });
    }

    void go()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_go = Go::Going;
        }
        m_toWorker.notify_one();
    }

    // True when the pair ended within slice.
    bool waitUntilDone(std::chrono::milliseconds slice)
    {
        std::unique_lock lock(m_mutex);
        return m_toRunner.wait_for(lock, slice, [this] { return m_done; });
    }

    // Ends the pair's work at its next part (a copy called off leaves its target as it was) and
    // waits for it.
    void callOff()
    {
        m_calledOff = true;
        std::unique_lock lock(m_mutex);
        if (m_go == Go::Waiting) {
            m_go = Go::Stopping;
            m_toWorker.notify_one();
        }
        m_toRunner.wait(lock, [this] { return m_done; });
    }

    // The destination once named; empty before.
    std::optional<QString> target() const
    {
        const std::lock_guard lock(m_mutex);
        return m_named ? std::optional<QString>(m_target) : std::nullopt;
    }

    // What ended the pair; read once it is done.
    std::exception_ptr error() const
    {
        const std::lock_guard lock(m_mutex);
        return m_error;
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
            const QString userFolder = m_userFolder;
            const QString entry = m_entry;
            const bool waitForGo = m_waitForGo;
            lock.unlock();

            std::exception_ptr error;
            bool named = false;
            bool isFolder = false;
            QString target;
            try {
                isFolder = pathchecks::isFolder(entry);
                target = destination::forEntry(userFolder, entry, isFolder);
                named = true;
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            m_target = target;
            m_named = named;
            if (named && waitForGo) {
                m_toRunner.notify_one();
                m_toWorker.wait(lock, [this] { return m_go != Go::Waiting; });
            }
            if (named && m_go == Go::Going && !m_calledOff) {
                lock.unlock();
                try {
                    if (isFolder)
                        m_operations.copyFolder(entry, target, goOn);
                    else
                        m_operations.copyFileWithOverwrite(entry, target, goOn);
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
            }
            m_error = error;
            m_done = true;
            m_toRunner.notify_one();
        }
    }

    FileOperations &m_operations;
    const OperationPulse &m_pulse;
    mutable std::mutex m_mutex;
    std::condition_variable m_toWorker;
    std::condition_variable m_toRunner;
    // The pair in hand and how far it went; guarded by m_mutex.
    QString m_userFolder;
    QString m_entry;
    bool m_waitForGo = false;
    bool m_handed = false;
    Go m_go = Go::Waiting;
    bool m_named = false;
    QString m_target;
    bool m_done = false;
    std::exception_ptr m_error;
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
        for (int e = 0; e < entries; ++e) {
            ++step;
            const QString userFolder = userFolderAt(u);
            const QString entry = entryAt(e);
            QString target;
            const std::exception_ptr copyError = m_fileThread
                                                         ? copyPairOnFileThread(userFolder, entry, target)
                                                         : copyPairHere(userFolder, entry, target);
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
    }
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

std::exception_ptr CopyRun::copyPairOnFileThread(const QString &userFolder, const QString &entry,
                                                 QString &target)
{
    // Whether the pair's fixed point processes is decided at its start: when it does not, the
    // file thread goes from the folder test straight on to the copy.
    const bool processing = m_pulse.due();
    FileThread &thread = *m_fileThread;
    thread.hand(userFolder, entry, processing);
    bool shown = false;
    const auto showOnceNamed = [&] {
        if (shown)
            return;
        if (const std::optional<QString> named = thread.target()) {
            target = *named;
            m_view.setStatusText(entry + QStringLiteral(" -> ") + target);
            shown = true;
        }
    };
    try {
        if (processing) {
            thread.waitUntilNamed();
            showOnceNamed();
            if (shown) {
                m_pulse.fixedPoint();
                thread.go();
            }
        }
        while (!thread.waitUntilDone(m_pulse.waitSlice())) {
            showOnceNamed();
            m_pulse.whileWorking();
        }
    } catch (...) {
        thread.callOff();
        throw;
    }
    showOnceNamed();
    const std::exception_ptr error = thread.error();
    if (error && !shown)
        std::rethrow_exception(error); // the entry could not be looked at: no copy failed
    return error;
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
