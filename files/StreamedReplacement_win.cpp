/*
 * Windows host calls of StreamedReplacement: space is reserved by raising the file's allocation
 * size through its handle, and the length comes from the same handle, so a cut by another program
 * shows as a length unlike the bytes written.
 */
#include "StreamedReplacement.h"

#include "WindowsApi.h"

namespace atomicfile {

HostError StreamedReplacement::reserveSpace(qint64 offset, qint64 length)
{
    // The allocation size reaches past the end of the file without moving it.
    FILE_ALLOCATION_INFO allocation{};
    // The allocation size counts from the file's start: a 64 MiB step at offset 64 MiB asks for
    // 128 MiB in all.
    allocation.AllocationSize.QuadPart = offset + length;
    return ::SetFileInformationByHandle(m_file.descriptor(), FileAllocationInfo, &allocation,
                                        sizeof allocation)
                   ? HostError{}
                   : HostError::fromWindows(int(::GetLastError()));
}

HostError StreamedReplacement::currentLength(qint64 &length) const
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(m_file.descriptor(), &size))
        return HostError::fromWindows(int(::GetLastError()));
    length = size.QuadPart;
    return {};
}

} // namespace atomicfile
