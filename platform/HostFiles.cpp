#include "HostFiles.h"

#include "HostFileSystem.h"
#include "WinError.h"

#ifdef Q_OS_WIN
#include "WindowsApi.h"
#else
#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#endif

namespace hostfiles {

#ifdef Q_OS_WIN

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Owns a search handle from FindFirstFileExW.
class FindHandle
{
public:
    explicit FindHandle(HANDLE handle) : m_handle(handle) {}
    ~FindHandle()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            ::FindClose(m_handle);
    }
    FindHandle(const FindHandle &) = delete;
    FindHandle &operator=(const FindHandle &) = delete;

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

int lastError()
{
    return int(::GetLastError());
}

// A folder opens only with backup semantics; links and junctions are followed.
HANDLE openExisting(const Path &path, DWORD access)
{
    return ::CreateFileW(wide(path), access, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The length of the root at the start of a path: "C:\", "\\?\C:\", "\\server\share\",
// "\\?\UNC\server\share\"; 0 when it has none.
qsizetype rootLength(const Path &path)
{
    qsizetype start = 0;
    bool network = false;
    if (path.startsWith(QLatin1String("\\\\?\\UNC\\"))) {
        start = 8;
        network = true;
    } else if (path.startsWith(QLatin1String("\\\\?\\"))) {
        start = 4;
    } else if (path.startsWith(QLatin1String("\\\\"))) {
        start = 2;
        network = true;
    }
    if (!network) {
        if (path.size() < start + 2 || path[start + 1] != u':')
            return 0;
        return path.size() > start + 2 && path[start + 2] == u'\\' ? start + 3 : start + 2;
    }
    const qsizetype serverEnd = path.indexOf(u'\\', start);
    if (serverEnd < 0)
        return path.size();
    const qsizetype shareEnd = path.indexOf(u'\\', serverEnd + 1);
    return shareEnd < 0 ? path.size() : shareEnd + 1;
}

} // namespace

const wchar_t *wide(const Path &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

OwnedHandle::OwnedHandle(void *handle) : m_handle(handle) {}

OwnedHandle::~OwnedHandle()
{
    if (valid())
        ::CloseHandle(m_handle);
}

bool OwnedHandle::valid() const
{
    return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr;
}

std::optional<FileIdentity> identityOfOpen(NativeFile file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information))
        return std::nullopt;
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t(information.nFileIndexHigh) << 32)
                            | information.nFileIndexLow};
}

int windowsCode(int hostError)
{
    return hostError;
}

Path fromWindowsPath(const QString &windowsPath)
{
    return hostfs::toHost(windowsPath);
}

Path withoutTrailingDelimiters(Path path)
{
    const qsizetype root = rootLength(path);
    while (path.size() > root && path.endsWith(u'\\'))
        path.chop(1);
    return path;
}

Path child(const Path &folder, const Path &name)
{
    return folder.endsWith(u'\\') ? folder + name : folder + u'\\' + name;
}

Path parent(const Path &path)
{
    const qsizetype root = rootLength(path);
    if (path.size() <= root)
        return {};
    const qsizetype delimiter = path.lastIndexOf(u'\\');
    if (delimiter < 0)
        return {};
    return delimiter < root ? path.left(root) : path.left(delimiter);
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
        return {0, false};
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return {0, true};
    // A link or junction marked as a folder counts only when the folder behind it opens for reading.
    const OwnedHandle target(openExisting(path, GENERIC_READ));
    return {0, target.valid()};
}

