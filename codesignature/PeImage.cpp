#include "PeImage.h"

#include "DerElement.h"
#include "OpenSslHandles.h"
#include "SignatureRefusal.h"

#include <QtEndian>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace {

// A certificate table is a few kilobytes; anything near this size is not one we sign.
constexpr quint64 maxCertificateTableSize = 16 * 1024 * 1024;
constexpr quint64 digestBufferSize = 1024 * 1024;

constexpr quint16 pe32Magic = 0x10b;
constexpr quint16 pe32PlusMagic = 0x20b;
constexpr quint16 certificateRevision2 = 0x0200;
constexpr quint16 certificateTypePkcsSignedData = 0x0002;
constexpr quint64 certificateTableDirectory = 4;
constexpr quint64 minDataDirectories = certificateTableDirectory + 1;

quint64 alignTo8(quint64 value)
{
    return (value + 7) & ~quint64(7);
}

// Exactly `length` bytes from `offset`, which the caller has checked against the file size. A
// length that the array cannot hold is refused rather than read into an empty array.
QByteArray readExactly(QIODevice &file, quint64 offset, quint64 length)
{
    if (length > quint64(std::numeric_limits<qsizetype>::max()))
        refuseSignature(SignatureRefusal::FileUnreadable);
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (!file.seek(static_cast<qint64>(offset))
        || file.read(bytes.data(), bytes.size()) != bytes.size())
        refuseSignature(SignatureRefusal::FileUnreadable);
    return bytes;
}

// A little-endian field of `bytes`. The callers check their offsets against what they read; a
// field that still does not lie wholly inside is damage, never a read beyond the array.
template <typename T>
T fieldAt(const QByteArray &bytes, quint64 offset)
{
    const auto size = static_cast<quint64>(bytes.size());
    if (offset > size || size - offset < sizeof(T))
        refuseSignature(SignatureRefusal::Damaged);
    return qFromLittleEndian<T>(bytes.constData() + offset);
}

quint16 u16At(const QByteArray &bytes, quint64 offset)
{
    return fieldAt<quint16>(bytes, offset);
}

quint32 u32At(const QByteArray &bytes, quint64 offset)
{
    return fieldAt<quint32>(bytes, offset);
}

struct RawData
{
    quint64 offset;
    quint64 size;
};

