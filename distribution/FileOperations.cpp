#include "FileOperations.h"

#include "AppError.h"
#include "CopyMessages.h"
#include "CopyWorkers.h"
#include "HostFiles.h"
#include "PathChecks.h"
#include "WinError.h"
#include "WinPath.h"

#include <limits>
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
    explicit TreeWalk(const FileOperations::KeepAlive &keepAlive) : m_keepAlive(keepAlive) {}

    std::vector<TreeItem> items;

    void walk(const QString &source, const Path &hostSource, const QString &target,
              const Path &hostTarget)
    {
        hostfiles::FileIdentity identity;
        std::vector<hostfiles::ListedEntry> entries;
        const int listingError = hostfiles::listFolder(hostSource, identity, entries);
        if (m_keepAlive)
            m_keepAlive();
        if (listingError) {
            items.push_back({TreeItem::UnlistedFolder, source, target, hostSource, hostTarget,
                             listingError});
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
    const FileOperations::KeepAlive &m_keepAlive;
    std::vector<std::pair<hostfiles::FileIdentity, QString>> m_path;
};

// Items passed over during one folder copy, each at its position in the tree's listing; the
// first in listing order is named when the copy ends, however the copies finished.
class FailureLog
{
public:
    // The position of the destination folder itself, before every item of the tree.
    static constexpr qsizetype kDestination = -1;

    void add(qsizetype position, const QString &what, const QString &reason)
    {
        ++m_count;
        if (position < m_firstPosition) {
            m_firstPosition = position;
            m_first = what + QStringLiteral(": ") + reason;
        }
    }

    void add(qsizetype position, const QString &what, int hostError)
    {
        add(position, what, hostfiles::message(hostError));
    }

    void throwIfAny(const QString &source, const QString &destination) const
    {
        if (m_count == 1)
            throw AppError(copymessages::oneFailure(source, destination, m_first));
        if (m_count > 1)
            throw AppError(copymessages::failures(source, destination, m_count, m_first));
    }

private:
    qsizetype m_count = 0;
    qsizetype m_firstPosition = std::numeric_limits<qsizetype>::max();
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

// The checks of one end of a file copy that every end passes: its text, and the folder test of
// its folder. Returns its host path.
Path checkFileEnd(const QString &path)
{
    pathchecks::checkText(path, pathchecks::kFilePathLimit);
    const QString full = winpath::expandFullPath(path);
    if (!pathchecks::isFolder(winpath::folderPart(full)))
        throw AppError(copymessages::pathNotFound());
    return hostfiles::fromWindowsPath(full);
}

// The source of a file copy after its checks, opened already where it opens, so that the copy
// does not look it up once more.
struct CheckedSource
{
    Path host;
    atomiccopy::Source opened; // not open when it could not be opened
};

CheckedSource checkSource(const QString &path)
{
    CheckedSource checked;
    checked.host = checkFileEnd(path);
    if (checked.host.isEmpty())
        throw AppError(copymessages::fileNotFound());
    if (atomiccopy::openSource(checked.host, checked.opened) == 0) {
        if (checked.opened.carried.folder)
            throw AppError(copymessages::fileNotFound());
        return checked;
    }
    // A file that is there but does not open (no read permission) fails with the system's
    // reason at the copy, after the destination's checks.
    checked.opened.file.close();
    if (!hostfiles::isExistingFile(checked.host))
        throw AppError(copymessages::fileNotFound());
    return checked;
}

} // namespace

FileOperations::FileOperations(atomiccopy::DataWriter writer, FileCopied fileCopied)
    : m_writer(std::move(writer)), m_fileCopied(std::move(fileCopied))
{
}

void FileOperations::copyFolder(const QString &source, const QString &destination,
                                const KeepAlive &keepAlive) const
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
        failures.add(FailureLog::kDestination, copymessages::folderNotCreated(fullDestination),
                     winerror::message(winerror::BadNetPath));
        failures.throwIfAny(fullSource, fullDestination);
    }
    refuseDestinationInsideSource(fullSource, hostSource, fullDestination, hostDestination);
    TreeWalk tree(keepAlive);
    tree.walk(fullSource, hostSource, fullDestination, hostDestination);

    if (const int error = makeFolderWithParents(hostDestination)) {
        // Nothing of the tree can arrive without its destination.
        failures.add(FailureLog::kDestination, copymessages::folderNotCreated(fullDestination),
                     error);
        failures.throwIfAny(fullSource, fullDestination);
    }

    // This thread walks the listing in order: it creates each folder before any file below it
    // is handed out, and lets the window breathe while the workers copy.
    CopyWorkers workers(m_writer, CopyWorkers::threadsForTree());
    const auto takeResults = [&](const std::vector<CopyWorkers::Result> &results) {
        for (const CopyWorkers::Result &result : results) {
            if (result.error)
                failures.add(result.index,
                             copymessages::fileNotCopied(tree.items[size_t(result.index)].source),
                             result.error);
            else if (m_fileCopied)
                m_fileCopied(result.bytes);
        }
    };
    for (size_t position = 0; position < tree.items.size(); ++position) {
        const TreeItem &item = tree.items[position];
        switch (item.kind) {
        case TreeItem::Folder:
            if (const int error = hostfiles::makeFolder(item.hostTarget))
                failures.add(qsizetype(position), copymessages::folderNotCreated(item.target),
                             error);
            break;
        case TreeItem::File:
            workers.submit(qsizetype(position), item.hostSource, item.hostTarget);
            break;
        case TreeItem::UnlistedFolder:
            failures.add(qsizetype(position), copymessages::folderNotRead(item.source), item.error);
            break;
        }
        if (keepAlive)
            keepAlive();
        takeResults(workers.takeResults());
    }
    takeResults(workers.waitForAll(keepAlive));
    failures.throwIfAny(fullSource, fullDestination);
}

void FileOperations::copyFileWithOverwrite(const QString &source, const QString &destination,
                                           const KeepAlive &keepAlive) const
{
    const CheckedSource from = checkSource(source);
    const Path to = checkFileEnd(destination);
    CopyWorkers::Result result;
    if (!from.opened.file.valid()) {
        result.error = atomiccopy::replaceFile(from.host, to, m_writer);
    } else if (from.opened.carried.size > hostfiles::kCopyPart) {
        // A big file goes to a thread of its own, so that the window stays alive however slowly
        // the disk takes it.
        CopyWorkers worker(m_writer, 1);
        worker.submit(0, from.host, to);
        result = worker.waitForAll(keepAlive).front();
    } else {
        result.error = atomiccopy::replaceFile(from.opened, to, m_writer);
        result.bytes = from.opened.carried.size;
    }
    if (result.error != 0)
        throw AppError(hostfiles::message(result.error));
    if (m_fileCopied)
        m_fileCopied(result.bytes);
}
