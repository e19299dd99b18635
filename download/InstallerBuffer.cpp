/*
 * Collects a downloaded body in a fixed block and streams it into a replacement file for the
 * target. Before each write it checks the size limit and the free disk space, and it hashes what
 * was written. The file is created at the first write, dropped on any failure or clear(), and
 * committed by save().
 */
#include "InstallerBuffer.h"

#include "AppError.h"
#include "DownloadMessages.h"
#include "HeldFile.h"
#include "WinError.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

namespace {

std::optional<InstallerBuffer::DiskSpace> askFileSystem(const QString &targetHostPath)
{
    const QStorageInfo storage(QFileInfo(targetHostPath).absolutePath());
    if (!storage.isValid())
        return std::nullopt;
    return InstallerBuffer::DiskSpace{storage.bytesAvailable(), storage.bytesTotal()};
}

} // namespace

InstallerBuffer::InstallerBuffer(QString targetHostPath, qint64 maxBytes, SpaceQuery spaceQuery)
    : m_target(std::move(targetHostPath)), m_maxBytes(maxBytes),
      m_spaceQuery(std::move(spaceQuery)), m_collected(writeSize, Qt::Uninitialized)
{
    if (!m_spaceQuery)
        m_spaceQuery = [target = m_target] { return askFileSystem(target); };
}

void InstallerBuffer::checkFreeSpace(qint64 bytes) const
{
    const std::optional<DiskSpace> space = m_spaceQuery();
    if (!space)
        return; // a disk that tells nothing: the writes themselves tell whether the bytes fit
    // The floor is the larger of leastFreeBytes and leastFreePercent of the disk; dividing total
    // by 100 first keeps the product inside qint64.
    const qint64 floor = std::max(leastFreeBytes, space->total / 100 * leastFreePercent);
    if (space->available - bytes < floor)
        throw AppError(downloadmessages::notEnoughSpace());
}

InstallerBuffer::~InstallerBuffer() = default;

bool InstallerBuffer::reserve(qint64 length)
{
    clear();
    // An announced length over the limit fails at once, before any byte arrives; the limit is
    // given in MiB (>> 20). The length later tells the file its expected size.
    if (length > m_maxBytes)
        throw AppError(downloadmessages::tooLarge(m_maxBytes >> 20));
    m_announced = length;
    return true;
}

char *InstallerBuffer::room(qint64 n)
{
    // When n does not fit after m_filled, the collected bytes are written out first, and a request
    // larger than the block grows it.
    if (m_collected.size() - m_filled < n)
        writeCollected();
    if (m_collected.size() < n)
        m_collected.resize(n);
    return m_collected.data() + m_filled;
}

void InstallerBuffer::commit(qint64 n)
{
    m_filled += n;
    m_size += n;
    // m_size counts every committed byte, so a body with no announced length is still stopped at
    // m_maxBytes.
    if (m_size > m_maxBytes)
        throw AppError(downloadmessages::tooLarge(m_maxBytes >> 20));
    if (m_filled >= writeSize)
        writeCollected();
}

void InstallerBuffer::clear()
{
    m_file.reset(); // the temporary file goes
    m_fileResult = {};
    m_digest.restart();
    m_filled = 0;
    m_size = 0;
    m_announced = 0;
}

void InstallerBuffer::writeCollected()
{
    const QByteArrayView bytes(m_collected.constData(), m_filled);
    m_filled = 0;
    // After a failure, bytes are dropped without writing, and m_fileResult keeps the first error
    // for save().
    if (failed())
        return;
    checkFreeSpace(bytes.size());
    if (!m_file) {
        // A target on no drive of this host has no folder to create the file in.
        if (m_target.isEmpty()) {
            m_fileResult = {atomicfile::Stage::Create,
                            HostError::fromWindows(winerror::PathNotFound)};
            return;
        }
        m_file = std::make_unique<atomicfile::StreamedReplacement>(
            hostfiles::fromHostText(m_target));
        m_file->expectLength(m_announced);
        m_fileResult = m_file->create();
    }
    if (!failed())
        m_fileResult = m_file->append(bytes);
    if (failed()) {
        m_file.reset(); // the partial file goes at once
        return;
    }
    // The bytes written are hashed in their buffer while the buffer of the ones before fills.
    m_digest.add(bytes);
    std::swap(m_collected, m_hashed);
    if (m_collected.size() < writeSize)
        m_collected.resize(writeSize);
}

atomicfile::Result InstallerBuffer::save(HeldFile &saved)
{
    // Writes the last partial block, then commits; an earlier failure is returned without a
    // commit.
    writeCollected();
    if (failed())
        return m_fileResult;
    const atomicfile::Result committed = m_file->commit(saved);
    m_file.reset();
    return committed;
}
