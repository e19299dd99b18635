#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The few file-system calls that differ between hosts, for the file operations and for replacing
// files. Paths here are host paths. An error is the host's own code, 0 for none: an errno value on
// POSIX hosts, a Windows error code (GetLastError) on Windows.
namespace hostfiles {

#ifdef Q_OS_WIN
using Path = QString;      // as Windows takes it, "\" delimiter
using NativeFile = void *; // a HANDLE
#else
using Path = QByteArray;   // in the local 8-bit encoding
using NativeFile = int;    // a descriptor
#endif

// The Windows code of a host error, and the system's German text for it.
int windowsCode(int hostError);
QString message(int hostError);

// The host path of a Windows-form path, as hostfs::toHost gives it; empty when it lies on no drive
// of this host.
Path fromWindowsPath(const QString &windowsPath);

// The path without trailing delimiters; a root keeps its own.
Path withoutTrailingDelimiters(Path path);

// folder, a delimiter unless folder ends with one, name.
Path child(const Path &folder, const Path &name);

// The folder that holds path; empty for a root and for a bare name.
Path parent(const Path &path);

// A name from a folder listing as text.
QString nameText(const Path &name);

// What the folder test sees at a path: error when its attributes cannot be read; otherwise
// whether it is a folder, where a link or junction to a folder counts only when the folder behind
// it can be opened for reading.
struct FolderProbe
{
    int error = 0;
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

// The absolute path of an existing path with every link resolved; empty when it cannot be made.
Path canonical(const Path &path);

struct ListedEntry
{
    Path name;
    bool folder = false; // links to folders included
};

// Lists a folder in the order the file system gives, hidden and system entries included, "." and
// ".." left out, and gives the identity of the folder listed. Returns 0 or the host error.
int listFolder(const Path &folder, FileIdentity &identity, std::vector<ListedEntry> &entries);

// Creates one folder. Returns 0 when the folder is there afterwards, else the host error.
int makeFolder(const Path &folder);

#ifdef Q_OS_WIN
// The wide text of a path for the Win32 calls.
const wchar_t *wide(const Path &path);

// Owns a HANDLE from CreateFileW and closes it.
class OwnedHandle
{
public:
    explicit OwnedHandle(void *handle);
    ~OwnedHandle();
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;

    void *get() const { return m_handle; }
    bool valid() const;

private:
    void *m_handle;
};

// The identity of an open file or folder; nothing when it cannot be read.
std::optional<FileIdentity> identityOfOpen(NativeFile file);
#endif

} // namespace hostfiles
