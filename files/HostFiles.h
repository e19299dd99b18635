#pragma once

#include "HostError.h"
#include "UniqueHandle.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The file-system calls that differ between hosts: opening, reading, writing and listing files and
// folders, and the places in held folders that writes go to (what only the replacement needs is
// in ReplacementHost.h). HostFiles_posix.cpp, HostFolders_posix.cpp and their _win.cpp twins hold
// them; the build picks one set. Paths here are host paths. A call that can fail returns the
// HostError of the failure, none when it succeeded: an errno value on POSIX hosts, a Windows
// error code (GetLastError) on Windows.
namespace hostfiles {

#ifdef Q_OS_WIN
using Path = QString;      // as Windows takes it, "\" delimiter
using NativeFile = void *; // a HANDLE
#else
using Path = QByteArray;   // in the local 8-bit encoding
using NativeFile = int;    // a descriptor
#endif

struct FileTraits
{
    using Value = NativeFile;
    static Value none();
    static bool isValid(Value file);
    static HostError close(Value file);
};
// An open file or folder of the host.
using FileHandle = UniqueHandle<FileTraits>;

// The host's codes for the refusals that the file operations report themselves.
extern const HostError kAccessDenied;
extern const HostError kSharingViolation;
// A copy called off between two of its parts.
extern const HostError kCancelled;
extern const HostError kNotEnoughMemory;

// A host path as Qt gives it (QFile, QDir) in the form the host calls take.
Path fromHostText(const QString &hostPath);

// The host path of a Windows-form path, as hostfs::toHost gives it; empty when it lies on no drive
// of this host.
Path fromWindowsPath(const QString &windowsPath);

// The path without trailing delimiters; a root keeps its own.
Path withoutTrailingDelimiters(Path path);

// folder, a delimiter unless folder ends with one, name.
Path child(const Path &folder, const Path &name);

// The folder that holds path; empty for a root and for a bare name.
Path parent(const Path &path);

// The last component of a path; empty when it ends with a delimiter.
Path nameOf(const Path &path);

// A name from a folder listing as text.
QString nameText(const Path &name);

// What the folder test sees at a path: error when its attributes cannot be read; otherwise
// whether it is a folder, where a link or junction to a folder counts only when the folder behind
// it can be opened for reading.
struct FolderProbe
{
    HostError error{};
    bool folder = false;
};
FolderProbe probeFolder(const Path &path);

// True when path names an existing folder, links followed.
bool isExistingFolder(const Path &path);

// True when path names something that exists and is no folder, links followed.
bool isExistingFile(const Path &path);

// What makes a file or folder the same one under two names: device and inode on POSIX hosts,
// volume serial number and file index on Windows.
struct FileIdentity
{
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity &) const = default;
};

// The identity of what path names, links followed; nothing when it cannot be read.
std::optional<FileIdentity> identityOf(const Path &path);

// The identity of an open file or folder; nothing when it cannot be read.
std::optional<FileIdentity> identityOfOpen(NativeFile file);

// The absolute path of an existing path with every link resolved; empty when it cannot be made.
Path canonical(const Path &path);

struct ListedEntry
{
    Path name;
    bool folder = false; // links to folders included
};

// Lists a folder in the order the file system gives, hidden and system entries included, "." and
// ".." left out, and gives the identity of the folder listed. Returns the host error of a failure.
HostError listFolder(const Path &folder, FileIdentity &identity, std::vector<ListedEntry> &entries);

// A folder held open while names in it are looked up, created, replaced and removed, so that
// nothing done afterwards to the path that led to it can send a write elsewhere. On POSIX hosts
// every call goes through the descriptor; on Windows, whose calls take paths, the handle refuses
// the folder's renaming and deletion while it is held.
struct HeldFolder
{
    FileHandle handle;
    Path path;               // as it was reached: for Windows calls and for the temporary files' key
    std::uint32_t owner = 0; // POSIX: who a file or folder made in it under the link rule is given to
    std::uint32_t group = 0;
    // Set once the temporary files that writers which no longer run left here were looked for.
    mutable std::atomic<bool> searched{false};
};
using FolderRef = std::shared_ptr<const HeldFolder>;

