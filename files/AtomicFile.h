#pragma once

#include "ReplacementHost.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

// Replacing a file so that it is never left half-written: the bytes go to a temporary file
// beside it, which takes the old file's place only once it is whole. A replacement keeps
// everything the old file was except its content: symbolic links are followed and stay, and the
// new file gets the old one's owner, group, mode, ACL and other extended attributes. Where the
// process may not give it those (another user's file), the complete new content is copied over
// the old file in place. A read-only file, and anything that is no regular file, is refused with
// access denied. A file with several hard links gets a new file under the one name replaced; its
// other names keep the old content. Every name is looked up, created and renamed in the folder
// held open, so that the path that led there cannot be swapped under a write.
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
    HostError error{}; // the failure, none when done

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

// The failure to report for a temporary file that could not be created: no new file where the
// folder is missing, which Windows calls a path not found.
HostError asCreateError(const HostError &error);

// Writes bytes as the whole new content of hostPath. On failure the old file is as it was and no
// temporary file is left.
Result write(const QString &hostPath, QByteArrayView bytes, InPlace inPlace, Sync sync);

// Writes the new content over an existing file in place, where no new file can take its place:
// writeContent writes it all from the file's start, and the file is cut to where it ended last,
// so that a crash half-way leaves it no shorter than it was, never empty (but holding new bytes
// followed by old ones). The file opened must still be the one inspected (never a link); it then
// takes the last write time of timeSource where this process may set it, and loses a
// set-user-ID or set-group-ID bit that keptSpecialBits lacks. A failure is Replace when the file
// cannot be opened for writing, else Write.
using ContentWriter = std::function<HostError(hostfiles::NativeFile file)>;
Result overwriteInPlace(const hostfiles::ReplacedFile &target, const ContentWriter &writeContent,
                        hostfiles::NativeFile timeSource, Sync sync, unsigned keptSpecialBits = 0);

// overwriteInPlace for content whose length is known and which can be written from any byte on:
// writeFrom writes the content from byte `from` to its end at the file's current position, which
// is `from`. Where the new content is longer than the file, its part beyond the file's end is
// written first, so that a crash half-way never leaves a last line cut off: the file then holds
// new bytes, old ones up to the old end and the new end, and is no shorter than either content.
using PartWriter = std::function<HostError(hostfiles::NativeFile file, qint64 from)>;
Result rewriteInPlace(const hostfiles::ReplacedFile &target, qint64 contentLength,
                      const PartWriter &writeFrom, hostfiles::NativeFile timeSource, Sync sync,
                      unsigned keptSpecialBits = 0);

// A temporary file beside a target that takes the target's place on commit; removed unless
// committed. Every call returns the host error of a failure (see HostFiles.h).
class Replacement
{
public:
    // The program's own file at a host path: links followed as the system follows them.
    explicit Replacement(hostfiles::Path hostTarget);
    // The file `name` in a held folder, links taken as asked; under the link rule a new file
    // takes the folder's owner and group.
    Replacement(hostfiles::FolderRef folder, hostfiles::Path name, hostfiles::Links links);
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Follows the links at the end of the target and reads what is there (create() does it when
    // it has not been done).
    HostError inspect();
    // What inspect() found.
    const hostfiles::ReplacedFile &replaced() const { return m_replaced; }
    // Refuses a read-only target and one that is no regular file (access denied), and creates
    // the temporary file beside the file behind the target's links. A new file gets the mode
    // bits given, under the umask and the folder's default ACL (Windows gives it the rights its
    // folder passes on); the temporary file of an existing one is readable by this process alone
    // until it takes the old file's attributes. The first replacement in a folder also removes
    // the temporary files that writers which no longer run left there.
    HostError create(unsigned mode = 0666);
    // create(), with a temporary file that has no name until commit() (where the host makes
    // such files), so that no other process finds it by name while it is written. Where no file
    // was there, commit() gives it the target's name itself: no temporary name, no rename, and a
    // crash before leaves nothing at all.
    HostError createUnnamed(unsigned mode = 0666);
    // True when create() failed only because the folder takes no new file, while the target is
    // there to be rewritten in place.
    bool folderRefused() const { return m_folderRefused; }
    // The set-user-ID and set-group-ID bits of the source (POSIX mode bits); the old file keeps
    // only those of its own that the source has too. None unless set.
    void keepSpecialBitsOf(unsigned sourceMode) { m_keptSpecialBits = sourceMode; }
    unsigned keptSpecialBits() const { return m_keptSpecialBits; }
    // The open file, for reading and writing (so that it can also be mapped).
    hostfiles::NativeFile descriptor() const { return m_file.get(); }
    HostError write(QByteArrayView bytes);
    // Puts the finished file in the target's place, after a flush to the disk when asked: Write
    // or Replace with the host error of a failure.
    Result commit(Sync sync);

private:
    // Inspects the target when that has not been done and refuses a read-only one and one that
    // is no regular file. Returns the host error of a failure.
    HostError checkReplaceable();

    hostfiles::Path m_target;        // a host path, or a name in m_folder
    hostfiles::FolderRef m_folder;   // none for a host path
    hostfiles::Links m_links = hostfiles::Links::Follow;
    unsigned m_keptSpecialBits = 0;
    hostfiles::ReplacedFile m_replaced;
    hostfiles::Path m_temporary;     // its name in m_replaced.place's folder
    hostfiles::FileHandle m_file;
    bool m_inspected = false;
    HostError m_inspectError;
    bool m_folderRefused = false;
    bool m_unnamed = false; // the temporary file has no name yet
};

// A replacement ended between moving the old file aside and moving the new one in (Windows)
// leaves nothing under the target's name but the old file under a backup name. For a missing
// target, puts the backup of a writer that no longer runs back under its name. Returns true
// when it did, false when there was nothing to put back or the name has been taken since.
bool restoreInterrupted(const hostfiles::Path &hostTarget);

} // namespace atomicfile
