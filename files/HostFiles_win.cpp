#include "HostFiles.h"
#include "HostFiles_win.h"

#include <algorithm>

namespace hostfiles {

namespace {

// Lets others read, write, delete or rename the file while this handle is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ReadFile and WriteFile take at most a DWORD of bytes at a time.
constexpr qint64 kLargestTransfer = qint64(1) << 30;

// What the system copy carries over besides the content.
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN
                                     | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// FindFirstFileExW signals failure with INVALID_HANDLE_VALUE, not null, so that value marks an
// empty search handle.
struct SearchTraits
{
    using Value = HANDLE;
    static Value none() { return INVALID_HANDLE_VALUE; }
    static bool isValid(Value search) { return search != INVALID_HANDLE_VALUE; }
    static HostError close(Value search)
    {
        return ::FindClose(search) ? HostError{} : lastError();
    }
};
// A search handle from FindFirstFileExW.
using Search = UniqueHandle<SearchTraits>;

// A folder opens only with backup semantics; links and junctions are followed.
FileHandle openExisting(const Path &path, DWORD access)
{
    return FileHandle(::CreateFileW(wide(path), access, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The system takes `/` for `\` as well, except in paths after "\\?\", which go to the file
// system as they are.
bool literal(const Path &path)
{
    return path.startsWith(QLatin1String("\\\\?\\"));
}

bool isDelimiter(const Path &path, QChar c)
{
    return c == u'\\' || (c == u'/' && !literal(path));
}

// The last delimiter; -1 when there is none.
qsizetype lastDelimiter(const Path &path)
{
    const qsizetype backslash = path.lastIndexOf(u'\\');
    return literal(path) ? backslash : std::max(backslash, path.lastIndexOf(u'/'));
}

qsizetype nextDelimiter(const Path &path, qsizetype from)
{
    for (qsizetype i = from; i < path.size(); ++i) {
        if (isDelimiter(path, path[i]))
            return i;
    }
    return -1;
}

// The length of the root at the start of a path: "C:\", "\\?\C:\", "\\server\share\",
// "\\?\UNC\server\share\" (outside the "\\?\" forms with `/` as well); 0 when it has none.
qsizetype rootLength(const Path &path)
{
    // start skips any prefix, and network marks the server-and-share form. For example,
    // "\\srv\sh\dir" gives start 2; the server ends at 5 and the share at 8, so the root is 9
    // characters.
    qsizetype start = 0;
    bool network = false;
    if (path.startsWith(QLatin1String("\\\\?\\UNC\\"))) {
        start = 8;
        network = true;
    } else if (literal(path)) {
        start = 4;
    } else if (path.size() >= 2 && isDelimiter(path, path[0]) && isDelimiter(path, path[1])) {
        start = 2;
        network = true;
    }
    // A drive root needs a colon as the second character after the prefix. "C:\x" gives 3, "C:"
    // and "C:x" give 2, and "\\?\C:\x" gives 7; any other start has no root.
    if (!network) {
        if (path.size() < start + 2 || path[start + 1] != u':')
            return 0;
        return path.size() > start + 2 && isDelimiter(path, path[start + 2]) ? start + 3 : start + 2;
    }
    const qsizetype serverEnd = nextDelimiter(path, start);
    // A server with no share, or a share with no delimiter after it, makes the whole path the
    // root.
    if (serverEnd < 0)
        return path.size();
    const qsizetype shareEnd = nextDelimiter(path, serverEnd + 1);
    return shareEnd < 0 ? path.size() : shareEnd + 1;
}

} // namespace

FileTraits::Value FileTraits::none()
{
    return INVALID_HANDLE_VALUE;
}

bool FileTraits::isValid(Value file)
{
    // Accepts neither INVALID_HANDLE_VALUE nor null, since Windows calls use one or the other to
    // mean no handle.
    return file != INVALID_HANDLE_VALUE && file != nullptr;
}

HostError FileTraits::close(Value file)
{
    return ::CloseHandle(file) ? HostError{} : lastError();
}

const HostError kAccessDenied = HostError::fromWindows(ERROR_ACCESS_DENIED);
const HostError kSharingViolation = HostError::fromWindows(ERROR_SHARING_VIOLATION);
const HostError kCancelled = HostError::fromWindows(ERROR_CANCELLED);
const HostError kNotEnoughMemory = HostError::fromWindows(ERROR_NOT_ENOUGH_MEMORY);

Path fromHostText(const QString &hostPath)
{
    // Paths stay as UTF-16 text, so no conversion is needed.
    return hostPath;
}

Path withoutTrailingDelimiters(Path path)
{
    // Stops at the root so that "C:\" keeps its delimiter: "C:\a\\" becomes "C:\a", while "C:\"
    // stays as it is.
    const qsizetype root = rootLength(path);
    while (path.size() > root && isDelimiter(path, path.back()))
        path.chop(1);
    return path;
}

Path child(const Path &folder, const Path &name)
{
    return !folder.isEmpty() && isDelimiter(folder, folder.back()) ? folder + name
                                                                   : folder + u'\\' + name;
}

Path parent(const Path &path)
{
    // A root, or anything shorter, has no parent, and a delimiter inside the root keeps the whole
    // root. So "C:\a" gives "C:\", "C:\a\b" gives "C:\a", and "C:\" and "a" both give an empty
    // path.
    const qsizetype root = rootLength(path);
    if (path.size() <= root)
        return {};
    const qsizetype delimiter = lastDelimiter(path);
    if (delimiter < 0)
        return {};
    return delimiter < root ? path.left(root) : path.left(delimiter);
}

Path nameOf(const Path &path)
{
    return path.mid(lastDelimiter(path) + 1);
}

QString nameText(const Path &name)
{
    return name;
}

FolderProbe probeFolder(const Path &path)
{
    // Here the error codes are the system's own, the ones the folder test names.
    const DWORD attributes = ::GetFileAttributesW(wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {lastError(), false};
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {{}, false};
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return {{}, true};
    // A link or junction marked as a folder counts only when the folder behind it opens for reading.
    return {{}, openExisting(path, GENERIC_READ).valid()};
}

bool isExistingFolder(const Path &path)
{
    const DWORD attributes = ::GetFileAttributesW(wide(path));
    // GetFileAttributesW reports a link's own attributes, so a link or junction marked as a folder
    // counts even when its target is missing.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isExistingFile(const Path &path)
{
    const DWORD attributes = ::GetFileAttributesW(wide(path));
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<FileIdentity> identityOf(const Path &path)
{
    // Attribute access with every sharing mode, so a file others hold open can still be
    // identified; links are followed.
    const FileHandle file = openExisting(path, FILE_READ_ATTRIBUTES);
    if (!file.valid())
        return std::nullopt;
    return identityOfOpen(file.get());
}

std::optional<FileIdentity> identityOfOpen(NativeFile file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information))
        return std::nullopt;
    // Volume serial number plus the 64-bit file index joined from its halves; for example, high 1
    // and low 2 give 4294967298.
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t(information.nFileIndexHigh) << 32)
                            | information.nFileIndexLow};
}

Path canonical(const Path &path)
{
    const FileHandle file = openExisting(path, FILE_READ_ATTRIBUTES);
    if (!file.valid())
        return {};
    constexpr DWORD kForm = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    // The first call, with no buffer, returns the length needed including the terminator, and the
    // second returns the length written without it. A value at or above needed means the path grew
    // between the two calls, and the result is dropped.
    const DWORD needed = ::GetFinalPathNameByHandleW(file.get(), nullptr, 0, kForm);
    if (needed == 0)
        return {};
    QString result;
    result.resize(qsizetype(needed));
    const DWORD length = ::GetFinalPathNameByHandleW(
        file.get(), reinterpret_cast<wchar_t *>(result.data()), needed, kForm);
    if (length == 0 || length >= needed)
        return {};
    result.truncate(qsizetype(length));
    return result;
}

HostError listFolder(const Path &folder, FileIdentity &identity, std::vector<ListedEntry> &entries)
{
    {
        // The identity handle lives in its own scope, so it is closed before the search begins.
        const FileHandle opened = openExisting(folder, FILE_READ_ATTRIBUTES);
        if (!opened.valid())
            return lastError();
        const std::optional<FileIdentity> found = identityOfOpen(opened.get());
        if (!found)
            return lastError();
        identity = *found;
    }
    WIN32_FIND_DATAW data{};
    // Lists with the "*" pattern. FindExInfoBasic skips short names, and FIND_FIRST_EX_LARGE_FETCH
    // asks for larger batches.
    const Search search(::FindFirstFileExW(wide(child(folder, QStringLiteral("*"))),
                                           FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH));
    if (!search.valid()) {
        // The root of an empty drive lists nothing, not even "." and "..".
        const HostError error = lastError();
        return error == HostError::fromWindows(ERROR_FILE_NOT_FOUND) ? HostError{} : error;
    }
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        // Only the directory attribute is checked, so a link or junction marked as a folder is
        // listed as one without testing its target.
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (::FindNextFileW(search.get(), &data));
    const HostError error = lastError();
    // FindNextFileW fails with ERROR_NO_MORE_FILES at the normal end, which counts as success.
    return error == HostError::fromWindows(ERROR_NO_MORE_FILES) ? HostError{} : error;
}

HostError openForReading(const Path &path, FileHandle &file)
{
    // Others may read or delete the file meanwhile but not write it, and the open fails if someone
    // already holds it for writing. The sequential-scan flag suits reading from front to back.
    return opened(FileHandle(::CreateFileW(wide(path), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)),
                  file);
}

HostError describe(NativeFile file, OpenFileInfo &info)
{
    // Reset first, so a pipe or device comes back with the defaults and no error.
    info = OpenFileInfo();
    if (::GetFileType(file) != FILE_TYPE_DISK)
        return {}; // a pipe or a device
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information))
        return lastError();
    info.regularFile = !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    info.size = qint64((std::uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
    // The last write time in FILETIME's 100-nanosecond units, joined from its two halves.
    info.changed = std::int64_t((std::uint64_t(information.ftLastWriteTime.dwHighDateTime) << 32)
                                | information.ftLastWriteTime.dwLowDateTime);
    return {};
}

HostError readSome(NativeFile file, char *buffer, qint64 size, qint64 &got)
{
    DWORD n = 0;
    // A single read, capped at 1 GiB so the count fits a DWORD; got may be less than size and is 0
    // at the end.
    if (!::ReadFile(file, buffer, DWORD(std::min(size, kLargestTransfer)), &n, nullptr))
        return lastError();
    got = qint64(n);
    return {};
}

HostError writeAll(NativeFile file, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        DWORD written = 0;
        // For example, 3 GiB goes out in three writes, and a short write moves the view only by
        // what was written.
        const DWORD chunk = DWORD(std::min<qint64>(bytes.size(), kLargestTransfer));
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr))
            return lastError();
        bytes = bytes.sliced(qsizetype(written));
    }
    return {};
}

HostError flushToDisk(NativeFile file)
{
    return ::FlushFileBuffers(file) ? HostError{} : lastError();
}

HostError rewind(NativeFile file)
{
    LARGE_INTEGER start{};
    return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ? HostError{} : lastError();
}

HostError seek(NativeFile file, qint64 offset)
{
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ? HostError{} : lastError();
}

HostError position(NativeFile file, qint64 &offset)
{
    // Moving by zero from the current position reports that position.
    LARGE_INTEGER none{};
    LARGE_INTEGER at{};
    if (!::SetFilePointerEx(file, none, &at, FILE_CURRENT))
        return lastError();
    offset = qint64(at.QuadPart);
    return {};
}

HostError setLength(NativeFile file, qint64 length)
{
    LARGE_INTEGER end{};
    end.QuadPart = length;
    // The end is set by first moving the file pointer there, so the pointer is left at length
    // afterwards.
    if (!::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file))
        return lastError();
    return {};
}

HostError copyLastWriteTime(NativeFile source, NativeFile target)
{
    FILETIME lastWrite{};
    if (!::GetFileTime(source, nullptr, nullptr, &lastWrite))
        return lastError();
    // Null creation and access times leave those two unchanged.
    return ::SetFileTime(target, nullptr, nullptr, &lastWrite) ? HostError{} : lastError();
}

KernelCopy copyInKernel(NativeFile, NativeFile, const BetweenParts &)
{
    return {KernelCopy::Outcome::NotOffered, {}};
}

HostError readCarriedAttributes(NativeFile file, CarriedAttributes &carried)
{
    // The system copy refuses anything but a file on a disk; a pipe or a device would block or
    // never end.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        // For a pipe or device only regularFile is set; the other fields keep what they held.
        carried.regularFile = false;
        return {};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information))
        return lastError();
    carried.folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    carried.regularFile = !carried.folder;
    carried.size = qint64((std::uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
    carried.attributes = information.dwFileAttributes & kCarriedAttributes;
    carried.lastWriteTime = std::int64_t((std::uint64_t(information.ftLastWriteTime.dwHighDateTime)
                                          << 32)
                                         | information.ftLastWriteTime.dwLowDateTime);
    return {};
}

HostError applyCarriedAttributes(NativeFile file, const CarriedAttributes &carried)
{
    FILE_BASIC_INFO basic{};
    // The other times stay zero, which leaves them unchanged.
    basic.LastWriteTime.QuadPart = LONGLONG(carried.lastWriteTime);
    // 0 would leave the attributes unchanged.
    basic.FileAttributes = carried.attributes != 0 ? carried.attributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) ? HostError{}
                                                                                   : lastError();
}

HostError deleteFile(const Path &path)
{
    // DeleteFileW fails with access denied on a read-only file.
    return ::DeleteFileW(wide(path)) ? HostError{} : lastError();
}

void lowerThisThreadsPriority()
{
    // Background mode lowers the thread's I/O and memory priority; its CPU priority is set
    // below the window's thread explicitly, which background mode does not promise.
    ::SetThreadPriority(::GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

} // namespace hostfiles