// How links on the way to a destination are taken.
enum class Links {
    // As the system takes them: the program's own files (settings, installer).
    Follow,
    // The link rule, for writes into folders of other people: a link is followed only when it
    // belongs to this process's user or to the system's administrator (root; Administrators or
    // SYSTEM), or when its owner also owns what it points to (for a dangling link, the folder in
    // which the file would be created). Any other link refuses the write with access denied. New
    // files and folders take the owner and group of the folder they are made in, where this
    // process may give them.
    UnderRule,
};

// Opens the folder at path, component by component. With create, missing folders are made from
// the top down, stopping at the first that cannot be made. Returns the host error of a failure.
HostError openFolder(const Path &path, Links links, bool create, FolderRef &folder);

// One folder below a held one (name holds no delimiter), as openFolder.
HostError openChildFolder(const FolderRef &parent, const Path &name, Links links, bool create,
                          FolderRef &folder);

// A name in a held folder.
struct Place
{
    FolderRef folder;
    Path name;
};

// The file that a write to `name` in `folder` reaches: a link there is followed (under the rule
// when asked) to the file behind it, or to the place a dangling link points to. Returns the host
// error of a failure; a chain of more than 40 links fails as a loop (ELOOP,
// ERROR_CANT_RESOLVE_FILENAME).
HostError resolvePlace(const FolderRef &folder, const Path &name, Links links, Place &place);

// The folder and the name of a path, the folder opened with links followed (for the program's
// own files). Returns the host error of a failure.
HostError placeOfPath(const Path &path, Place &place);

// Whether a name read from a folder comes back unchanged from its text: names that are not valid
// in the host's encoding (bytes that are no UTF-8 on Linux) do not, and are refused rather than
// taken for another name.
bool survivesAsText(const Path &name);
// The name with every byte that is no text escaped as \xHH, for naming it in a message.
QString escapedName(const Path &name);

// Opening files: each returns the host error of a failure, else the open file in `file`.
// For reading from the start to the end; a FIFO opens without waiting for a writer.
HostError openForReading(const Path &path, FileHandle &file);
// A file below a held folder for reading, relativePath (which may hold delimiters and be longer
// than the host takes in one path) walked with links followed; a FIFO opens without waiting.
HostError openForReadingBelow(const FolderRef &folder, const Path &relativePath, FileHandle &file);
// A new file in a held folder, for reading and writing (so that it can also be mapped); fails when
// the name exists. The mode bits apply on POSIX hosts.
HostError createNewFile(const Place &place, unsigned mode, FileHandle &file);
// A new file in a held folder without a name (Linux: O_TMPFILE), for reading and writing, so that
// no other process finds it while it is written. Returns the host error of a failure; where the
// host or the file system makes no such file, the host's refusal (EOPNOTSUPP, ERROR_NOT_SUPPORTED).
HostError createUnnamedFile(const FolderRef &folder, unsigned mode, FileHandle &file);
// Gives a file made by createUnnamedFile the name of place, in the folder it was made in; fails
// when the name exists. Returns the host error of a failure.
HostError nameUnnamedFile(NativeFile file, const Place &place);
// An existing file in a held folder, for writing from its start, never through a link; its
// content stays until it is overwritten.
HostError openForOverwriting(const Place &place, FileHandle &file);

// What an open file is: a regular file (no folder, pipe or device), and its length.
struct OpenFileInfo
{
    bool regularFile = false;
    qint64 size = 0;
    // When its content or attributes last changed, in the host's units (POSIX: the change time
    // in nanoseconds; Windows: the last write time); for telling whether a write came between.
    std::int64_t changed = 0;
};
HostError describe(NativeFile file, OpenFileInfo &info);

// Reads the whole of a regular file of at most maxBytes into bytes, for a file that another
// process may be rewriting in place: it is read again until two reads in a row give the same
// bytes while its size and change time stay; a file that does not settle fails with a sharing
// violation rather than give a mix of two contents. Access denied (EACCES) for a folder, a pipe, a
// device or a file over maxBytes, which are refused before anything is read, so that neither
// blocks nor grows without end.
HostError readSettledFile(const Path &path, qint64 maxBytes, QByteArray &bytes);

// True for the errors that mean nothing is there (the file or one of its folders is missing).
bool isMissing(const HostError &error);

