/*
 * Buffers the first headerLimit bytes, or all of them if the file is shorter, until the PE headers
 * can be read, then hashes each later chunk as it arrives, keeping only the parts digestedRanges
 * names. m_position tracks where each chunk lies in the file. Once any step fails, m_unusable
 * stops all further work and finish gives no digest.
 */
#include "ImageDigestStream.h"

#include "AppError.h"

#include <QBuffer>

#include <algorithm>
#include <utility>

ImageDigestStream::ImageDigestStream() = default;

bool ImageDigestStream::start()
{
    QBuffer headers;
    headers.setData(m_start);
    headers.open(QIODevice::ReadOnly);
    try {
        m_layout = PeImage::readHeaders(headers);
    } catch (const AppError &) {
        m_unusable = true; // the check after saving refuses the file with its reason
        return false;
    }
    m_context.reset(EVP_MD_CTX_new());
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1) {
        m_unusable = true;
        return false;
    }
    // The kept bytes are hashed from position 0 and the buffer is released; later chunks continue
    // at m_position.
    const QByteArray kept = std::exchange(m_start, QByteArray());
    hash(kept);
    return !m_unusable;
}

void ImageDigestStream::add(QByteArrayView bytes)
{
    if (m_unusable)
        return;
    if (!m_layout) {
        const qsizetype taken = std::min(bytes.size(), headerLimit - m_start.size());
        m_start.append(bytes.first(taken));
        if (m_start.size() < headerLimit || !start())
            return;
        bytes = bytes.sliced(taken);
    }
    hash(bytes);
}

void ImageDigestStream::hash(QByteArrayView bytes)
{
    const quint64 from = m_position;
    m_position += quint64(bytes.size());
    // Example: with the checksum at 0x128, a chunk covering 0x100 to 0x200 adds 0x100–0x128 and
    // 0x12C–0x200 when the directory entry lies further on; bytes past the table offset only
    // advance m_position.
    for (const ByteRange &range : digestedRanges(*m_layout)) {
        const quint64 first = std::max(range.from, from);
        const quint64 end = std::min(range.to, m_position);
        if (first < end
            && EVP_DigestUpdate(m_context.get(), bytes.data() + (first - from), end - first) != 1)
            m_unusable = true;
    }
}

std::optional<PrecomputedImageDigest> ImageDigestStream::finish()
{
    if (m_unusable || (!m_layout && !start()))
        return std::nullopt;
    if (m_position < m_layout->certificateTableOffset)
        return std::nullopt;
    QByteArray digest = finalDigest(m_context.get());
    if (digest.isEmpty())
        return std::nullopt;
    return PrecomputedImageDigest{QByteArray(EVP_MD_get0_name(EVP_sha256())),
                                  m_layout->checksumOffset, m_layout->certificateEntryOffset,
                                  m_layout->certificateTableOffset, std::move(digest)};
}