// Offsets and sizes are computed in 64 bits: every field read is at most 32 bits wide, so the
// sums below cannot overflow, and a table "ending" at the file's end by 32-bit wrap-around does not.
// The headers are read from the first `readable` bytes; the sections and the table are checked
// against `fileSize`, which is the largest offset there is while the file's end is not known yet.
// Leaves the checks of the table's end to the caller; `imageEnd` is where the last section ends.
PeImage readLayout(QIODevice &file, quint64 readable, quint64 fileSize, quint64 &imageEnd)
{
    PeImage image;
    image.fileSize = fileSize;

    constexpr quint64 dosHeaderSize = 64;
    if (readable < dosHeaderSize)
        refuseSignature(SignatureRefusal::NotAProgram);
    const QByteArray dosHeader = readExactly(file, 0, dosHeaderSize);
    if (!dosHeader.startsWith("MZ"))
        refuseSignature(SignatureRefusal::NotAProgram);

    // Signature, file header and the optional header's magic: enough to tell a PE file.
    const quint64 peOffset = u32At(dosHeader, 0x3c);
    const quint64 optionalHeaderOffset = peOffset + 4 + 20;
    if (optionalHeaderOffset + 2 > readable)
        refuseSignature(SignatureRefusal::NotAProgram);
    const QByteArray peStart = readExactly(file, peOffset, 4 + 20 + 2);
    if (!peStart.startsWith(QByteArrayView("PE\0\0", 4)))
        refuseSignature(SignatureRefusal::NotAProgram);
    const quint64 sectionCount = u16At(peStart, 4 + 2);
    const quint64 optionalHeaderSize = u16At(peStart, 4 + 16);
    const quint16 magic = u16At(peStart, 4 + 20);
    if (magic != pe32Magic && magic != pe32PlusMagic)
        refuseSignature(SignatureRefusal::NotAProgram);
    const bool pe32Plus = magic == pe32PlusMagic;

    // From here on the file claims to be a PE file; what does not fit is damage.
    const quint64 sectionTableOffset = optionalHeaderOffset + optionalHeaderSize;
    const quint64 sectionTableEnd = sectionTableOffset + 40 * sectionCount;
    if (sectionTableEnd > readable)
        refuseSignature(SignatureRefusal::Damaged);
    const QByteArray headers = readExactly(file, 0, sectionTableEnd);

    const quint64 dataDirectoriesStart = pe32Plus ? 112 : 96;
    const quint64 directoryCountField = pe32Plus ? 108 : 92;
    if (optionalHeaderSize < dataDirectoriesStart)
        refuseSignature(SignatureRefusal::Damaged);
    const quint64 directoryCount = u32At(headers, optionalHeaderOffset + directoryCountField);
    if (directoryCount < minDataDirectories
        || directoryCount > (optionalHeaderSize - dataDirectoriesStart) / 8)
        refuseSignature(SignatureRefusal::Damaged);

    const quint64 headersSize = u32At(headers, optionalHeaderOffset + 60);
    if (headersSize < sectionTableEnd || headersSize > image.fileSize)
        refuseSignature(SignatureRefusal::Damaged);
    image.checksumOffset = optionalHeaderOffset + 64;
    image.certificateEntryOffset =
        optionalHeaderOffset + dataDirectoriesStart + 8 * certificateTableDirectory;
    image.certificateTableOffset = u32At(headers, image.certificateEntryOffset);
    image.certificateTableSize = u32At(headers, image.certificateEntryOffset + 4);

    // The digest covers the file linearly, so every byte before the table must belong to the
    // headers or to exactly one section: a gap would be a byte that no signature covers.
    std::vector<RawData> sections;
    for (quint64 i = 0; i < sectionCount; ++i) {
        const quint64 header = sectionTableOffset + 40 * i;
        const RawData raw{u32At(headers, header + 20), u32At(headers, header + 16)};
        if (raw.size != 0)
            sections.push_back(raw);
    }
    std::sort(sections.begin(), sections.end(),
              [](const RawData &a, const RawData &b) { return a.offset < b.offset; });
    imageEnd = headersSize;
    for (const RawData &section : sections) {
        if (section.offset != imageEnd || section.size > image.fileSize - section.offset)
            refuseSignature(SignatureRefusal::Damaged);
        imageEnd = section.offset + section.size;
    }
    return image;
}

} // namespace

PeImage PeImage::read(QIODevice &file)
{
    const qint64 size = file.size();
    if (size < 0)
        refuseSignature(SignatureRefusal::FileUnreadable);
    quint64 imageEnd = 0;
    const PeImage image = readLayout(file, quint64(size), quint64(size), imageEnd);

    if (!image.isSigned())
        return image;
    const quint64 tableEnd = image.certificateTableOffset + image.certificateTableSize;
    if (image.certificateTableOffset == 0 || tableEnd > image.fileSize)
        refuseSignature(SignatureRefusal::Damaged);
    if (tableEnd < image.fileSize)
        refuseSignature(SignatureRefusal::ChangedAfterSigning);
    if (image.certificateTableOffset < imageEnd || image.certificateTableOffset % 8 != 0
        || image.certificateTableSize < 8 || image.certificateTableSize > maxCertificateTableSize)
        refuseSignature(SignatureRefusal::SignatureInvalid);
    return image;
}

PeImage PeImage::readHeaders(QIODevice &start)
{
    const qint64 size = start.size();
    if (size < 0)
        refuseSignature(SignatureRefusal::FileUnreadable);
    quint64 imageEnd = 0;
    const PeImage image =
        readLayout(start, quint64(size), std::numeric_limits<quint64>::max(), imageEnd);
    if (!image.isSigned() || image.certificateTableOffset < imageEnd)
        refuseSignature(SignatureRefusal::SignatureInvalid);
    return image;
}