// Reads up to size bytes; got is 0 at the end of the file. Returns the host error of a failure.
HostError readSome(NativeFile file, char *buffer, qint64 size, qint64 &got);
// Writes all bytes. Returns the host error of a failure.
HostError writeAll(NativeFile file, QByteArrayView bytes);
// Waits until the file's bytes are on the disk. Returns the host error of a failure.
HostError flushToDisk(NativeFile file);
// Moves to the start of the file. Returns the host error of a failure.
HostError rewind(NativeFile file);
// Moves to byte offset of the file. Returns the host error of a failure.
HostError seek(NativeFile file, qint64 offset);
// Where the next read or write of the file starts. Returns the host error of a failure.
HostError position(NativeFile file, qint64 &offset);
// Cuts or extends the file to length bytes. Returns the host error of a failure.
HostError setLength(NativeFile file, qint64 length);
// Gives target the last write time of source. Returns the host error of a failure.
HostError copyLastWriteTime(NativeFile source, NativeFile target);

// A long copy moves at most this many bytes between two calls of its BetweenParts, so that the
// caller can let the window breathe or call the copy off.
constexpr qint64 kCopyPart = qint64(8) << 20;
// Called between two parts of a copy: no error to go on, or the host error that ends the copy
// there.
using BetweenParts = std::function<HostError()>;

// How a copy inside the kernel went: Copied, all of it; NotOffered when the host or the file
// systems do not offer it or the source reports no size (files of pseudo file systems), and the
// caller copies through a buffer; Failed with the host error.
struct KernelCopy
{
    enum class Outcome { Copied, NotOffered, Failed };
    Outcome outcome = Outcome::NotOffered;
    HostError error{}; // for Failed
};
// Moves the rest of source into target inside the kernel, where the host offers that (Linux), in
// parts of kCopyPart bytes with betweenParts (which may be empty) after each.
KernelCopy copyInKernel(NativeFile source, NativeFile target, const BetweenParts &betweenParts);

// What a copy takes over from its source besides the content: whether it is a file at all, the
// last write time, and the mode bits (POSIX) or the read-only, hidden, system and archive
// attributes (Windows).
struct CarriedAttributes
{
    bool regularFile = false; // false for a folder, a pipe or a device
    bool folder = false;
    qint64 size = 0;
    unsigned mode = 0666;     // for creating the copy (POSIX)
    unsigned specialBits = 0; // its set-user-ID and set-group-ID bits (POSIX)
#ifdef Q_OS_WIN
    std::uint32_t attributes = 0;   // read-only, hidden, system, archive
    std::int64_t lastWriteTime = 0; // 100 ns since 1601
#else
    std::int64_t lastWriteSeconds = 0;
    long lastWriteNanoseconds = 0;
#endif
};
// True when a regular file is at place (no link followed) with the size and last write time of
// source: the quick check by which a copy of unchanged files is skipped.
bool matchesSizeAndTime(const Place &place, const CarriedAttributes &source);

// Reads them from an open file. Returns the host error of a failure.
HostError readCarriedAttributes(NativeFile file, CarriedAttributes &attributes);
// Gives them to an open file (the mode bits excepted: they come with its creation). Returns the
// host error of a failure.
HostError applyCarriedAttributes(NativeFile file, const CarriedAttributes &attributes);

// Moves the rest of source into target: in the kernel where the host offers that, else through
// one fixed-size buffer, so that memory does not grow with the file; betweenParts (may be empty)
// after every kCopyPart bytes. Returns the host error of a failure.
HostError copyRest(NativeFile source, NativeFile target, const BetweenParts &betweenParts = {});

// Deletes a file as the system's own delete does: a read-only file refuses (access denied), and
// a link goes itself, never what it leads to. Returns the host error of a failure.
HostError deleteFile(const Path &path);

// Deletes a file in a held folder, never through a link: what cannot be deleted stays.
void removeFile(const Place &place);

// Lists a held folder as listFolder does. Returns the host error of a failure.
HostError listHeldFolder(const HeldFolder &folder, std::vector<ListedEntry> &entries);

// Lowers the CPU and I/O priority of the calling thread below the window's, so that the window,
// the display server and a screen reader keep answering while copies saturate the machine. Best
// effort: a host that refuses leaves the thread as it was.
void lowerThisThreadsPriority();

} // namespace hostfiles
