#include "FileOperations.h"

#include "AppError.h"
#include "CopyMessages.h"
#include "HostFiles.h"
#include "PathChecks.h"
#include "WinError.h"
#include "WinPath.h"

#include <QFileInfo>

#include <utility>
#include <vector>

namespace {

using hostfiles::Path;

Path hostPath(const QString &windowsPath)
{
    return hostfiles::withoutTrailingDelimiters(hostfiles::fromWindowsPath(windowsPath));
}

// The destination is created below the source when the source is the destination or one of the
// folders above it; such a walk would meet its own copies.
void refuseDestinationInsideSource(const QString &source, const Path &hostSource,
                                   const QString &destination, const Path &hostDestination)
{
    const std::optional<hostfiles::FileIdentity> sourceIdentity = hostfiles::identityOf(hostSource);
    if (!sourceIdentity)
        return;
    // The nearest part of the destination that exists already decides where it lies; the search
    // stops below the root.
    Path existing = hostDestination;
    while (!hostfiles::identityOf(existing)) {
        existing = hostfiles::parent(existing);
        if (existing.isEmpty() || hostfiles::parent(existing).isEmpty())
            return;
    }
    const Path canonical = hostfiles::canonical(existing);
    if (canonical.isEmpty())
        return;
    const bool destinationExists = existing == hostDestination;
    for (Path ancestor = canonical; !ancestor.isEmpty(); ancestor = hostfiles::parent(ancestor)) {
        if (hostfiles::identityOf(ancestor) == sourceIdentity) {
            if (destinationExists && ancestor == canonical)
                throw AppError(copymessages::destinationIsSource(destination, source));
            throw AppError(copymessages::destinationInsideSource(destination, source));
        }
    }
}

// One step of the copy, taken from the source tree before anything is copied.
struct TreeItem
{
    enum Kind { Folder, File, UnlistedFolder };
    Kind kind;
    QString source;
    QString target;
    Path hostSource;
    Path hostTarget;
    int error = 0; // why an UnlistedFolder could not be listed
};

// The source tree depth first, each folder's entries in the order the file system lists them,
// hidden entries included, links to folders entered like folders. A folder link that leads back
// to a folder on the current path is refused, since its walk would never end.
class TreeWalk
{
public:
    std::vector<TreeItem> items;

