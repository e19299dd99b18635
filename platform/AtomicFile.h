#pragma once

#include "HostFiles.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Replacing a file so that it is never left half-written: the bytes go to a temporary file
// beside it, which is renamed over the old file only once it is whole.
namespace atomicfile {

enum class Stage {
    Done,
    Create,  // the temporary file could not be created
    Write,   // it could not be written to the end (disk full)
    Replace, // it could not be put in the old file's place
};

struct Result
{
    Stage stage = Stage::Done;
    int errorCode = 0; // Windows error code of the failure

    explicit operator bool() const { return stage == Stage::Done; }
};

enum class InPlace {
    Never,
    // Where the folder refuses new files but the file itself is writable, rewrite it in place.
    WhenFolderRefuses,
};

enum class Sync {
    No,  // the rename alone: a crash of the program never leaves a half-written file
    Yes, // the bytes reach the disk before the rename: also a power cut leaves old or new
};

// Writes bytes as the whole new content of hostPath. On failure the old file is as it was and no
// temporary file is left.
Result write(const QString &hostPath, QByteArrayView bytes, InPlace inPlace, Sync sync);

// A temporary file beside a target that takes the target's place on commit; removed unless
// committed. Every call returns 0 or the host error (see HostFiles.h).
class Replacement
{
public:
    explicit Replacement(hostfiles::Path hostTarget);
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Creates the temporary file with the mode bits given; Windows gives a new file the rights
    // its folder passes on and ignores them.
    int create(unsigned mode = 0666);
    // The open file, for reading and writing (so that it can also be mapped).
    hostfiles::NativeFile descriptor() const { return m_file.get(); }
    int write(QByteArrayView bytes);
    // Closes it, after a flush to the disk when asked; close can report a delayed write failure.
    int finishWriting(Sync sync);
    // Renames the finished file over the target.
    int replaceTarget();
    // finishWriting() and replaceTarget(): Write or Replace with the Windows code of a failure.
    Result commit(Sync sync);

private:
    hostfiles::Path m_target;
    hostfiles::Path m_temporary;
    hostfiles::FileHandle m_file;
};

} // namespace atomicfile
