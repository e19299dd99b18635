#include "HostFiles.h"
#include "HostFiles_win.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>

// Windows calls take paths, so a folder is held by a handle that refuses renaming and deletion
// (no FILE_SHARE_DELETE) while names in it are created, replaced and removed by path. A link or
// junction (a name-surrogate reparse point) is looked at on its own handle, opened without
// following it, and followed only under the link rule, by owner SID.
namespace hostfiles {

namespace {

constexpr int kMostLinks = 40;

// Others may read and write beside a held folder, but neither rename nor delete it.
constexpr DWORD kShareButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

struct LocalMemoryTraits
{
    using Value = PSECURITY_DESCRIPTOR;
    static Value none() { return nullptr; }
    static bool isValid(Value memory) { return memory != nullptr; }
    static HostError close(Value memory)
    {
        return ::LocalFree(memory) == nullptr ? HostError{} : lastError();
    }
};
using SecurityDescriptor = UniqueHandle<LocalMemoryTraits>;

// The owner of an open file or folder; its SID lives in `descriptor`.
PSID ownerOf(HANDLE handle, SecurityDescriptor &descriptor)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR found = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &found)
        != ERROR_SUCCESS)
        return nullptr;
    descriptor.reset(found);
    return owner;
}

// The runner, the Administrators and SYSTEM: their links widen nobody's reach.
bool isPrivileged(PSID owner)
{
    if (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(owner, WinLocalSystemSid))
        return true;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    const FileHandle held(token);
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    auto buffer = std::make_unique<char[]>(needed);
    if (!::GetTokenInformation(token, TokenUser, buffer.get(), needed, &needed))
        return false;
    return ::EqualSid(owner, reinterpret_cast<TOKEN_USER *>(buffer.get())->User.Sid);
}

