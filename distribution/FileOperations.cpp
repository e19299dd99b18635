#include "FileOperations.h"

#include "AppError.h"
#include "HostFileSystem.h"
#include "PathChecks.h"
#include "WinError.h"
#include "WinPath.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <dirent.h>

namespace {

AppError pathNotFound()
{
    return AppError(QStringLiteral("Der angegebene Pfad wurde nicht gefunden"));
}

QByteArray hostPath(const QString &windowsPath)
{
    QByteArray path = QFile::encodeName(hostfs::toHost(windowsPath));
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QByteArray hostChild(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

struct FolderIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity &) const = default;
};

bool identityOf(const QByteArray &path, FolderIdentity &identity)
{
    struct stat attributes{};
    if (::stat(path.constData(), &attributes) != 0)
        return false;
    identity = {attributes.st_dev, attributes.st_ino};
    return true;
}

// The destination is created below the source when the source is the destination or one of the
// folders above it; such a walk would meet its own copies.
void refuseDestinationInsideSource(const QString &source, const QByteArray &hostSource,
                                   const QString &destination, const QByteArray &hostDestination)
{
    FolderIdentity sourceIdentity;
    if (!identityOf(hostSource, sourceIdentity))
        return;
    // The nearest part of the destination that exists already decides where it lies.
    QByteArray existing = hostDestination;
    FolderIdentity identity;
    while (!identityOf(existing, identity)) {
        const qsizetype slash = existing.lastIndexOf('/');
        if (slash <= 0)
            return;
        existing.truncate(slash);
    }
    const std::unique_ptr<char, decltype(&::free)> canonical(::realpath(existing.constData(), nullptr),
                                                             &::free);
    if (!canonical)
        return;
    QByteArray ancestor(canonical.get());
    const bool destinationExists = existing == hostDestination;
    for (;;) {
        if (identityOf(ancestor, identity) && identity == sourceIdentity) {
            if (destinationExists && ancestor == canonical.get())
                throw AppError(QStringLiteral("Das Zielverzeichnis %1 ist dasselbe Verzeichnis wie "
                                              "das Quellverzeichnis %2; es wurde nichts kopiert")
                                   .arg(destination, source));
            throw AppError(QStringLiteral("Das Zielverzeichnis %1 liegt im Quellverzeichnis %2; "
                                          "es wurde nichts kopiert")
                               .arg(destination, source));
        }
        const qsizetype slash = ancestor.lastIndexOf('/');
        if (slash < 0 || ancestor == "/")
            return;
        ancestor.truncate(slash == 0 ? 1 : slash);
    }
}

// One step of the copy, taken from the source tree before anything is copied.
struct TreeItem
{
    enum Kind { Folder, File, UnlistedFolder };
    Kind kind;
    QString source;
    QString target;
    QByteArray hostSource;
    QByteArray hostTarget;
    int error = 0; // why an UnlistedFolder could not be listed
};

struct DirCloser
{
    void operator()(DIR *folder) const { ::closedir(folder); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct ListedName
{
    QByteArray name;
    unsigned char type;
};

// The source tree depth first, each folder's entries in the order the file system lists them,
// hidden entries included, links to folders entered like folders. A folder link that leads back
// to a folder on the current path is refused, since its walk would never end.
class TreeWalk
{
public:
    std::vector<TreeItem> items;

    void walk(const QString &source, const QByteArray &hostSource, const QString &target,
              const QByteArray &hostTarget)
    {
        DirHandle folder(::opendir(hostSource.constData()));
        if (!folder) {
            items.push_back({TreeItem::UnlistedFolder, source, target, hostSource, hostTarget, errno});
            return;
        }
        struct stat attributes{};
        if (::fstat(::dirfd(folder.get()), &attributes) != 0) {
            items.push_back({TreeItem::UnlistedFolder, source, target, hostSource, hostTarget, errno});
            return;
        }
        const FolderIdentity identity{attributes.st_dev, attributes.st_ino};
        for (const auto &[ancestor, ancestorPath] : m_path) {
            if (ancestor == identity)
                throw AppError(QStringLiteral("Der Ordner %1 führt zurück auf den übergeordneten "
                                              "Ordner %2; es wurde nichts kopiert")
                                   .arg(source, ancestorPath));
        }

        std::vector<ListedName> names;
        errno = 0;
        while (const dirent *entry = ::readdir(folder.get())) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.push_back({name, entry->d_type});
            errno = 0;
        }
        if (errno != 0) {
            items.push_back({TreeItem::UnlistedFolder, source, target, hostSource, hostTarget, errno});
            return;
        }
        folder.reset();

        m_path.emplace_back(identity, source);
        for (const ListedName &listed : names) {
            const QString name = QFile::decodeName(listed.name);
            const QString childSource = winpath::join(source, name);
            const QString childTarget = winpath::join(target, name);
            const QByteArray childHostSource = hostChild(hostSource, listed.name);
            const QByteArray childHostTarget = hostChild(hostTarget, listed.name);
            if (isFolder(childHostSource, listed.type)) {
                items.push_back({TreeItem::Folder, childSource, childTarget, childHostSource,
                                 childHostTarget});
                walk(childSource, childHostSource, childTarget, childHostTarget);
            } else {
                items.push_back({TreeItem::File, childSource, childTarget, childHostSource,
                                 childHostTarget});
            }
        }
        m_path.pop_back();
    }

private:
    static bool isFolder(const QByteArray &hostPath, unsigned char type)
    {
        if (type == DT_DIR)
            return true;
        if (type != DT_LNK && type != DT_UNKNOWN)
            return false;
        struct stat attributes{};
        return ::stat(hostPath.constData(), &attributes) == 0 && S_ISDIR(attributes.st_mode);
    }

    std::vector<std::pair<FolderIdentity, QString>> m_path;
};

// Items passed over during one folder copy; the first one is named when the copy ends.
class FailureLog
{
public:
    void add(const QString &what, const QString &reason)
    {
        if (m_count++ == 0)
            m_first = what + QStringLiteral(": ") + reason;
    }

