#include "MappedReplacement.h"

#include "WinError.h"

namespace atomicfile {

// Windows keeps the body in memory: nothing is mapped, and the temporary file is never made.

MappedReplacement::MappedReplacement(hostfiles::Path hostTarget) : m_file(std::move(hostTarget)) {}

MappedReplacement::~MappedReplacement() = default;

void MappedReplacement::unmap() {}

bool MappedReplacement::map(qint64)
{
    return false;
}

Result MappedReplacement::commit(qint64)
{
    return {Stage::Write, winerror::InvalidFunction};
}

} // namespace atomicfile
