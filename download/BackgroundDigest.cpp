/*
 * Feeds an ImageDigestStream from a worker thread started in the constructor, handing it one piece
 * at a time through m_piece and m_hashing under m_mutex. add, restart and finish first wait for
 * the worker to clear m_hashing, so only one thread uses the stream at a time. The destructor sets
 * m_stop and joins the worker.
 */
#include "BackgroundDigest.h"

BackgroundDigest::BackgroundDigest() : m_thread([this] { hashPieces(); }) {}

BackgroundDigest::~BackgroundDigest()
{
    {
        const std::lock_guard lock(m_mutex);
        // This is set under the lock, so the worker cannot miss it between testing its predicate
        // and going to sleep.
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void BackgroundDigest::waitUntilIdle(std::unique_lock<std::mutex> &lock)
{
    m_changed.wait(lock, [this] { return !m_hashing; });
}

void BackgroundDigest::add(QByteArrayView bytes)
{
    {
        std::unique_lock lock(m_mutex);
        waitUntilIdle(lock);
        m_piece = bytes;
        m_hashing = true;
    }
    m_changed.notify_all();
}

void BackgroundDigest::restart()
{
    std::unique_lock lock(m_mutex);
    waitUntilIdle(lock);
    m_stream = ImageDigestStream();
}

std::optional<PrecomputedImageDigest> BackgroundDigest::finish()
{
    std::unique_lock lock(m_mutex);
    waitUntilIdle(lock);
    return m_stream.finish();
}

void BackgroundDigest::hashPieces()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_hashing || m_stop; });
        // m_stop is tested first: a piece handed over but not yet started when the object is
        // destroyed is never hashed.
        if (m_stop)
            return;
        // The stream is this thread's alone while a piece is being hashed.
        lock.unlock();
        m_stream.add(m_piece);
        lock.lock();
        m_hashing = false;
        // This wakes an add, restart or finish that is blocked in waitUntilIdle.
        m_changed.notify_all();
    }
}