namespace {

// Bytes after a signature are where a payload would hide: only the zero padding to the next
// multiple of 8 may follow its DER inside the table.
bool isZeroPadding(const QByteArray &table, quint64 from, quint64 to)
{
    return from <= to && to - from <= 7
        && std::all_of(table.cbegin() + from, table.cbegin() + to, [](char c) { return c == 0; });
}

// The DER of the entry at `offset`, with the offset of the next entry; empty when the bytes there
// are no revision 2.0 SignedData entry that one DER element fills up to its padding.
struct TableEntry
{
    QByteArray der;
    quint64 next = 0;
    bool paddingOnly = true; // false: the entry is sound up to bytes that are no padding
};

std::optional<TableEntry> readEntry(const QByteArray &table, quint64 offset)
{
    const auto tableSize = quint64(table.size());
    if (tableSize - offset < 8)
        return std::nullopt;
    const quint64 entryLength = u32At(table, offset);
    if (entryLength < 8 || entryLength > tableSize - offset
        || u16At(table, offset + 4) != certificateRevision2
        || u16At(table, offset + 6) != certificateTypePkcsSignedData)
        return std::nullopt;
    const QByteArrayView content =
        QByteArrayView(table).sliced(qsizetype(offset + 8), qsizetype(entryLength - 8));
    const auto der = readDerElement(content);
    if (!der || der->tag != 0x30)
        return std::nullopt;
    TableEntry entry;
    entry.der = content.first(der->totalLength()).toByteArray();
    // The length may or may not count the padding; either way the next entry starts at a
    // multiple of 8.
    entry.next = std::min(alignTo8(offset + entryLength), tableSize);
    entry.paddingOnly = isZeroPadding(table, offset + 8 + quint64(der->totalLength()), entry.next);
    return entry;
}

} // namespace

SignatureTable readSignatureTable(QIODevice &file, const PeImage &image)
{
    const QByteArray table = readExactly(file, image.certificateTableOffset,
                                         image.certificateTableSize);
    const auto first = readEntry(table, 0);
    if (!first)
        refuseSignature(SignatureRefusal::SignatureInvalid);
    if (!first->paddingOnly)
        refuseSignature(SignatureRefusal::ChangedAfterSigning);

    SignatureTable signatures{first->der, {}};
    for (quint64 offset = first->next; offset < quint64(table.size());) {
        const auto entry = readEntry(table, offset);
        if (!entry || !entry->paddingOnly)
            refuseSignature(SignatureRefusal::ForeignTableData);
        signatures.further.append(entry->der);
        offset = entry->next;
    }
    return signatures;
}

std::array<ByteRange, 3> digestedRanges(const PeImage &image)
{
    return {{
        {0, image.checksumOffset},
        {image.checksumOffset + 4, image.certificateEntryOffset},
        {image.certificateEntryOffset + 8, image.certificateTableOffset},
    }};
}

QByteArray imageDigest(QIODevice &file, const PeImage &image, const EVP_MD *algorithm)
{
    const openssl::DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
        refuseSignature(SignatureRefusal::SignatureInvalid);

    std::vector<char> buffer(digestBufferSize);
    for (const ByteRange &range : digestedRanges(image)) {
        if (!file.seek(static_cast<qint64>(range.from)))
            refuseSignature(SignatureRefusal::FileUnreadable);
        for (quint64 left = range.to - range.from; left > 0;) {
            const qint64 wanted = static_cast<qint64>(std::min<quint64>(left, buffer.size()));
            const qint64 got = file.read(buffer.data(), wanted);
            if (got <= 0)
                refuseSignature(SignatureRefusal::FileUnreadable);
            if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) != 1)
                refuseSignature(SignatureRefusal::SignatureInvalid);
            left -= static_cast<quint64>(got);
        }
    }
    const QByteArray digest = finalDigest(context.get());
    if (digest.isEmpty())
        refuseSignature(SignatureRefusal::SignatureInvalid);
    return digest;
}

QByteArray finalDigest(EVP_MD_CTX *context)
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, reinterpret_cast<unsigned char *>(digest.data()), &length) != 1)
        return {};
    digest.resize(length);
    return digest;
}
