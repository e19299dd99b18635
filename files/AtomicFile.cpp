#include "AtomicFile.h"

#include "WinError.h"

#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

namespace atomicfile {

namespace {

using hostfiles::Path;

const QLatin1StringView kTemporaryPrefix(".rx-");
const QLatin1StringView kTemporarySuffix(".tmp");
// "<target's name>.rx-<boot tag>-<process id>-<random>.old": the old file while Windows replaces it.
const QLatin1StringView kBackupSuffix(".old");
// The longest name a folder entry may have (Windows and the usual POSIX file systems).
constexpr qsizetype kLongestName = 255;

// Folders remembered as cleared of stale temporary files; beyond that many no further folder is
// searched, so that the search costs a copy run of any size a bounded time.
constexpr size_t kMostSearchedFolders = 10000;

bool alreadyExists(const HostError &error)
{
    const int code = error.windowsCode();
    return code == winerror::FileExists || code == winerror::AlreadyExists;
}

bool folderRefusesNewFiles(const HostError &error)
{
    const int code = error.windowsCode();
    return code == winerror::AccessDenied || code == winerror::WriteProtect;
}

// Flushes a written file to the disk when asked and closes it; the host error of a failure (a
// close can report a delayed write failure).
HostError finishWriting(hostfiles::FileHandle &file, Sync sync)
{
    if (sync == Sync::Yes) {
        if (const HostError error = hostfiles::flushToDisk(file.get()))
            return error;
    }
    return file.close();
}

// ".rx-<boot tag>-<process id>-<random>.tmp": the name says whose it is.
QString temporaryName()
{
    return kTemporaryPrefix + hostfiles::bootTag() + u'-' + QString::number(hostfiles::processId())
           + u'-' + QString::number(QRandomGenerator::global()->generate64(), 36)
           + kTemporarySuffix;
}

struct Writer
{
    QString bootTag;
    qint64 processId = 0;
};

// The writer named in a temporary file's name (or, with kBackupSuffix, in a backup's name
// after the target's); nothing for any other name.
std::optional<Writer> writerOf(const QString &name, QLatin1StringView suffix = kTemporarySuffix)
{
    if (!name.startsWith(kTemporaryPrefix) || !name.endsWith(suffix))
        return std::nullopt;
    const QStringList parts = name.sliced(kTemporaryPrefix.size(),
                                          name.size() - kTemporaryPrefix.size() - suffix.size())
                                  .split(u'-');
    if (parts.size() != 3 || parts[0].size() != 8 || parts[2].isEmpty())
        return std::nullopt;
    bool tagIsHex = false;
    parts[0].toUInt(&tagIsHex, 16);
    bool idIsNumber = false;
    const qint64 id = parts[1].toLongLong(&idIsNumber);
    if (!tagIsHex || !idIsNumber || id <= 0)
        return std::nullopt;
    return Writer{parts[0], id};
}

// Names as the host's folders compare them.
bool sameName(const QString &a, const QString &b)
{
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

struct Backup
{
    QString target; // the name of the file it was moved aside from
    Writer writer;
};

std::optional<Backup> backupOf(const QString &name)
{
    const qsizetype at = name.lastIndexOf(kTemporaryPrefix);
    if (at <= 0)
        return std::nullopt;
    const std::optional<Writer> writer = writerOf(name.sliced(at), kBackupSuffix);
    if (!writer)
        return std::nullopt;
    return Backup{name.first(at), *writer};
}

// The backup name for a replacement whose temporary file is temporary; empty when the name
// would be too long, and then the replacement goes on without one.
Path backupName(const Path &target, const Path &temporary)
{
    const QString temporaryText = hostfiles::nameText(temporary);
    const QString name = hostfiles::nameText(target)
                         + temporaryText.first(temporaryText.size() - kTemporarySuffix.size())
                         + kBackupSuffix;
    return name.size() > kLongestName ? Path() : hostfiles::fromHostText(name);
}

// Removes the temporary files of writers that no longer run (killed before they could remove
// their own) from a folder, the first time this process writes into it. Only a folder that a
// write goes to is searched, through its handle.
void removeStaleTemporaries(const hostfiles::FolderRef &folder)
{
    static std::mutex guard;
    // A folder is known by its path and its identity: a new folder may get a number that a
    // removed one had.
    static std::set<std::tuple<Path, std::uint64_t, std::uint64_t>> searched;
    // The same folder held: nothing to look up.
    if (folder->searched.exchange(true))
        return;
    const std::optional<hostfiles::FileIdentity> identity =
            hostfiles::identityOfOpen(folder->handle.get());
    if (!identity)
        return;
    {
        const std::lock_guard lock(guard);
        if (searched.size() >= kMostSearchedFolders
            || !searched.insert({folder->path, identity->volume, identity->index}).second)
            return;
    }
    std::vector<hostfiles::ListedEntry> entries;
    // A folder that cannot be listed keeps what it holds; the write goes on.
    if (hostfiles::listHeldFolder(*folder, entries))
        return;
    const auto isListed = [&entries](const QString &name) {
        return std::any_of(entries.begin(), entries.end(), [&name](const auto &entry) {
            return sameName(hostfiles::nameText(entry.name), name);
        });
    };
    for (const hostfiles::ListedEntry &entry : entries) {
        if (entry.folder)
            continue;
        const QString name = hostfiles::nameText(entry.name);
        if (const std::optional<Writer> writer = writerOf(name)) {
            if (hostfiles::isWriterGone(writer->bootTag, writer->processId))
                hostfiles::removeFile({folder, entry.name});
        } else if (const std::optional<Backup> backup = backupOf(name)) {
            // A backup is the only whole file while its target is missing: it goes only once
            // the target is there again.
            if (isListed(backup->target)
                && hostfiles::isWriterGone(backup->writer.bootTag, backup->writer.processId))
                hostfiles::removeFile({folder, entry.name});
        }
    }
}

} // namespace

HostError asCreateError(const HostError &error)
{
    // No new file where the folder is missing: Windows calls that a path not found.
    return error.windowsCode() == winerror::FileNotFound
        ? HostError::fromWindows(winerror::PathNotFound)
        : error;
}

Replacement::Replacement(Path hostTarget) : m_target(std::move(hostTarget)) {}

Replacement::Replacement(hostfiles::FolderRef folder, Path name, hostfiles::Links links)
    : m_target(std::move(name)), m_folder(std::move(folder)), m_links(links)
{
}

Replacement::~Replacement()
{
    m_file.close();
    if (!m_temporary.isEmpty())
        hostfiles::removeFile({m_replaced.place.folder, m_temporary});
}

HostError Replacement::inspect()
{
    m_inspected = true;
    if (m_folder) {
        m_inspectError = hostfiles::resolveReplaced(m_folder, m_target, m_links, m_replaced);
        return m_inspectError;
    }
    hostfiles::Place place;
    m_inspectError = hostfiles::placeOfPath(m_target, place);
    if (!m_inspectError)
        m_inspectError = hostfiles::inspectReplaced(place, m_replaced);
    return m_inspectError;
}

HostError Replacement::checkReplaceable()
{
    m_folderRefused = false;
    if (!m_inspected)
        inspect();
    if (m_inspectError)
        return m_inspectError;
    // The system's overwrite refuses a read-only file, even to an administrator.
    if (m_replaced.exists && (!m_replaced.regularFile || m_replaced.readOnly))
        return hostfiles::kAccessDenied;
    return {};
}

HostError Replacement::create(unsigned mode)
{
    if (const HostError error = checkReplaceable())
        return error;

    const hostfiles::FolderRef &folder = m_replaced.place.folder;
    removeStaleTemporaries(folder);
    HostError error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const Path name = hostfiles::fromHostText(temporaryName());
        error = hostfiles::createNewFile({folder, name}, m_replaced.exists ? 0600 : mode, m_file);
        if (!error) {
            m_temporary = name;
            // A new file in someone else's folder is theirs, as the rights a folder passes on
            // make it on Windows.
            if (!m_replaced.exists && m_links == hostfiles::Links::UnderRule)
                return hostfiles::giveFolderOwner(m_file.get(), *folder);
            return {};
        }
        if (!alreadyExists(error))
            break;
    }
    m_folderRefused = folderRefusesNewFiles(error) && m_replaced.exists;
    return error;
}

HostError Replacement::createUnnamed(unsigned mode)
{
    if (const HostError error = checkReplaceable())
        return error;
    // Its own file takes no name to be found by, but the folder may hold those of earlier writers.
    removeStaleTemporaries(m_replaced.place.folder);
    const HostError error = hostfiles::createUnnamedFile(m_replaced.place.folder,
                                                   m_replaced.exists ? 0600 : mode, m_file);
    if (error)
        return create(mode); // a host or file system without such files: a named one
    m_unnamed = true;
    if (!m_replaced.exists && m_links == hostfiles::Links::UnderRule)
        return hostfiles::giveFolderOwner(m_file.get(), *m_replaced.place.folder);
    return {};
}

HostError Replacement::write(QByteArrayView bytes)
{
    return hostfiles::writeAll(m_file.get(), bytes);
}

Result Replacement::commit(Sync sync)
{
    if (m_replaced.exists) {
        const hostfiles::AttributeTakeOver takeOver =
                hostfiles::takeOverAttributes(m_file.get(), m_replaced, m_keptSpecialBits);
        if (takeOver.outcome == hostfiles::AttributeTakeOver::Outcome::Failed)
            return {Stage::Write, takeOver.error};
        // Never a file that changed its owner: where this process may not give the new file the
        // old one's owner and rights, the old file takes the new content instead.
        if (takeOver.outcome == hostfiles::AttributeTakeOver::Outcome::NotPermitted) {
            // The new content is whole in the temporary file before the old file is touched.
            const hostfiles::NativeFile temporary = m_file.get();
            hostfiles::OpenFileInfo written;
            if (const HostError error = hostfiles::describe(temporary, written))
                return {Stage::Write, error};
            const auto copyFrom = [temporary](hostfiles::NativeFile file, qint64 from) {
                if (const HostError error = hostfiles::seek(temporary, from))
                    return error;
                return hostfiles::copyRest(temporary, file);
            };
            // The temporary file goes with this object.
            return rewriteInPlace(m_replaced, written.size, copyFrom, temporary, sync,
                                  m_keptSpecialBits);
        }
    }
    if (m_unnamed) {
        if (sync == Sync::Yes) {
            if (const HostError error = hostfiles::flushToDisk(m_file.get()))
                return {Stage::Write, error};
        }
        // Whole now: where nothing was there, it takes the target's name itself, which fails
        // when something has been put there since; then, and over an old file, it gets a
        // temporary name for the rename below.
        if (!m_replaced.exists) {
            const HostError error = hostfiles::nameUnnamedFile(m_file.get(), m_replaced.place);
            if (!error) {
                m_unnamed = false;
                // A write that the close reports as failed leaves no file that holds less.
                if (const HostError closeError = m_file.close()) {
                    hostfiles::removeFile(m_replaced.place);
                    return {Stage::Write, closeError};
                }
                return {};
            }
            if (!alreadyExists(error))
                return {Stage::Replace, error};
        }
        HostError error;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const Path name = hostfiles::fromHostText(temporaryName());
            error = hostfiles::nameUnnamedFile(m_file.get(), {m_replaced.place.folder, name});
            if (!error) {
                m_temporary = name;
                m_unnamed = false;
                break;
            }
            if (!alreadyExists(error))
                break;
        }
        if (error)
            return {Stage::Replace, error};
    }
    if (const HostError error = finishWriting(m_file, sync))
        return {Stage::Write, error};
    // The old file stays whole until this rename puts the complete new one in its place.
    if (const HostError error = hostfiles::putInPlace(
            *m_replaced.place.folder, m_temporary, m_replaced.place.name, m_replaced.exists,
            backupName(m_replaced.place.name, m_temporary)))
        return {Stage::Replace, error};
    m_temporary.clear();
    return {};
}

