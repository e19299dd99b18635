#pragma once

#include <QByteArrayView>
#include <QString>

// Replacing a file so that it is never left half-written: the bytes go to a temporary file
// beside it, which is renamed over the old file only once it is whole.
namespace atomicfile {

enum class Stage {
    Done,
    Create, // the temporary file could not be created
    Write,  // it could not be written to the end (disk full), or not renamed into place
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

// Writes bytes as the whole new content of hostPath. On failure the old file is as it was and no
// temporary file is left.
Result write(const QString &hostPath, QByteArrayView bytes, InPlace inPlace = InPlace::Never);

} // namespace atomicfile