    void add(const QString &what, int error) { add(what, winerror::messageForErrno(error)); }

    void throwIfAny(const QString &source, const QString &destination) const
    {
        if (m_count == 1)
            throw AppError(QStringLiteral("Beim Kopieren von %1 nach %2 ist ein Fehler aufgetreten: %3")
                               .arg(source, destination, m_first));
        if (m_count > 1)
            throw AppError(QStringLiteral("Beim Kopieren von %1 nach %2 sind %3 Fehler aufgetreten, "
                                          "der erste: %4")
                               .arg(source, destination, QString::number(m_count), m_first));
    }

private:
    qsizetype m_count = 0;
    QString m_first;
};

QString folderNotCreated(const QString &folder)
{
    return QStringLiteral("Der Ordner %1 konnte nicht angelegt werden").arg(folder);
}

// 0 when the folder is there afterwards, else the errno of the failed creation.
int makeFolder(const QByteArray &hostFolder)
{
    if (::mkdir(hostFolder.constData(), 0777) == 0)
        return 0;
    const int error = errno;
    struct stat attributes{};
    if (error == EEXIST && ::stat(hostFolder.constData(), &attributes) == 0
        && S_ISDIR(attributes.st_mode))
        return 0;
    return error;
}

// Creates the folder and its missing parents from the top down, stopping at the first that
// cannot be created.
int makeFolderWithParents(const QByteArray &hostFolder)
{
    struct stat attributes{};
    if (::stat(hostFolder.constData(), &attributes) == 0 && S_ISDIR(attributes.st_mode))
        return 0;
    const qsizetype slash = hostFolder.lastIndexOf('/');
    if (slash > 0) {
        if (const int error = makeFolderWithParents(hostFolder.left(slash)))
            return error;
    }
    return makeFolder(hostFolder);
}

void checkFileEnd(const QString &path, bool fileMustExist)
{
    pathchecks::checkText(path, pathchecks::kFilePathLimit);
    const QString full = winpath::expandFullPath(path);
    if (!pathchecks::isFolder(winpath::folderPart(full)))
        throw pathNotFound();
    if (!fileMustExist)
        return;
    const QString host = hostfs::toHost(full);
    struct stat attributes{};
    if (host.isEmpty() || ::stat(QFile::encodeName(host).constData(), &attributes) != 0
        || S_ISDIR(attributes.st_mode))
        throw AppError(QStringLiteral("Die angegebene Datei wurde nicht gefunden"));
}

} // namespace

FileOperations::FileOperations(atomiccopy::DataWriter writer) : m_writer(std::move(writer)) {}

void FileOperations::copyFolder(const QString &source, const QString &destination) const
{
    const QString fullSource = winpath::expandFullPath(source);
    const QString fullDestination = winpath::expandFullPath(destination);
    pathchecks::checkText(fullSource, pathchecks::kFolderPathLimit);
    if (!pathchecks::isFolder(fullSource))
        throw pathNotFound();
    pathchecks::checkText(fullDestination, pathchecks::kFolderPathLimit);
    if (fullSource.toLower() == fullDestination.toLower())
        throw AppError(QStringLiteral("Das Quellverzeichnis ist mit dem Zielverzeichnis identisch"));
    pathchecks::checkDrive(fullDestination);

    // Below the two roots, names are appended to the host paths as the listing gives them, so
    // that no name is read again as Windows text.
    const QByteArray hostSource = hostPath(fullSource);
    const QByteArray hostDestination = hostPath(fullDestination);
    FailureLog failures;
    if (hostDestination.isEmpty()) {
        // Network paths have no place on this host.
        failures.add(folderNotCreated(fullDestination), winerror::message(winerror::BadNetPath));
        failures.throwIfAny(fullSource, fullDestination);
    }
    refuseDestinationInsideSource(fullSource, hostSource, fullDestination, hostDestination);
    TreeWalk tree;
    tree.walk(fullSource, hostSource, fullDestination, hostDestination);

    if (const int error = makeFolderWithParents(hostDestination)) {
        // Nothing of the tree can arrive without its destination.
        failures.add(folderNotCreated(fullDestination), error);
        failures.throwIfAny(fullSource, fullDestination);
    }
    for (const TreeItem &item : tree.items) {
        switch (item.kind) {
        case TreeItem::Folder:
            if (const int error = makeFolder(item.hostTarget))
                failures.add(folderNotCreated(item.target), error);
            break;
        case TreeItem::File:
            if (const int error = atomiccopy::replaceFile(item.hostSource, item.hostTarget, m_writer))
                failures.add(QStringLiteral("Die Datei %1 konnte nicht kopiert werden").arg(item.source),
                             error);
            break;
        case TreeItem::UnlistedFolder:
            failures.add(QStringLiteral("Der Ordner %1 konnte nicht gelesen werden").arg(item.source),
                         item.error);
            break;
        }
    }
    failures.throwIfAny(fullSource, fullDestination);
}

void FileOperations::copyFileWithOverwrite(const QString &source, const QString &destination) const
{
    checkFileEnd(source, true);
    checkFileEnd(destination, false);
    const QString hostSource = hostfs::toHost(source);
    const QString hostDestination = hostfs::toHost(destination);
    const int error = atomiccopy::replaceFile(QFile::encodeName(hostSource),
                                              QFile::encodeName(hostDestination), m_writer);
    if (error != 0)
        throw AppError(winerror::messageForErrno(error));
}
