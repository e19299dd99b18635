#include "HostFiles.h"
#include "HostFiles_posix.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>

// Folders are walked one name at a time through descriptors (openat and friends), so that a link
// is seen where it stands and a folder swapped for a link after a look is never entered: every
// create, rename and removal then goes through the folder held.
namespace hostfiles {

namespace {

// As many links as Linux follows in one path.
constexpr int kMostLinks = 40;

// Looks taken again when a name changed between its look and its opening.
constexpr int kMostRetries = 16;

bool isPrivileged(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

std::deque<Path> componentsOf(const Path &path)
{
    std::deque<Path> names;
    for (const QByteArray &name : path.split('/')) {
        if (!name.isEmpty() && name != ".")
            names.push_back(name);
    }
    return names;
}

// Where a walk starts: the root for an absolute path, else a second handle of `from` (or of the
// working folder).
HostError startOf(const Path &path, int from, FileHandle &start)
{
    if (path.startsWith('/'))
        return opened(FileHandle(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), start);
    return opened(FileHandle(::openat(from, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)), start);
}

struct Walk
{
    Links links;
    int hops = 0;
};

HostError walkFolders(FileHandle start, std::deque<Path> names, Walk &walk, bool create,
                      FileHandle &folder, struct stat &attributes);

// A folder made under the link rule takes the owner and group of the folder it is made in.
HostError giveOwnerOf(int parent, int made)
{
    if (::geteuid() != 0)
        return {};
    struct stat above{};
    if (::fstat(parent, &above) != 0)
        return lastError();
    return ::fchownat(made, "", above.st_uid, above.st_gid, AT_EMPTY_PATH) == 0 ? HostError{}
                                                                                : lastError();
}

// Follows the folder link `name` in `folder`, owned by linkOwner.
HostError followFolderLink(int folder, const Path &name, uid_t linkOwner, Walk &walk, bool create,
                           FileHandle &out, struct stat &attributes)
{
    if (++walk.hops > kMostLinks)
        return HostError::fromErrno(ELOOP);
    const Path target = readLinkAt(folder, name);
    if (target.isEmpty())
        return HostError::fromErrno(errno ? errno : ENOENT);
    FileHandle start;
    if (const HostError error = startOf(target, folder, start))
        return error;
    std::deque<Path> names = componentsOf(target);
    const bool bound = walk.links == Links::UnderRule && !isPrivileged(linkOwner);
    if (!bound)
        return walkFolders(std::move(start), std::move(names), walk, create, out, attributes);

    // A link of someone else's leads only to what its owner owns; nothing is made on the way,
    // and the last folder only in a folder of its owner's.
    if (names.empty()) {
        if (const HostError error = walkFolders(std::move(start), {}, walk, false, out, attributes))
            return error;
        return attributes.st_uid == linkOwner ? HostError{} : HostError::fromErrno(EACCES);
    }
    const Path last = names.back();
    names.pop_back();
    FileHandle above;
    struct stat aboveAttributes{};
    if (const HostError error = walkFolders(std::move(start), std::move(names), walk, false, above,
                                      aboveAttributes))
        return error;
    struct stat lastAttributes{};
    const bool missing = ::fstatat(above.get(), last.constData(), &lastAttributes,
                                   AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    if (missing && aboveAttributes.st_uid != linkOwner)
        return HostError::fromErrno(EACCES);
    if (const HostError error = walkFolders(std::move(above), {last}, walk, create && missing, out,
                                      attributes))
        return error;
    return attributes.st_uid == linkOwner ? HostError{} : HostError::fromErrno(EACCES);
}

// Enters the folder `name` of `folder`, making it when asked and missing.
HostError stepInto(int folder, const Path &name, Walk &walk, bool create, FileHandle &out,
                   struct stat &attributes)
{
    bool made = false;
    for (int attempt = 0; attempt < kMostRetries; ++attempt) {
        if (::fstatat(folder, name.constData(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !create)
                return lastError();
            if (::mkdirat(folder, name.constData(), 0777) != 0 && errno != EEXIST)
                return lastError();
            made = true;
            continue;
        }
        if (S_ISLNK(attributes.st_mode))
            return followFolderLink(folder, name, attributes.st_uid, walk, create, out, attributes);
        if (!S_ISDIR(attributes.st_mode))
            // A file stands where the folder belongs.
            return HostError::fromErrno(create ? EEXIST : ENOTDIR);
        FileHandle opened(::openat(folder, name.constData(),
                                   O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened.valid()) {
            // Swapped for a link or a file since the look: look again.
            if (errno == ENOTDIR || errno == ELOOP || errno == ENOENT)
                continue;
            return lastError();
        }
        const int fd = opened.get();
        struct stat held{};
        if (::fstat(fd, &held) != 0)
            return lastError();
        if (held.st_dev != attributes.st_dev || held.st_ino != attributes.st_ino)
            continue;
        attributes = held;
        if (made && walk.links == Links::UnderRule) {
            if (const HostError error = giveOwnerOf(folder, fd))
                return error;
            ::fstat(fd, &attributes);
        }
        out = std::move(opened);
        return {};
    }
    return HostError::fromErrno(EAGAIN);
}

HostError walkFolders(FileHandle start, std::deque<Path> names, Walk &walk, bool create,
                      FileHandle &folder, struct stat &attributes)
{
    FileHandle current = std::move(start);
    if (names.empty() && ::fstat(current.get(), &attributes) != 0)
        return lastError();
    while (!names.empty()) {
        FileHandle next;
        if (const HostError error = stepInto(current.get(), names.front(), walk, create, next,
                                       attributes))
            return error;
        names.pop_front();
        current = std::move(next);
    }
    folder = std::move(current);
    return {};
}

FolderRef heldFolder(FileHandle handle, Path path, const struct stat &attributes)
{
    auto held = std::make_shared<HeldFolder>();
    held->handle = std::move(handle);
    held->path = std::move(path);
    held->owner = attributes.st_uid;
    held->group = attributes.st_gid;
    return held;
}

HostError openAt(const Place &place, int flags, unsigned mode, FileHandle &file)
{
    return opened(FileHandle(::openat(place.folder->handle.get(), place.name.constData(),
                                      flags | O_CLOEXEC, mode_t(mode))),
                  file);
}

} // namespace

namespace {

// Opens the folder that path names from `from` (or from the root), held as heldPath.
HostError openFrom(int from, const Path &path, Links links, bool create, Path heldPath,
                   FolderRef &folder)
{
    FileHandle start;
    if (const HostError error = startOf(path, from, start))
        return error;
    Walk walk{links};
    FileHandle handle;
    struct stat attributes{};
    if (const HostError error =
            walkFolders(std::move(start), componentsOf(path), walk, create, handle, attributes))
        return error;
    folder = heldFolder(std::move(handle), std::move(heldPath), attributes);
    return {};
}

} // namespace

HostError openFolder(const Path &path, Links links, bool create, FolderRef &folder)
{
    return openFrom(AT_FDCWD, path, links, create, path, folder);
}

HostError openChildFolder(const FolderRef &parent, const Path &name, Links links, bool create,
                          FolderRef &folder)
{
    return openFrom(parent->handle.get(), name, links, create, child(parent->path, name), folder);
}

HostError resolveLooking(const FolderRef &folder, const Path &name, Links links, Place &place,
                         std::optional<struct stat> &seen)
{
    Place current{folder, name};
    // The owners of someone else's links on the way: what the chain ends at must be theirs.
    std::vector<uid_t> boundTo;
    Walk walk{links};
    for (;;) {
        const int at = current.folder->handle.get();
        struct stat attributes{};
        const bool there = ::fstatat(at, current.name.constData(), &attributes,
                                     AT_SYMLINK_NOFOLLOW) == 0;
        if (!there && errno != ENOENT)
            return lastError();
        if (!there || !S_ISLNK(attributes.st_mode)) {
            // A dangling link's file would be made in this folder, and belong to its owner.
            const uid_t owner = there ? attributes.st_uid : uid_t(current.folder->owner);
            for (const uid_t linkOwner : boundTo) {
                if (owner != linkOwner)
                    return HostError::fromErrno(EACCES);
            }
            place = std::move(current);
            seen = there ? std::optional(attributes) : std::nullopt;
            return {};
        }
        if (++walk.hops > kMostLinks)
            return HostError::fromErrno(ELOOP);
        if (links == Links::UnderRule && !isPrivileged(attributes.st_uid))
            boundTo.push_back(attributes.st_uid);
        const Path target = readLinkAt(at, current.name);
        if (target.isEmpty())
            return HostError::fromErrno(errno ? errno : ENOENT);
        std::deque<Path> names = componentsOf(target);
        // A link to a folder (or to the root) is no file to replace.
        if (names.empty() || target.endsWith('/') || names.back() == "..")
            return HostError::fromErrno(EACCES);
        const Path last = names.back();
        names.pop_back();
        FileHandle start;
        if (const HostError error = startOf(target, at, start))
            return error;
        FileHandle handle;
        struct stat folderAttributes{};
        if (const HostError error = walkFolders(std::move(start), std::move(names), walk, false,
                                                handle, folderAttributes))
            return error;
        const Path folderPath = target.startsWith('/') ? parent(target)
                                : parent(target).isEmpty()
                                    ? current.folder->path
                                    : child(current.folder->path, parent(target));
        current = Place{heldFolder(std::move(handle), folderPath, folderAttributes), last};
    }
}

HostError resolvePlace(const FolderRef &folder, const Path &name, Links links, Place &place)
{
    std::optional<struct stat> seen;
    return resolveLooking(folder, name, links, place, seen);
}

HostError placeOfPath(const Path &path, Place &place)
{
    const Path bare = withoutTrailingDelimiters(path);
    const qsizetype slash = bare.lastIndexOf('/');
    const Path name = slash < 0 ? bare : bare.mid(slash + 1);
    if (name.isEmpty())
        return HostError::fromErrno(EISDIR);
    FolderRef folder;
    const Path above = slash < 0 ? Path(".") : slash == 0 ? Path("/") : bare.left(slash);
    if (const HostError error = openFolder(above, Links::Follow, false, folder))
        return error;
    return resolvePlace(folder, name, Links::Follow, place);
}

bool survivesAsText(const Path &name)
{
    return QFile::encodeName(QFile::decodeName(name)) == name;
}

QString escapedName(const Path &name)
{
    QString text;
    for (qsizetype i = 0; i < name.size();) {
        // The longest run that is text on its own stays as it is.
        qsizetype end = name.size();
        while (end > i && !survivesAsText(name.mid(i, end - i)))
            --end;
        if (end > i) {
            text += QFile::decodeName(name.mid(i, end - i));
            i = end;
        } else {
            text += QStringLiteral("\\x")
                    + QString::number(uchar(name[i]), 16).toUpper().rightJustified(2, u'0');
            ++i;
        }
    }
    return text;
}

HostError openForReadingBelow(const FolderRef &folder, const Path &relativePath, FileHandle &file)
{
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (relativePath.size() < PATH_MAX)
        return openAt({folder, relativePath}, flags, 0, file);
    // Longer than the host takes in one path: folder by folder.
    std::deque<Path> names = componentsOf(relativePath);
    const Path last = names.back();
    names.pop_back();
    FileHandle start;
    if (const HostError error = startOf(relativePath, folder->handle.get(), start))
        return error;
    Walk walk{Links::Follow};
    FileHandle above;
    struct stat attributes{};
    if (const HostError error = walkFolders(std::move(start), std::move(names), walk, false, above,
                                      attributes))
        return error;
    return opened(FileHandle(::openat(above.get(), last.constData(), flags)), file);
}

HostError createNewFile(const Place &place, unsigned mode, FileHandle &file)
{
    return openAt(place, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode, file);
}

HostError createUnnamedFile(const FolderRef &folder, unsigned mode, FileHandle &file)
{
#ifdef O_TMPFILE
    const HostError error =
        opened(FileHandle(::openat(folder->handle.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                                   mode_t(mode))),
               file);
    // EISDIR: a kernel without O_TMPFILE.
    return error == HostError::fromErrno(EISDIR) ? HostError::fromErrno(EOPNOTSUPP) : error;
#else
    Q_UNUSED(folder);
    Q_UNUSED(mode);
    Q_UNUSED(file);
    return HostError::fromErrno(EOPNOTSUPP);
#endif
}

HostError nameUnnamedFile(NativeFile file, const Place &place)
{
    // The descriptor itself where the kernel lets this process link it (root; any user since
    // Linux 6.10), else through /proc, which lets any user link a file it holds. The way that
    // worked is taken first from then on.
    static std::atomic<bool> throughProc{false};
    const int at = place.folder->handle.get();
    const auto byDescriptor = [&] {
        return ::linkat(file, "", at, place.name.constData(), AT_EMPTY_PATH) == 0 ? HostError{}
                                                                                  : lastError();
    };
    const auto byProc = [&] {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(file);
        return ::linkat(AT_FDCWD, self.constData(), at, place.name.constData(), AT_SYMLINK_FOLLOW)
                       == 0
                   ? HostError{}
                   : lastError();
    };
    const bool procFirst = throughProc.load(std::memory_order_relaxed);
    const HostError error = procFirst ? byProc() : byDescriptor();
    const HostError missing = HostError::fromErrno(ENOENT);
    if (error != missing)
        return error;
    // ENOENT: not permitted that way (or no /proc); the other way, when it does better.
    const HostError other = procFirst ? byDescriptor() : byProc();
    if (other != missing)
        throughProc.store(!procFirst, std::memory_order_relaxed);
    return other;
}

HostError openForOverwriting(const Place &place, FileHandle &file)
{
    // Non-blocking, so that a FIFO put in the file's place does not wait for a reader.
    if (const HostError error = openAt(place, O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0, file))
        return error;
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return lastError();
    return {};
}

void removeFile(const Place &place)
{
    ::unlinkat(place.folder->handle.get(), place.name.constData(), 0);
}

bool matchesSizeAndTime(const Place &place, const CarriedAttributes &source)
{
    struct stat attributes{};
    return ::fstatat(place.folder->handle.get(), place.name.constData(), &attributes,
                     AT_SYMLINK_NOFOLLOW) == 0
           && S_ISREG(attributes.st_mode) && qint64(attributes.st_size) == source.size
           && attributes.st_mtim.tv_sec == source.lastWriteSeconds
           && attributes.st_mtim.tv_nsec == source.lastWriteNanoseconds;
}

HostError listHeldFolder(const HeldFolder &folder, std::vector<ListedEntry> &entries)
{
    FileHandle opened(::openat(folder.handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid())
        return lastError();
    const FolderListing listing(::fdopendir(opened.get()));
    if (!listing.valid())
        return lastError();
    opened.release(); // the listing closes it from here on
    const int at = ::dirfd(listing.get());
    errno = 0;
    while (const dirent *entry = ::readdir(listing.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat attributes{};
                isFolder = ::fstatat(at, entry->d_name, &attributes, 0) == 0
                           && S_ISDIR(attributes.st_mode);
            }
            entries.push_back({name, isFolder});
        }
        errno = 0;
    }
    return lastError();
}

} // namespace hostfiles
