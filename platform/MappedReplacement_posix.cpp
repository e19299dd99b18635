#include "MappedReplacement.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace atomicfile {

MappedReplacement::MappedReplacement(hostfiles::Path hostTarget) : m_file(std::move(hostTarget)) {}

MappedReplacement::~MappedReplacement()
{
    unmap();
}

void MappedReplacement::unmap()
{
    if (m_data)
        ::munmap(m_data, size_t(m_length));
    m_data = nullptr;
}

bool MappedReplacement::map(qint64 length)
{
    // fallocate reserves every block now: a full disk shows here, never as a fault on a page.
    if (length <= 0 || m_data || m_file.create() != 0
        || ::posix_fallocate(m_file.descriptor(), 0, off_t(length)) != 0)
        return false;
    void *map = ::mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED,
                       m_file.descriptor(), 0);
    if (map == MAP_FAILED)
        return false;
#ifdef MADV_POPULATE_WRITE
    // Every page at once rather than a fault for each page as the bytes arrive; where the kernel
    // does not offer it, the pages come one by one as before.
    ::madvise(map, size_t(length), MADV_POPULATE_WRITE);
#endif
    m_data = static_cast<char *>(map);
    m_length = length;
    return true;
}

Result MappedReplacement::commit(qint64 used)
{
    unmap();
    // A body cut short by a normal close counts as complete: the file takes its real length.
    if (used < m_length && ::ftruncate(m_file.descriptor(), off_t(used)) != 0)
        return {Stage::Write, hostfiles::windowsCode(errno)};
    return m_file.commit(Sync::No);
}

} // namespace atomicfile
