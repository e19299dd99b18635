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
    enum Kind { Folder, File, UnlistedFolder, UnnamedItem };
    Kind kind;
    QString source;
    QString target;
    Path relative; // below the source folder, as the host names it
    Path name;     // its last component
    int depth = 0; // of the folder that holds it; the source folder is 0
    HostError error{}; // why an UnlistedFolder could not be listed
};

// The source tree depth first, each folder's entries in the order the file system lists them,
// hidden entries included, links to folders entered like folders. Folders are opened one below
// the other, so that no path grows longer than the host takes. A folder link that leads back to a
// folder on the current path is refused, since its walk would never end.
class TreeWalk
{
public:
    explicit TreeWalk(const FileOperations::KeepAlive &keepAlive) : m_keepAlive(keepAlive) {}

    std::vector<TreeItem> items;

    void walk(const hostfiles::FolderRef &folder, const Path &relative, const QString &source,
              const QString &target, int depth)
    {
        std::vector<hostfiles::ListedEntry> entries;
        const HostError listingError = folder ? hostfiles::listHeldFolder(*folder, entries)
                                              : HostError{};
        if (m_keepAlive)
            m_keepAlive();
        if (listingError) {
            items.push_back({TreeItem::UnlistedFolder, source, target, relative, {}, depth,
                             listingError});
            return;
        }
        const std::optional<hostfiles::FileIdentity> identity =
                hostfiles::identityOfOpen(folder->handle.get());
        for (const auto &[ancestor, ancestorPath] : m_path) {
            if (ancestor == identity)
                throw AppError(copymessages::folderLeadsBack(source, ancestorPath));
        }

        m_path.emplace_back(identity, source);
        for (const hostfiles::ListedEntry &listed : entries) {
            const Path childRelative = relative.isEmpty() ? listed.name
                                                          : hostfiles::child(relative, listed.name);
            if (!hostfiles::survivesAsText(listed.name)) {
                // Its text would name another file; the name is shown with its bytes escaped.
                const QString escaped = hostfiles::escapedName(listed.name);
                items.push_back({TreeItem::UnnamedItem, winpath::join(source, escaped),
                                 winpath::join(target, escaped), childRelative, listed.name,
                                 depth});
                continue;
            }
            const QString name = hostfiles::nameText(listed.name);
            TreeItem item{listed.folder ? TreeItem::Folder : TreeItem::File,
                          winpath::join(source, name), winpath::join(target, name), childRelative,
                          listed.name, depth};
            items.push_back(item);
            if (!listed.folder)
                continue;
            hostfiles::FolderRef below;
            const HostError error = hostfiles::openChildFolder(folder, listed.name,
                                                         hostfiles::Links::Follow, false, below);
            if (error) {
                items.push_back({TreeItem::UnlistedFolder, item.source, item.target, childRelative,
                                 {}, depth + 1, error});
                continue;
            }
            walk(below, childRelative, item.source, item.target, depth + 1);
        }
        m_path.pop_back();
    }

private:
    const FileOperations::KeepAlive &m_keepAlive;
    std::vector<std::pair<std::optional<hostfiles::FileIdentity>, QString>> m_path;
};

// Items passed over during one folder copy, each at its position in the tree's listing; the
// first in listing order is named when the copy ends, however the copies finished, and every one
// is kept for a list.
class FailureLog
{
public:
    // The position of the destination folder itself, before every item of the tree.
    static constexpr qsizetype kDestination = -1;

    // what: the message's text; item: the file or folder as the list names it; folder: whether
    // what lies inside went with it.
    void add(qsizetype position, const QString &what, const QString &item, bool folder,
             const QString &reason)
    {
        m_items.push_back({position, copymessages::failedItem(item, folder, reason)});
        if (position < m_firstPosition) {
            m_firstPosition = position;
            m_first = what + QStringLiteral(": ") + reason;
        }
    }

    void add(qsizetype position, const QString &what, const QString &item, bool folder,
             const HostError &hostError)
    {
        add(position, what, item, folder, hostError.message());
    }

