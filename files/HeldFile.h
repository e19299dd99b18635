#pragma once

#include "HostFiles.h"

#include <QFile>

#include <cstdint>
#include <optional>

// A file that was just written, held open from its check to its start, so that what is started is
// what was checked. HeldFile_posix.cpp and HeldFile_win.cpp hold the host calls.
//
// POSIX hosts cannot keep others from changing a file: a second handle to the file is taken while
// it is being written, the check reads through it, and the start goes ahead only while the path
// still names that file unchanged (device, inode, size, change time). Windows opens the file again
// once it has its name, denying others write and delete access until the holder goes; the start
// goes ahead only when that is the file that was written.
class HeldFile
{
public:
    HeldFile();
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    // While the file is still open for writing: notes which file it is (POSIX: takes a second
    // handle to it). Returns the host error of a failure.
    HostError noteWritten(hostfiles::NativeFile written);
    // Once the written file has its name at path: holds it open for reading. Returns the host error
    // of a failure.
    HostError hold(const hostfiles::Path &path);
    // Lets go of the file.
    void release();

    // The held file, open for reading.
    QIODevice &device() { return m_device; }

    // True while path names the file that was written, unchanged since it was held.
    bool stillAt(const hostfiles::Path &path) const;

    // What tells a file and its state apart: its identity, length and last change of content or
    // attributes.
    struct Stamp
    {
        hostfiles::FileIdentity identity;
        qint64 size = -1;
        std::int64_t changeSeconds = 0;
        long changeNanoseconds = 0;
        bool operator==(const Stamp &) const = default;
    };

private:
    // Host calls (HeldFile_posix.cpp, _win.cpp): the stamp of what path names, links followed,
    // and of the held file now; nothing when it cannot be read.
    static std::optional<Stamp> stampAt(const hostfiles::Path &path);
    std::optional<Stamp> heldStamp() const;

    QFile m_device;
    hostfiles::FileIdentity m_written; // the file that was written
    Stamp m_held;                      // the held file when it was held
};