Result overwriteInPlace(const hostfiles::ReplacedFile &target, const ContentWriter &writeContent,
                        hostfiles::NativeFile timeSource, Sync sync, unsigned keptSpecialBits)
{
    return rewriteInPlace(target, -1,
                          [&writeContent](hostfiles::NativeFile file, qint64) { return writeContent(file); },
                          timeSource, sync, keptSpecialBits);
}

Result rewriteInPlace(const hostfiles::ReplacedFile &target, qint64 contentLength,
                      const PartWriter &writeFrom, hostfiles::NativeFile timeSource, Sync sync,
                      unsigned keptSpecialBits)
{
    hostfiles::FileHandle file;
    if (const HostError error = hostfiles::openForOverwriting(target.place, file))
        return {Stage::Replace, error};
    // Something else put in the file's place since it was inspected is not written.
    if (target.identity && hostfiles::identityOfOpen(file.get()) != target.identity)
        return {Stage::Replace, hostfiles::kAccessDenied};
    const auto written = [&]() -> HostError {
        // Written from the start alone, a longer content stopped half-way would leave the file
        // ending inside its own last line, and the next save would keep that line without its
        // end: a file shorter than any whole one, holding neither. Its part beyond the old end
        // goes first.
        if (contentLength >= 0) {
            hostfiles::OpenFileInfo old;
            if (const HostError error = hostfiles::describe(file.get(), old))
                return error;
            if (contentLength > old.size) {
                if (const HostError error = hostfiles::seek(file.get(), old.size))
                    return error;
                if (const HostError error = writeFrom(file.get(), old.size))
                    return error;
                if (const HostError error = hostfiles::rewind(file.get()))
                    return error;
            }
        }
        if (const HostError error = writeFrom(file.get(), 0))
            return error;
        qint64 length = 0;
        if (const HostError error = hostfiles::position(file.get(), length))
            return error;
        if (const HostError error = hostfiles::setLength(file.get(), length))
            return error;
        // Only the owner may set a file's times; for anyone else the time of this write stays,
        // as it would after a plain overwrite.
        if (hostfiles::FileTraits::isValid(timeSource))
            hostfiles::copyLastWriteTime(timeSource, file.get());
        if (const HostError error = hostfiles::dropSpecialBits(file.get(), keptSpecialBits))
            return error;
        return finishWriting(file, sync);
    }();
    return written ? Result{Stage::Write, written} : Result{};
}

