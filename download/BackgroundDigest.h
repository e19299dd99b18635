#pragma once

#include "ImageDigestStream.h"

#include <QByteArrayView>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// An ImageDigestStream fed on a thread of its own, so that hashing a body overlaps receiving and
// writing it. One piece is hashed at a time: handing over the next waits until the one before is
// done, so that the caller may reuse that piece's buffer once the call returns.
class BackgroundDigest
{
public:
    BackgroundDigest();
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest &) = delete;
    BackgroundDigest &operator=(const BackgroundDigest &) = delete;

    // The next bytes of the file. They must stay as they are until the next call.
    void add(QByteArrayView bytes);
    // Forgets the bytes handed over so far: a new file starts.
    void restart();
    // The digest of the bytes handed over, when they allow one.
    std::optional<PrecomputedImageDigest> finish();

private:
    void waitUntilIdle(std::unique_lock<std::mutex> &lock);
    void hashPieces();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    QByteArrayView m_piece; // handed over and not yet hashed
    bool m_hashing = false;
    bool m_stop = false;
    ImageDigestStream m_stream;
    std::thread m_thread; // last: it starts once the rest is there
};
