#pragma once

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

#ifndef Q_OS_WIN
// Writes all bytes to a descriptor; 0 or an errno value.
int writeAll(int fd, QByteArrayView bytes);

// A temporary file beside a target that takes the target's place on commit; removed unless
// committed. Every call returns 0 or an errno value.
class Replacement
{
public:
    explicit Replacement(QByteArray hostTarget);
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Creates the temporary file with the mode bits given.
    int create(unsigned mode = 0666);
    // Its descriptor, open for reading and writing.
    int descriptor() const { return m_fd; }
    int write(QByteArrayView bytes);
    // Closes it, after a flush to the disk when asked; close can report a delayed write failure.
    int finishWriting(Sync sync);
    // Renames the finished file over the target.
    int replaceTarget();

private:
    QByteArray m_target;
    QByteArray m_temporary;
    int m_fd = -1;
};
#endif

} // namespace atomicfile
