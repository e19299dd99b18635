#include "ReplacementHost.h"
#include "HostFiles_win.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <cstdlib>

namespace hostfiles {

HostError inspectReplaced(const Place &place, ReplacedFile &replaced)
{
    replaced = ReplacedFile();
    replaced.place = place;
    const Path path = child(place.folder->path, place.name);
    const FileHandle itself = openItself(path);
    if (!itself.valid()) {
        const HostError error = lastError();
        return isMissing(error) ? HostError{} : error;
    }
    if (isLink(itself.get()))
        return kAccessDenied; // put there since the place was resolved
    replaced.identity = identityOfOpen(itself.get());
    const DWORD attributes = ::GetFileAttributesW(wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastError();
    replaced.exists = true;
    replaced.regularFile = !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    replaced.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return {};
}

HostError resolveReplaced(const FolderRef &folder, const Path &name, Links links,
                          ReplacedFile &replaced)
{
    Place place;
    if (const HostError error = resolvePlace(folder, name, links, place))
        return error;
    return inspectReplaced(place, replaced);
}

AttributeTakeOver takeOverAttributes(NativeFile, const ReplacedFile &, unsigned)
{
    // ReplaceFileW keeps what the old file was.
    return {AttributeTakeOver::Outcome::Taken, {}};
}

HostError dropSpecialBits(NativeFile, unsigned)
{
    return {}; // no such bits here
}

HostError giveFolderOwner(NativeFile file, const HeldFolder &folder)
{
    return giveOwner(file, folder.handle.get());
}

HostError putInPlace(const HeldFolder &folder, const Path &temporaryName, const Path &targetName,
                     bool targetExists, const Path &backupName)
{
    const Path temporary = child(folder.path, temporaryName);
    const Path target = child(folder.path, targetName);
    if (!targetExists)
        return ::MoveFileExW(wide(temporary), wide(target), 0) ? HostError{} : lastError();
    // Without a backup name the old file waits under a name of the system's choosing, and a
    // failure between the steps leaves no file under the target's name (ReplaceFileW's
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT).
    const Path backup = backupName.isEmpty() ? Path() : child(folder.path, backupName);
    if (!::ReplaceFileW(wide(target), wide(temporary), backup.isEmpty() ? nullptr : wide(backup),
                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return lastError();
    // A backup left by a failed delete is removed by the next write into this folder.
    if (!backup.isEmpty())
        ::DeleteFileW(wide(backup));
    return {};
}

HostError renameToFreeName(const HeldFolder &folder, const Path &from, const Path &to)
{
    return ::MoveFileExW(wide(child(folder.path, from)), wide(child(folder.path, to)), 0)
               ? HostError{}
               : lastError();
}

QString bootTag()
{
    // The time of the boot in seconds since 1970, from the clock and the time since the boot.
    const qint64 bootSeconds =
        QDateTime::currentSecsSinceEpoch() - qint64(::GetTickCount64() / 1000);
    return QStringLiteral("%1").arg(quint32(bootSeconds), 8, 16, QLatin1Char('0'));
}

qint64 processId()
{
    return qint64(::GetCurrentProcessId());
}

bool isThisBoot(const QString &tag)
{
    // The boot time read at two moments differs by the drift of the clocks, never by minutes.
    bool ok = false;
    const qint64 bootSeconds = qint64(tag.toUInt(&ok, 16));
    return ok && std::abs(bootSeconds - qint64(bootTag().toUInt(nullptr, 16))) <= 120;
}

bool isProcessGone(qint64 id)
{
    const FileHandle process(::OpenProcess(SYNCHRONIZE, FALSE, DWORD(id)));
    if (!process.valid())
        return ::GetLastError() == ERROR_INVALID_PARAMETER; // no such process
    return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

HostError UpdateLockTraits::close(Value lock)
{
    // Fails harmlessly for a mutex that was never acquired.
    ::ReleaseMutex(lock);
    return ::CloseHandle(lock) ? HostError{} : lastError();
}

Path lockFileName(const Path &name)
{
    return name; // Windows locks with a named mutex, no file
}

HostError openUpdateLock(const Path &path, UpdateLock &lock)
{
    // A mutex of the whole system named after the file, so that the users of a terminal server
    // share it; the file itself cannot be locked, since ReplaceFileW must replace it.
    const Path final = canonical(path);
    const QByteArray digest =
        QCryptographicHash::hash((final.isEmpty() ? path : final).toLower().toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex();
    const QString name = QStringLiteral("Global\\RXUpdater-") + QString::fromLatin1(digest);
    // Where no mutex can be made, the update goes on without.
    lock.reset(::CreateMutexW(nullptr, FALSE, wide(name)));
    return {};
}

LockAttempt tryLockForUpdate(NativeFile lock)
{
    switch (::WaitForSingleObject(lock, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: // its holder ended without releasing it
        return {LockAttempt::Outcome::Taken, {}};
    case WAIT_TIMEOUT: // another program keeps it
        return {LockAttempt::Outcome::Busy, HostError::fromWindows(ERROR_LOCK_VIOLATION)};
    default:
        return {LockAttempt::Outcome::Failed, lastError()};
    }
}

// The update lock is a mutex here, which has no shared hold. None is needed: a save in place
// opens the file for no sharing at all, so it cannot begin while a reader has the file open, and
// a reader cannot open it while the save writes.
SharedHold tryHoldShared(const Path &, UpdateLock &)
{
    return SharedHold::Refused;
}

} // namespace hostfiles
