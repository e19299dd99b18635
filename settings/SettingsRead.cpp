/*
 * Reads the settings file whole through the host-file layer and sorts the result into Read,
 * Missing or Unreadable. A file found missing gets one retry after an interrupted save's file is
 * put back. isThere() only opens the file, and unreadableText() gives the message used when a read
 * fails.
 */
#include "SettingsRead.h"

#include "AtomicFile.h"
#include "HostFileSystem.h"
#include "HostFiles.h"
#include "ReplacementHost.h"

namespace settingsfile {

ReadResult read(const QString &windowsPath, Reader reader)
{
    const QString hostPath = hostfs::toHost(windowsPath);
    // A path with no host form yields the default result, Outcome::Missing with no error.
    if (hostPath.isEmpty())
        return {};
    ReadResult result;
    const hostfiles::Path path = hostfiles::fromHostText(hostPath);
    // A caller that already holds the update lock says so, and the read is told the lock is held.
    const auto held = reader == Reader::LockHolder ? hostfiles::UpdateLockHeld::Yes
                                                   : hostfiles::UpdateLockHeld::No;
    result.error = hostfiles::readBesideSaves(path, kMostBytes, result.bytes, held);
    // Read again only when the file was missing and restoring an interrupted save put something
    // back.
    if (hostfiles::isMissing(result.error) && atomicfile::restoreInterrupted(path))
        result.error = hostfiles::readBesideSaves(path, kMostBytes, result.bytes, held);
    if (!result.error)
        result.outcome = ReadResult::Outcome::Read;
    else if (hostfiles::isMissing(result.error))
        result.outcome = ReadResult::Outcome::Missing;
    else
        result.outcome = ReadResult::Outcome::Unreadable;
    return result;
}

bool isThere(const QString &windowsPath)
{
    const QString hostPath = hostfs::toHost(windowsPath);
    if (hostPath.isEmpty())
        return false;
    // A read finds a file missing when it cannot open it for that reason, and puts back what an
    // ended save left moved aside.
    const hostfiles::Path path = hostfiles::fromHostText(hostPath);
    hostfiles::FileHandle file;
    // Any open failure other than "missing" counts as there. When the file is missing, the answer
    // is whether a restore brought it back.
    return !hostfiles::isMissing(hostfiles::openForReading(path, file))
           || atomicfile::restoreInterrupted(path);
}

QString unreadableText(const QString &windowsPath)
{
    return QStringLiteral("Die Einstellungsdatei %1 kann nicht gelesen werden").arg(windowsPath);
}

} // namespace settingsfile
