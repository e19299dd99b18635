#pragma once

#include <QByteArray>

// Where a response body is kept while it arrives. The reader asks for room after the stored
// bytes, the socket fills it, and the reader commits what arrived.
class BodyBuffer
{
public:
    virtual ~BodyBuffer() = default;

    // Prepares for a body of an announced length; false when there is no room for it.
    virtual bool reserve(qint64 length) = 0;
    // n writable bytes after the stored ones; null when there is no room.
    virtual char *room(qint64 n) = 0;
    // The first n bytes of the room are body bytes now.
    virtual void commit(qint64 n) = 0;
    // Forgets every stored byte (a response that failed half-way).
    virtual void clear() = 0;
    virtual qint64 size() const = 0;
};

// The body in memory.
class MemoryBody : public BodyBuffer
{
public:
    bool reserve(qint64 length) override;
    char *room(qint64 n) override;
    void commit(qint64 n) override;
    void clear() override;
    qint64 size() const override { return m_stored; }

    // The stored bytes; the buffer is empty afterwards.
    QByteArray take();

private:
    QByteArray m_bytes; // the stored bytes, then room handed out and not yet committed
    qint64 m_stored = 0;
};
