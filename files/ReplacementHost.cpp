#include "ReplacementHost.h"

#include <chrono>
#include <thread>

namespace hostfiles {

namespace {

// How long an update waits for another program's update of the same file.
constexpr auto kLockPatience = std::chrono::seconds(10);
// How long it sleeps between two attempts.
constexpr auto kLockRetry = std::chrono::milliseconds(10);

} // namespace

bool isWriterGone(const QString &tag, qint64 id)
{
    // A process of an earlier boot has ended, whatever runs under its id now.
    if (!isThisBoot(tag))
        return true;
    if (id == processId())
        return false;
    return isProcessGone(id);
}

HostError lockForUpdate(const Path &path, UpdateLock &lock)
{
    UpdateLock opened;
    if (const HostError error = openUpdateLock(path, opened))
        return error;
    if (!opened.valid())
        return {};
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    for (;;) {
        const LockAttempt attempt = tryLockForUpdate(opened.get());
        switch (attempt.outcome) {
        case LockAttempt::Outcome::Taken:
            lock = std::move(opened);
            return {};
        case LockAttempt::Outcome::Failed:
            return attempt.error;
        case LockAttempt::Outcome::Busy:
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return attempt.error;
        std::this_thread::sleep_for(kLockRetry);
    }
}

} // namespace hostfiles