bool isExistingFolder(const Path &path)
{
    const DWORD attributes = ::GetFileAttributesW(wide(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isExistingFile(const Path &path)
{
    const DWORD attributes = ::GetFileAttributesW(wide(path));
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<FileIdentity> identityOf(const Path &path)
{
    const OwnedHandle file(openExisting(path, FILE_READ_ATTRIBUTES));
    if (!file.valid())
        return std::nullopt;
    return identityOfOpen(file.get());
}

Path canonical(const Path &path)
{
    const OwnedHandle file(openExisting(path, FILE_READ_ATTRIBUTES));
    if (!file.valid())
        return {};
    constexpr DWORD kForm = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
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

int listFolder(const Path &folder, FileIdentity &identity, std::vector<ListedEntry> &entries)
{
    {
        const OwnedHandle opened(openExisting(folder, FILE_READ_ATTRIBUTES));
        if (!opened.valid())
            return lastError();
        const std::optional<FileIdentity> found = identityOfOpen(opened.get());
        if (!found)
            return lastError();
        identity = *found;
    }
    WIN32_FIND_DATAW data{};
    const FindHandle search(::FindFirstFileExW(wide(child(folder, QStringLiteral("*"))),
                                               FindExInfoBasic, &data, FindExSearchNameMatch,
                                               nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!search.valid()) {
        // The root of an empty drive lists nothing, not even "." and "..".
        const int error = lastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (::FindNextFileW(search.get(), &data));
    const int error = lastError();
    return error == ERROR_NO_MORE_FILES ? 0 : error;
}

int makeFolder(const Path &folder)
{
    if (::CreateDirectoryW(wide(folder), nullptr))
        return 0;
    const int error = lastError();
    if (error == ERROR_ALREADY_EXISTS && isExistingFolder(folder))
        return 0;
    return error;
}

#else

namespace {

struct DirCloser
{
    void operator()(DIR *folder) const { ::closedir(folder); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool canOpenFolder(const Path &path)
{
    return DirHandle(::opendir(path.constData())) != nullptr;
}

bool isFolderEntry(const Path &path, unsigned char type)
{
    if (type == DT_DIR)
        return true;
    if (type != DT_LNK && type != DT_UNKNOWN)
        return false;
    return isExistingFolder(path);
}

} // namespace

int windowsCode(int hostError)
{
    return winerror::fromErrno(hostError);
}

Path fromWindowsPath(const QString &windowsPath)
{
    return QFile::encodeName(hostfs::toHost(windowsPath));
}

Path withoutTrailingDelimiters(Path path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

Path child(const Path &folder, const Path &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

Path parent(const Path &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || path == "/")
        return {};
    return path.left(slash == 0 ? 1 : slash);
}

QString nameText(const Path &name)
{
    return QFile::decodeName(name);
}

FolderProbe probeFolder(const Path &path)
{
    // lstat, so that a link is seen as a link; the path carries no final "/", which would make
    // lstat follow it.
    struct stat attributes{};
    if (::lstat(path.constData(), &attributes) != 0)
        return {errno, false};
    if (S_ISDIR(attributes.st_mode))
        return {0, true};
    if (!S_ISLNK(attributes.st_mode))
        return {0, false};
    // A link counts as a folder only when the folder behind it can be opened for reading.
    return {0, isExistingFolder(path) && canOpenFolder(path)};
}

bool isExistingFolder(const Path &path)
{
    struct stat attributes{};
    return ::stat(path.constData(), &attributes) == 0 && S_ISDIR(attributes.st_mode);
}

bool isExistingFile(const Path &path)
{
    struct stat attributes{};
    return ::stat(path.constData(), &attributes) == 0 && !S_ISDIR(attributes.st_mode);
}

std::optional<FileIdentity> identityOf(const Path &path)
{
    struct stat attributes{};
    if (::stat(path.constData(), &attributes) != 0)
        return std::nullopt;
    return FileIdentity{attributes.st_dev, attributes.st_ino};
}

Path canonical(const Path &path)
{
    const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.constData(), nullptr),
                                                            &::free);
    return resolved ? Path(resolved.get()) : Path();
}

int listFolder(const Path &folder, FileIdentity &identity, std::vector<ListedEntry> &entries)
{
    const DirHandle listing(::opendir(folder.constData()));
    if (!listing)
        return errno;
    struct stat attributes{};
    if (::fstat(::dirfd(listing.get()), &attributes) != 0)
        return errno;
    identity = {attributes.st_dev, attributes.st_ino};
    errno = 0;
    while (const dirent *entry = ::readdir(listing.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            entries.push_back({name, isFolderEntry(child(folder, name), entry->d_type)});
        errno = 0;
    }
    return errno;
}

int makeFolder(const Path &folder)
{
    if (::mkdir(folder.constData(), 0777) == 0)
        return 0;
    const int error = errno;
    if (error == EEXIST && isExistingFolder(folder))
        return 0;
    return error;
}

#endif

QString message(int hostError)
{
    return winerror::message(windowsCode(hostError));
}

} // namespace hostfiles
