#pragma once

#include "BodyBuffer.h"
#include "BackgroundDigest.h"
#include "StreamedReplacement.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class HeldFile;

// The response buffer of an installer download: the body goes through a buffer of a fixed size
// into a temporary file beside the target as it arrives, whatever its framing, so that memory
// stays small for any body and the target appears only when it is whole. A file that cannot be
// created or written is reported when the body is saved; the bytes that come after such a failure
// are taken and dropped, so that the response is read to its end as the download sequence expects.
// The image digest of the body is made as it is written, for the check after saving, on a thread
// of its own: the buffer just written is hashed while the next one fills.
//
// What a server can cost is bounded: a body over maxBytes ends the download (refused up front
// when its announced length passes the bound), and so does a write that would leave less free
// space on the target's disk than 1 GiB or 5 % of the disk, whichever is more. Both throw
// AppError; the temporary file goes with the buffer.
class InstallerBuffer : public BodyBuffer
{
public:
    // Bytes collected before they are written to the file.
    static constexpr qint64 writeSize = qint64(1) << 20;
    // The largest body unless the settings say otherwise ([Download] MaxSize, in MiB).
    static constexpr qint64 defaultMaxBytes = qint64(4) << 30;
    // The free space a download always leaves on its disk: this much, or the share below.
    static constexpr qint64 leastFreeBytes = qint64(1) << 30;
    static constexpr int leastFreePercent = 5;

    // Free and total bytes of the disk that holds the target; nothing when unknown.
    struct DiskSpace
    {
        qint64 available = 0;
        qint64 total = 0;
    };
    using SpaceQuery = std::function<std::optional<DiskSpace>()>;

    // spaceQuery left empty asks the file system about the target's folder.
    explicit InstallerBuffer(QString targetHostPath, qint64 maxBytes = defaultMaxBytes,
                             SpaceQuery spaceQuery = {});
    ~InstallerBuffer() override;
    InstallerBuffer(const InstallerBuffer &) = delete;
    InstallerBuffer &operator=(const InstallerBuffer &) = delete;

    // Notes the announced length (space on the disk is reserved step by step towards it); never
    // fails, since nothing is set aside in memory.
    bool reserve(qint64 length) override;
    char *room(qint64 n) override;
    void commit(qint64 n) override;
    void clear() override;
    qint64 size() const override { return m_size; }

    // Puts the body in the target's place and holds it open for reading in `saved`.
    atomicfile::Result save(HeldFile &saved);
    // After a save: the image digest of the saved bytes, when they allowed one.
    std::optional<PrecomputedImageDigest> imageDigest() { return m_digest.finish(); }

private:
    // Writes the collected bytes to the file, creating it first; a failure is kept for save().
    void writeCollected();
    bool failed() const { return !m_fileResult; }

    // Throws when bytes more would pass the free-space floor.
    void checkFreeSpace(qint64 bytes) const;

    QString m_target;
    qint64 m_maxBytes = defaultMaxBytes;
    SpaceQuery m_spaceQuery;
    std::unique_ptr<atomicfile::StreamedReplacement> m_file;
    atomicfile::Result m_fileResult; // the first failure of the file, if any
    QByteArray m_collected; // writeSize bytes, or what room() asked for when that is more
    QByteArray m_hashed;    // the buffer written before, being hashed
    qint64 m_filled = 0;    // bytes of m_collected that are body bytes
    qint64 m_size = 0;      // body bytes taken so far
    qint64 m_announced = 0;
    BackgroundDigest m_digest; // of the bytes written; last, as it may be reading m_hashed
};
