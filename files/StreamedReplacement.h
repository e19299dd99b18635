#pragma once

#include "AtomicFile.h"

class HeldFile;

namespace atomicfile {

// A Replacement written front to back as the bytes come, for a body whose length may be announced
// but cannot be trusted. Its disk space is reserved a step ahead of the writes, never all of an
// announced length at once; every write goes through the file (nothing is mapped, so another
// program that cuts the file causes an error, not a fault), and a file that another program cut
// or grew meanwhile is refused before the next write and before it takes the target's place.
class StreamedReplacement
{
public:
    // How far ahead of the bytes written the disk space is reserved.
    static constexpr qint64 reservationStep = qint64(64) << 20;

    explicit StreamedReplacement(hostfiles::Path hostTarget);
    ~StreamedReplacement();
    StreamedReplacement(const StreamedReplacement &) = delete;
    StreamedReplacement &operator=(const StreamedReplacement &) = delete;

    // The length the bytes are expected to reach; space is reserved towards it step by step.
    void expectLength(qint64 length) { m_expected = length; }

    // Creates the temporary file: Create with the host error of a failure.
    Result create();
    bool created() const { return m_created; }
    // Appends bytes: Write with the host error of a failure.
    Result append(QByteArrayView bytes);
    qint64 written() const { return m_written; }

    // Puts the file in the target's place and holds it open for reading in `held`: Write or
    // Replace with the host error of a failure.
    Result commit(HeldFile &held);

private:
    // No error when the file holds exactly the bytes written, else the failure to report.
    HostError checkUncut() const;
    // Host calls (StreamedReplacement_posix.cpp, _win.cpp). Reserves length bytes of disk space
    // from offset on without changing the file's length: the host error of a failure.
    HostError reserveSpace(qint64 offset, qint64 length);
    // The file's length now: the host error of a failure.
    HostError currentLength(qint64 &length) const;

    hostfiles::Path m_target;
    Replacement m_file;
    bool m_created = false;
    qint64 m_written = 0;
    qint64 m_expected = 0; // announced length; 0 when none
    qint64 m_reserved = 0; // disk space reserved so far, from the start
};

} // namespace atomicfile