    void walk(const QString &source, const Path &hostSource, const QString &target,
              const Path &hostTarget)
    {
        hostfiles::FileIdentity identity;
        std::vector<hostfiles::ListedEntry> entries;
        if (const int error = hostfiles::listFolder(hostSource, identity, entries)) {
            items.push_back({TreeItem::UnlistedFolder, source, target, hostSource, hostTarget, error});
            return;
        }
        for (const auto &[ancestor, ancestorPath] : m_path) {
            if (ancestor == identity)
                throw AppError(copymessages::folderLeadsBack(source, ancestorPath));
        }

        m_path.emplace_back(identity, source);
        for (const hostfiles::ListedEntry &listed : entries) {
            const QString name = hostfiles::nameText(listed.name);
            const QString childSource = winpath::join(source, name);
            const QString childTarget = winpath::join(target, name);
            const Path childHostSource = hostfiles::child(hostSource, listed.name);
            const Path childHostTarget = hostfiles::child(hostTarget, listed.name);
            if (listed.folder) {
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
    std::vector<std::pair<hostfiles::FileIdentity, QString>> m_path;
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

    void add(const QString &what, int hostError) { add(what, hostfiles::message(hostError)); }

    void throwIfAny(const QString &source, const QString &destination) const
    {
        if (m_count == 1)
            throw AppError(copymessages::oneFailure(source, destination, m_first));
        if (m_count > 1)
            throw AppError(copymessages::failures(source, destination, m_count, m_first));
    }

private:
    qsizetype m_count = 0;
    QString m_first;
};

// Creates the folder and its missing parents from the top down, stopping at the first that
// cannot be created. Returns 0 or the host error.
int makeFolderWithParents(const Path &hostFolder)
{
    if (hostfiles::isExistingFolder(hostFolder))
        return 0;
    const Path above = hostfiles::parent(hostFolder);
    if (!above.isEmpty()) {
        if (const int error = makeFolderWithParents(above))
            return error;
    }
    return hostfiles::makeFolder(hostFolder);
}

void checkFileEnd(const QString &path, bool fileMustExist)
{
    pathchecks::checkText(path, pathchecks::kFilePathLimit);
    const QString full = winpath::expandFullPath(path);
    if (!pathchecks::isFolder(winpath::folderPart(full)))
        throw AppError(copymessages::pathNotFound());
    if (!fileMustExist)
        return;
    const Path host = hostfiles::fromWindowsPath(full);
    if (host.isEmpty() || !hostfiles::isExistingFile(host))
        throw AppError(copymessages::fileNotFound());
}

} // namespace

FileOperations::FileOperations(atomiccopy::DataWriter writer, FileCopied fileCopied)
    : m_writer(std::move(writer)), m_fileCopied(std::move(fileCopied))
{
}

int FileOperations::copyOneFile(const Path &source, const Path &target) const
{
    const int error = atomiccopy::replaceFile(source, target, m_writer);
    if (error == 0 && m_fileCopied)
        m_fileCopied(QFileInfo(hostfiles::nameText(target)).size());
    return error;
}

void FileOperations::copyFolder(const QString &source, const QString &destination) const
{
    const QString fullSource = winpath::expandFullPath(source);
    const QString fullDestination = winpath::expandFullPath(destination);
    pathchecks::checkText(fullSource, pathchecks::kFolderPathLimit);
    if (!pathchecks::isFolder(fullSource))
        throw AppError(copymessages::pathNotFound());
    pathchecks::checkText(fullDestination, pathchecks::kFolderPathLimit);
    if (fullSource.toLower() == fullDestination.toLower())
        throw AppError(copymessages::sourceIsDestination());
    pathchecks::checkDrive(fullDestination);

    // Below the two roots, names are appended to the host paths as the listing gives them, so
    // that no name is read again as Windows text.
    const Path hostSource = hostPath(fullSource);
    const Path hostDestination = hostPath(fullDestination);
    FailureLog failures;
    if (hostDestination.isEmpty()) {
        // Network paths have no place on this host.
        failures.add(copymessages::folderNotCreated(fullDestination),
                     winerror::message(winerror::BadNetPath));
        failures.throwIfAny(fullSource, fullDestination);
    }
    refuseDestinationInsideSource(fullSource, hostSource, fullDestination, hostDestination);
    TreeWalk tree;
    tree.walk(fullSource, hostSource, fullDestination, hostDestination);

    if (const int error = makeFolderWithParents(hostDestination)) {
        // Nothing of the tree can arrive without its destination.
        failures.add(copymessages::folderNotCreated(fullDestination), error);
        failures.throwIfAny(fullSource, fullDestination);
    }
    for (const TreeItem &item : tree.items) {
        switch (item.kind) {
        case TreeItem::Folder:
            if (const int error = hostfiles::makeFolder(item.hostTarget))
                failures.add(copymessages::folderNotCreated(item.target), error);
            break;
        case TreeItem::File:
            if (const int error = copyOneFile(item.hostSource, item.hostTarget))
                failures.add(copymessages::fileNotCopied(item.source), error);
            break;
        case TreeItem::UnlistedFolder:
            failures.add(copymessages::folderNotRead(item.source), item.error);
            break;
        }
    }
    failures.throwIfAny(fullSource, fullDestination);
}

void FileOperations::copyFileWithOverwrite(const QString &source, const QString &destination) const
{
    checkFileEnd(source, true);
    checkFileEnd(destination, false);
    const int error = copyOneFile(hostfiles::fromWindowsPath(source),
                                  hostfiles::fromWindowsPath(destination));
    if (error != 0)
        throw AppError(hostfiles::message(error));
}
