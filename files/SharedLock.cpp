#include "SharedLock.h"

#include <chrono>
#include <thread>

namespace hostfiles {

namespace {

// As long as a save waits for the lock.
constexpr auto kReadPatience = std::chrono::seconds(10);

} // namespace

HostError readBesideSaves(const Path &path, qint64 maxBytes, QByteArray &bytes, UpdateLockHeld held)
{
    bytes.clear();
    // The held lock, when there is one, stays until the read has ended.
    UpdateLock lock;
    if (held == UpdateLockHeld::No) {
        const auto deadline = std::chrono::steady_clock::now() + kReadPatience;
        while (tryHoldShared(path, lock) == SharedHold::Busy) {
            // A save that keeps the lock this long is not read around: that is the torn read.
            if (std::chrono::steady_clock::now() >= deadline)
                return hostErrorOf(kSharingViolation);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Even under the lock the content must settle: a program that knows nothing of the lock (an
    // editor) may be saving in place.
    return hostErrorOf(readSettledFile(path, maxBytes, bytes));
}

} // namespace hostfiles
