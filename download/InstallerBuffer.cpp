#include "InstallerBuffer.h"

InstallerBuffer::InstallerBuffer(QString targetHostPath)
    : m_target(std::move(targetHostPath))
{
}

InstallerBuffer::~InstallerBuffer() = default;

bool InstallerBuffer::reserve(qint64 length)
{
    clear();
    if (length > 0 && !m_target.isEmpty()) {
        auto file = std::make_unique<atomicfile::MappedReplacement>(
            hostfiles::fromHostText(m_target));
        if (file->map(length)) {
            m_file = std::move(file);
            return true;
        }
    }
    return m_memory.reserve(length);
}

char *InstallerBuffer::room(qint64 n)
{
    if (!m_file)
        return m_memory.room(n);
    return n <= m_file->length() - m_stored ? m_file->data() + m_stored : nullptr;
}

void InstallerBuffer::commit(qint64 n)
{
    if (m_file)
        m_stored += n;
    else
        m_memory.commit(n);
}

void InstallerBuffer::clear()
{
    m_file.reset(); // the temporary file goes
    m_memory.clear();
    m_stored = 0;
}

qint64 InstallerBuffer::size() const
{
    return m_file ? m_stored : m_memory.size();
}

atomicfile::Result InstallerBuffer::save()
{
    if (!m_file) {
        const QByteArray body = m_memory.take();
        // No flush to the disk: the file is checked and started in this run, and a new click
        // fetches it again; the rename alone keeps a half-written file from ever standing there.
        return atomicfile::write(m_target, body, atomicfile::InPlace::Never, atomicfile::Sync::No);
    }
    const atomicfile::Result saved = m_file->commit(m_stored);
    m_file.reset();
    return saved;
}
