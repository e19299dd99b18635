#pragma once

#include "CodeSignature.h"
#include "OpenSslHandles.h"
#include "PeImage.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The image digest of a program file made from its bytes as they are written, front to back, so
// that the check after saving need not read them again. The headers in the first bytes say which
// parts the digest leaves out. The algorithm is SHA-256, that of nearly every signature: the
// signature that names it comes last, and one of another algorithm is hashed from the file.
// Bytes that allow no digest here give none, and the check hashes the file: headers that are
// not whole within headerLimit bytes or that the check would refuse, a file that ends before its
// certificate table.
class ImageDigestStream
{
public:
    // The most bytes kept from the start of the file until its headers can be read.
    static constexpr qsizetype headerLimit = 64 * 1024;

    ImageDigestStream();

    // The next bytes of the file.
    void add(QByteArrayView bytes);
    // The digest of the bytes added, when they allow one.
    std::optional<PrecomputedImageDigest> finish();

private:
    // Reads the headers from the bytes kept and starts the digest with them; false when the
    // bytes allow no digest.
    bool start();
    // Hashes what the digest covers of bytes that lie at m_position.
    void hash(QByteArrayView bytes);

    QByteArray m_start; // the first bytes, until the headers are read
    std::optional<PeImage> m_layout;
    openssl::DigestContext m_context;
    quint64 m_position = 0; // bytes hashed or passed over so far
    bool m_unusable = false;
};