Result write(const QString &hostPath, QByteArrayView bytes, InPlace inPlace, Sync sync)
{
    if (hostPath.isEmpty())
        return {Stage::Create, HostError::fromWindows(winerror::PathNotFound)};
    Replacement replacement(hostfiles::fromHostText(hostPath));
    if (const HostError error = replacement.create()) {
        if (inPlace == InPlace::WhenFolderRefuses && replacement.folderRefused()) {
            Result inPlaceResult = rewriteInPlace(
                replacement.replaced(), bytes.size(),
                [bytes](hostfiles::NativeFile file, qint64 from) {
                    return hostfiles::writeAll(file, bytes.sliced(from));
                },
                hostfiles::FileTraits::none(), sync);
            // A file that cannot be opened for writing is one that cannot be created, for Windows.
            if (inPlaceResult.stage == Stage::Replace)
                inPlaceResult.stage = Stage::Create;
            return inPlaceResult;
        }
        return {Stage::Create, asCreateError(error)};
    }
    if (const HostError error = replacement.write(bytes))
        return {Stage::Write, error};
    return replacement.commit(sync);
}

bool restoreInterrupted(const Path &hostTarget)
{
    hostfiles::Place place;
    if (hostfiles::placeOfPath(hostTarget, place))
        return false;
    std::vector<hostfiles::ListedEntry> entries;
    if (hostfiles::listHeldFolder(*place.folder, entries))
        return false;
    const QString target = hostfiles::nameText(place.name);
    for (const hostfiles::ListedEntry &entry : entries) {
        const std::optional<Backup> backup =
                entry.folder ? std::nullopt : backupOf(hostfiles::nameText(entry.name));
        if (backup && sameName(backup->target, target)
            && hostfiles::isWriterGone(backup->writer.bootTag, backup->writer.processId))
            return !hostfiles::renameToFreeName(*place.folder, entry.name, place.name);
    }
    return false;
}

} // namespace atomicfile
