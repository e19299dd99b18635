#pragma once

#include "AtomicFile.h"

namespace atomicfile {

// A Replacement whose whole length is reserved on the disk before the first byte and mapped into
// memory, so that bytes can be received straight into the pages of the file that will take the
// target's place. Only where the host maps files (POSIX); elsewhere map() refuses, and the caller
// keeps the bytes in memory.
class MappedReplacement
{
public:
    explicit MappedReplacement(hostfiles::Path hostTarget);
    // Unmaps; the temporary file goes unless it was committed.
    ~MappedReplacement();
    MappedReplacement(const MappedReplacement &) = delete;
    MappedReplacement &operator=(const MappedReplacement &) = delete;

    // Creates the temporary file, reserves length bytes for it and maps them; false when any of
    // that fails (a full disk shows here, never as a fault on a page later).
    bool map(qint64 length);
    char *data() const { return m_data; }
    qint64 length() const { return m_length; }

    // Unmaps the file, cuts it to its first `used` bytes, closes it and renames it over the
    // target. Write or Replace with the Windows code of the failure otherwise.
    Result commit(qint64 used);

private:
    void unmap();

    Replacement m_file;
    char *m_data = nullptr;
    qint64 m_length = 0;
};

} // namespace atomicfile
