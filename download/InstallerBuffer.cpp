#include "InstallerBuffer.h"

#include "WinError.h"

#include <QFile>

#include <cerrno>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

InstallerBuffer::InstallerBuffer(QString targetHostPath)
    : m_target(std::move(targetHostPath))
{
}

InstallerBuffer::~InstallerBuffer()
{
    unmap();
}

void InstallerBuffer::unmap()
{
#ifndef Q_OS_WIN
    if (m_map)
        ::munmap(m_map, size_t(m_length));
#endif
    m_map = nullptr;
}

bool InstallerBuffer::reserve(qint64 length)
{
    clear();
#ifndef Q_OS_WIN
    if (length > 0 && !m_target.isEmpty()) {
        auto file = std::make_unique<atomicfile::Replacement>(QFile::encodeName(m_target));
        // fallocate reserves every block now: a full disk shows here, never as a fault on a page.
        if (file->create() == 0 && ::posix_fallocate(file->descriptor(), 0, off_t(length)) == 0) {
            void *map = ::mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED,
                               file->descriptor(), 0);
            if (map != MAP_FAILED) {
#ifdef MADV_POPULATE_WRITE
                // Every page at once rather than a fault for each page as the bytes arrive;
                // where the kernel does not offer it, the pages come one by one as before.
                ::madvise(map, size_t(length), MADV_POPULATE_WRITE);
#endif
                m_file = std::move(file);
                m_map = static_cast<char *>(map);
                m_length = length;
                return true;
            }
        }
    }
#endif
    return m_memory.reserve(length);
}

char *InstallerBuffer::room(qint64 n)
{
    if (!m_map)
        return m_memory.room(n);
    return n <= m_length - m_stored ? m_map + m_stored : nullptr;
}

void InstallerBuffer::commit(qint64 n)
{
    if (m_map)
        m_stored += n;
    else
        m_memory.commit(n);
}

void InstallerBuffer::clear()
{
    unmap();
#ifndef Q_OS_WIN
    m_file.reset(); // the temporary file goes
#endif
    m_memory.clear();
    m_length = 0;
    m_stored = 0;
}

qint64 InstallerBuffer::size() const
{
    return m_map ? m_stored : m_memory.size();
}

atomicfile::Result InstallerBuffer::save()
{
    if (!m_map) {
        const QByteArray body = m_memory.take();
        // No flush to the disk: the file is checked and started in this run, and a new click
        // fetches it again; the rename alone keeps a half-written file from ever standing there.
        return atomicfile::write(m_target, body, atomicfile::InPlace::Never, atomicfile::Sync::No);
    }
#ifndef Q_OS_WIN
    unmap();
    // A body cut short by a normal close counts as complete: the file takes its real length.
    int error = m_stored < m_length && ::ftruncate(m_file->descriptor(), off_t(m_stored)) != 0
                        ? errno
                        : 0;
    if (!error)
        error = m_file->finishWriting(atomicfile::Sync::No);
    if (error) {
        m_file.reset();
        return {atomicfile::Stage::Write, winerror::fromErrno(error)};
    }
    const int renameError = m_file->replaceTarget();
    m_file.reset();
    if (renameError)
        return {atomicfile::Stage::Replace, winerror::fromErrno(renameError)};
#endif
    return {};
}
