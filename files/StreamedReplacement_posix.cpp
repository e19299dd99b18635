#include "StreamedReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace atomicfile {

HostError StreamedReplacement::reserveSpace(qint64 offset, qint64 length)
{
#ifdef FALLOC_FL_KEEP_SIZE
    // The length stays that of the bytes written, so that a cut by another program shows.
    return HostError::fromErrno(
        ::fallocate(m_file.descriptor(), FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length)) == 0
            ? 0
            : errno);
#else
    Q_UNUSED(offset);
    Q_UNUSED(length);
    return HostError::fromErrno(EOPNOTSUPP);
#endif
}

HostError StreamedReplacement::currentLength(qint64 &length) const
{
    struct stat attributes{};
    if (::fstat(m_file.descriptor(), &attributes) != 0)
        return HostError::fromErrno(errno);
    length = attributes.st_size;
    return {};
}

} // namespace atomicfile
