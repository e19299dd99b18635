/*
 * Keeps a response body in a QByteArray that grows as room is asked for. m_stored counts only
 * committed bytes, so take drops any room that was never committed, and the next room call
 * overwrites it.
 */
#include "BodyBuffer.h"

#include <new>

bool MemoryBody::reserve(qint64 length)
{
    try {
        m_bytes.reserve(length);
    } catch (const std::bad_alloc &) {
        // An announced length too large to allocate is reported as false rather than thrown.
        return false;
    }
    return true;
}

char *MemoryBody::room(qint64 n)
{
    try {
        m_bytes.resize(m_stored + n); // new bytes stay uninitialised: the caller fills them
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return m_bytes.data() + m_stored;
}

void MemoryBody::commit(qint64 n)
{
    m_stored += n;
}

void MemoryBody::clear()
{
    m_bytes = QByteArray();
    m_stored = 0;
}

QByteArray MemoryBody::take()
{
    m_bytes.resize(m_stored);
    m_stored = 0;
    return std::move(m_bytes);
}