// Opens what a path leads to, links followed.
FileHandle openBehind(const Path &path)
{
    return FileHandle(::CreateFileW(wide(path), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareButDelete,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool isFolder(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)
           && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the link held may be followed to what `behind` holds.
bool mayFollow(HANDLE link, HANDLE behind, Links links)
{
    if (links == Links::Follow)
        return true;
    SecurityDescriptor linkDescriptor;
    const PSID linkOwner = ownerOf(link, linkDescriptor);
    if (!linkOwner)
        return false;
    if (isPrivileged(linkOwner))
        return true;
    SecurityDescriptor behindDescriptor;
    const PSID behindOwner = ownerOf(behind, behindDescriptor);
    return behindOwner && ::EqualSid(linkOwner, behindOwner);
}

// The final path of an open file or folder.
Path finalPath(HANDLE handle)
{
    constexpr DWORD kForm = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD needed = ::GetFinalPathNameByHandleW(handle, nullptr, 0, kForm);
    if (needed == 0)
        return {};
    QString result;
    result.resize(qsizetype(needed));
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle, reinterpret_cast<wchar_t *>(result.data()), needed, kForm);
    if (length == 0 || length >= needed)
        return {};
    result.truncate(qsizetype(length));
    return result;
}

// Enters path under the rule, making it when asked and missing; the held handle in `folder`.
HostError enter(const Path &path, Links links, bool create, HANDLE above, FileHandle &folder)
{
    FileHandle itself = openItself(path);
    if (!itself.valid()) {
        const HostError error = lastError();
        if (!create || (error.code != ERROR_FILE_NOT_FOUND && error.code != ERROR_PATH_NOT_FOUND))
            return error;
        if (!::CreateDirectoryW(wide(path), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return lastError();
        itself = openItself(path);
        if (!itself.valid())
            return lastError();
        if (links == Links::UnderRule && above != INVALID_HANDLE_VALUE) {
            FileHandle writable(::CreateFileW(wide(path), WRITE_OWNER | READ_CONTROL, kShareButDelete,
                                              nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                              nullptr));
            if (writable.valid()) {
                if (const HostError error = giveOwner(writable.get(), above))
                    return error;
            }
        }
    }
    if (isLink(itself.get())) {
        FileHandle behind = openBehind(path);
        if (!behind.valid())
            return links == Links::Follow ? lastError() : kAccessDenied;
        if (!mayFollow(itself.get(), behind.get(), links))
            return kAccessDenied;
        itself = std::move(behind);
    }
    if (!isFolder(itself.get()))
        return HostError::fromWindows(create ? ERROR_ALREADY_EXISTS : ERROR_DIRECTORY);
    folder = std::move(itself);
    return {};
}

// The next delimiter from `from` on: `\`, or `/` as well outside "\\?\" paths, which the system
// takes as they are; -1 when there is none.
qsizetype nextDelimiter(const Path &path, qsizetype from)
{
    const qsizetype backslash = path.indexOf(u'\\', from);
    if (path.startsWith(QLatin1String("\\\\?\\")))
        return backslash;
    const qsizetype slash = path.indexOf(u'/', from);
    return backslash < 0 ? slash : slash < 0 ? backslash : std::min(backslash, slash);
}

qsizetype rootEnd(const Path &path)
{
    if (path.startsWith(QLatin1String("\\\\?\\")))
        return path.size() > 7 ? 7 : path.size();
    return path.size() > 3 && path[1] == u':' ? 3 : 0;
}

FolderRef heldFolder(FileHandle handle, Path path)
{
    auto held = std::make_shared<HeldFolder>();
    held->handle = std::move(handle);
    held->path = std::move(path);
    return held;
}

} // namespace

// Opens a path for looking at it: a link or junction itself, not what it leads to.
FileHandle openItself(const Path &path)
{
    return FileHandle(::CreateFileW(
        wide(path), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareButDelete, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool isLink(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return false;
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && IsReparseTagNameSurrogate(tag.ReparseTag);
}

// Gives a file or folder just made the owner of the folder it was made in, where this process
// may (an administrator may give it anyone).
HostError giveOwner(HANDLE made, HANDLE folder)
{
    SecurityDescriptor descriptor;
    const PSID owner = ownerOf(folder, descriptor);
    if (!owner)
        return lastError();
    const DWORD error = ::SetSecurityInfo(made, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner,
                                          nullptr, nullptr, nullptr);
    if (error == ERROR_INVALID_OWNER || error == ERROR_PRIVILEGE_NOT_HELD
        || error == ERROR_ACCESS_DENIED)
        return {};
    return HostError::fromWindows(int(error));
}

HostError openFolder(const Path &path, Links links, bool create, FolderRef &folder)
{
    const Path bare = withoutTrailingDelimiters(path);
    // Every folder on the way is held while the next is entered, so that none is swapped.
    std::vector<FileHandle> way;
    qsizetype end = rootEnd(bare);
    FileHandle current;
    for (;;) {
        const qsizetype next = nextDelimiter(bare, end);
        const Path prefix = next < 0 ? bare : bare.left(next);
        if (prefix.size() > rootEnd(bare) || next < 0) {
            const HANDLE above = way.empty() ? INVALID_HANDLE_VALUE : way.back().get();
            if (const HostError error = enter(prefix, links, create, above, current))
                return error;
            way.push_back(std::move(current));
        }
        if (next < 0)
            break;
        end = next + 1;
    }
    folder = heldFolder(std::move(way.back()), bare);
    return {};
}

HostError openChildFolder(const FolderRef &parent, const Path &name, Links links, bool create,
                          FolderRef &folder)
{
    const Path path = child(parent->path, name);
    FileHandle held;
    if (const HostError error = enter(path, links, create, parent->handle.get(), held))
        return error;
    folder = heldFolder(std::move(held), path);
    return {};
}

HostError resolvePlace(const FolderRef &folder, const Path &name, Links links, Place &place)
{
    Place current{folder, name};
    for (int hops = 0;; ++hops) {
        const Path path = child(current.folder->path, current.name);
        const FileHandle itself = openItself(path);
        if (!itself.valid() || !isLink(itself.get())) {
            place = std::move(current);
            return {};
        }
        if (hops == kMostLinks)
            return HostError::fromWindows(ERROR_CANT_RESOLVE_FILENAME);
        const FileHandle behind = openBehind(path);
        if (!behind.valid())
            return links == Links::Follow ? lastError() : kAccessDenied;
        if (!mayFollow(itself.get(), behind.get(), links))
            return kAccessDenied;
        const Path target = finalPath(behind.get());
        FolderRef above;
        if (const HostError error = openFolder(parent(target), Links::Follow, false, above))
            return error;
        current = Place{above, nameOf(target)};
    }
}

HostError placeOfPath(const Path &path, Place &place)
{
    const Path bare = withoutTrailingDelimiters(path);
    const Path name = nameOf(bare);
    if (name.isEmpty())
        return HostError::fromWindows(ERROR_DIRECTORY);
    const Path above = parent(bare);
    FolderRef folder;
    if (const HostError error = openFolder(above.isEmpty() ? Path(QStringLiteral(".")) : above,
                                     Links::Follow, false, folder))
        return error;
    return resolvePlace(folder, name, Links::Follow, place);
}

bool survivesAsText(const Path &name)
{
    return name.isValidUtf16();
}

QString escapedName(const Path &name)
{
    QString text;
    for (const QChar c : name) {
        if (c.isSurrogate())
            text += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper();
        else
            text += c;
    }
    return text;
}

HostError openForReadingBelow(const FolderRef &folder, const Path &relativePath, FileHandle &file)
{
    Path inner = relativePath;
    inner.replace(u'/', u'\\');
    const Path path = child(folder->path, inner);
    return openForReading(path, file);
}

HostError createNewFile(const Place &place, unsigned, FileHandle &file)
{
    return opened(
        FileHandle(::CreateFileW(wide(child(place.folder->path, place.name)),
                                 GENERIC_READ | GENERIC_WRITE | WRITE_OWNER | READ_CONTROL, 0,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)),
        file);
}

HostError createUnnamedFile(const FolderRef &, unsigned, FileHandle &)
{
    // A new file is made with its name, denying others every access.
    return HostError::fromWindows(ERROR_NOT_SUPPORTED);
}

HostError nameUnnamedFile(NativeFile, const Place &)
{
    return HostError::fromWindows(ERROR_NOT_SUPPORTED);
}

HostError openForOverwriting(const Place &place, FileHandle &file)
{
    if (const HostError error = opened(
            FileHandle(::CreateFileW(
                wide(child(place.folder->path, place.name)), GENERIC_WRITE, 0, nullptr,
                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)),
            file))
        return error;
    if (isLink(file.get()))
        return kAccessDenied;
    return {};
}

void removeFile(const Place &place)
{
    const Path path = child(place.folder->path, place.name);
    // A read-only file refuses deletion.
    ::SetFileAttributesW(wide(path), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(wide(path));
}

bool matchesSizeAndTime(const Place &place, const CarriedAttributes &source)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wide(child(place.folder->path, place.name)), GetFileExInfoStandard,
                                &data)
        || (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    const qint64 size = (qint64(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const std::int64_t written = (std::int64_t(data.ftLastWriteTime.dwHighDateTime) << 32)
                                 | data.ftLastWriteTime.dwLowDateTime;
    return size == source.size && written == source.lastWriteTime;
}

HostError listHeldFolder(const HeldFolder &folder, std::vector<ListedEntry> &entries)
{
    FileIdentity identity;
    return listFolder(folder.path, identity, entries);
}

} // namespace hostfiles