    void throwIfAny(const QString &source, const QString &destination)
    {
        if (m_items.empty())
            return;
        std::stable_sort(m_items.begin(), m_items.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        QStringList items;
        for (const auto &[position, text] : m_items)
            items.append(text);
        const qsizetype count = qsizetype(m_items.size());
        throw TreeCopyFailed(count == 1
                                 ? copymessages::oneFailure(source, destination, m_first)
                                 : copymessages::failures(source, destination, count, m_first),
                             items);
    }

private:
    std::vector<std::pair<qsizetype, QString>> m_items;
    qsizetype m_firstPosition = std::numeric_limits<qsizetype>::max();
    QString m_first;
};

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
    if (!atomiccopy::openSource(checked.host, checked.opened)) {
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
                     fullDestination, true, winerror::message(winerror::BadNetPath));
        failures.throwIfAny(fullSource, fullDestination);
    }
    refuseDestinationInsideSource(fullSource, hostSource, fullDestination, hostDestination);
    TreeWalk tree(keepAlive);
    hostfiles::FolderRef sourceFolder;
    if (const HostError error = hostfiles::openFolder(hostSource, hostfiles::Links::Follow, false,
                                                sourceFolder))
        tree.items.push_back({TreeItem::UnlistedFolder, fullSource, fullDestination, {}, {}, 0,
                              error});
    else
        tree.walk(sourceFolder, {}, fullSource, fullDestination, 0);

    // The destination lies in a folder of someone else's: it is reached and made under the link
    // rule, and every folder below it is made through the folder above, held open.
    std::vector<hostfiles::FolderRef> targets(1);
    if (const HostError error =
            hostfiles::openFolder(hostDestination, hostfiles::Links::UnderRule, true, targets[0])) {
        // Nothing of the tree can arrive without its destination.
        failures.add(FailureLog::kDestination, copymessages::folderNotCreated(fullDestination),
                     fullDestination, true, error);
        failures.throwIfAny(fullSource, fullDestination);
    }

    // This thread walks the listing in order: it makes each folder before any file below it is
    // handed out, and lets the window breathe while the workers copy.
    CopyWorkers workers(m_writer, CopyWorkers::threadsForTree(), m_changedOnly);
    const auto takeResults = [&](const std::vector<CopyWorkers::Result> &results) {
        for (const CopyWorkers::Result &result : results) {
            const TreeItem &item = tree.items[size_t(result.index)];
            if (result.error)
                failures.add(result.index, copymessages::fileNotCopied(item.source), item.source,
                             false, result.error);
            else
                tell(result.skipped, result.bytes);
        }
    };
    for (size_t position = 0; position < tree.items.size(); ++position) {
        const TreeItem &item = tree.items[position];
        // Below a folder that could not be made nothing goes; the folder names it all.
        const hostfiles::FolderRef into =
                size_t(item.depth) < targets.size() ? targets[size_t(item.depth)] : nullptr;
        if (!into && item.kind != TreeItem::UnlistedFolder)
            continue;
        switch (item.kind) {
        case TreeItem::Folder: {
            targets.resize(size_t(item.depth) + 2);
            hostfiles::FolderRef made;
            if (const HostError error = hostfiles::openChildFolder(into, item.name,
                                                             hostfiles::Links::UnderRule, true,
                                                             made))
                failures.add(qsizetype(position), copymessages::folderNotCreated(item.target),
                             item.source, true, error);
            targets.back() = std::move(made);
            break;
        }
        case TreeItem::File:
            workers.submit(qsizetype(position), {sourceFolder, item.relative}, {into, item.name},
                           keepAlive);
            break;
        case TreeItem::UnlistedFolder:
            failures.add(qsizetype(position), copymessages::folderNotRead(item.source),
                         item.source, true, item.error);
            break;
        case TreeItem::UnnamedItem:
            failures.add(qsizetype(position), copymessages::nameNotText(item.source), item.source,
                         false, copymessages::nameNotTextReason());
            break;
        }
        if (keepAlive)
            keepAlive();
        takeResults(workers.takeResults());
    }
    takeResults(workers.waitForAll(keepAlive));
    failures.throwIfAny(fullSource, fullDestination);
}

void FileOperations::copyChangedOnly(FileSkipped skipped)
{
    m_changedOnly = true;
    m_fileSkipped = std::move(skipped);
}

void FileOperations::tell(bool skipped, qint64 bytes) const
{
    if (skipped) {
        if (m_fileSkipped)
            m_fileSkipped();
    } else if (m_fileCopied) {
        m_fileCopied(bytes);
    }
}

HostError FileOperations::destinationFolder(const Path &hostFolder,
                                            hostfiles::FolderRef &folder) const
{
    if (m_lastDestination->folder && m_lastDestination->path == hostFolder) {
        folder = m_lastDestination->folder;
        return {};
    }
    if (const HostError error = hostfiles::openFolder(hostFolder, hostfiles::Links::UnderRule,
                                                      false, folder))
        return error;
    *m_lastDestination = {hostFolder, folder};
    return {};
}

void FileOperations::copyFileWithOverwrite(const QString &source, const QString &destination,
                                           const KeepAlive &keepAlive) const
{
    const CheckedSource from = checkSource(source);
    const Path to = checkFileEnd(destination);
    CopyWorkers::Result result;
    // The destination's folder is someone else's: reached under the link rule and held, as in a
    // folder copy.
    hostfiles::FolderRef folder;
    result.error = destinationFolder(hostfiles::parent(to), folder);
    const Path fileName = hostfiles::nameOf(to);
    if (!result.error && fileName.isEmpty())
        result.error = hostfiles::kAccessDenied; // a folder is no file to write
    if (result.error) {
        // The system's reason, as for a file that cannot be written.
    } else if (!from.opened.file.valid()) {
        atomiccopy::Source reopened;
        result.error = atomiccopy::openSource(from.host, reopened);
        if (!result.error)
            result.error = atomiccopy::replaceFile(reopened, folder, fileName,
                                                   hostfiles::Links::UnderRule, m_writer);
    } else if (from.opened.carried.size > hostfiles::kCopyPart) {
        // A big file goes to a thread of its own, so that the window stays alive however slowly
        // the disk takes it.
        CopyWorkers worker(m_writer, 1, m_changedOnly);
        worker.submit(0, {nullptr, from.host}, {folder, fileName}, keepAlive);
        result = worker.waitForAll(keepAlive).front();
    } else if (m_changedOnly && atomiccopy::isUpToDate(from.opened, folder, fileName,
                                                       hostfiles::Links::UnderRule)) {
        result.skipped = true;
    } else {
        result.error = atomiccopy::replaceFile(from.opened, folder, fileName,
                                               hostfiles::Links::UnderRule, m_writer);
        result.bytes = from.opened.carried.size;
    }
    if (result.error)
        throw AppError(result.error.message());
    tell(result.skipped, result.bytes);
}
