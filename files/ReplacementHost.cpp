#include "ReplacementHost.h"

#include <chrono>
#include <thread>

namespace hostfiles {

namespace {

// How long an update waits for another program's update of the same file.
constexpr auto kLockPatience = std::chrono::seconds(10);
// How long it sleeps between two attempts.
constexpr auto kLockRetry = std::chrono::milliseconds(10);

// Calls attempt until it says it is done, for as long as an update waits for another program's;
// false when the patience ran out first.
template <typename Attempt>
bool patiently(Attempt attempt)
{
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    for (;;) {
        if (attempt())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kLockRetry);
    }
}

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
    LockAttempt attempt;
    patiently([&] {
        attempt = tryLockForUpdate(opened.get());
        return attempt.outcome != LockAttempt::Outcome::Busy;
    });
    if (attempt.outcome != LockAttempt::Outcome::Taken)
        return attempt.error;
    lock = std::move(opened);
    return {};
}

HostError readBesideSaves(const Path &path, qint64 maxBytes, QByteArray &bytes,
                          UpdateLockHeld held)
{
    bytes.clear();
    // The held lock, when there is one, stays until the read has ended.
    UpdateLock lock;
    // A save that keeps the lock longer than an update waits is not read around: that is the
    // torn read.
    if (held == UpdateLockHeld::No
        && !patiently([&] { return tryHoldShared(path, lock) != SharedHold::Busy; }))
        return kSharingViolation;
    // Even under the lock the content must settle: a program that knows nothing of the lock (an
    // editor) may be saving in place.
    return readSettledFile(path, maxBytes, bytes);
}

} // namespace hostfiles
