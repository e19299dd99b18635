// Signed programs with any bytes changed: the signature check never crashes, and it accepts a
// file only when everything the signature vouches for is exactly as in one of the signed
// originals in tests/fixtures/signed-programs/ (made by make_signed_programs.sh, whose keys are
// gone, so no other file can carry a valid signature of theirs).
//
// What an accepted file may change against its original: the checksum field and the certificate
// table's directory entry (both outside the digest), and the unsigned parts of the PKCS#7
// (certificates, unsigned attributes such as the timestamp, and the encoding around them), plus
// further table entries after the first, as long as each of them is a signature of the image too;
// with the keys gone, that can only be a copy of an original's signature, so every further entry
// must hold an original's signature value. What it may not change: any other byte before the
// table, where the table starts, that the table reaches the end of the file, the signed content
// with the image digest, the signature value, and the rule that only up to 7 zero bytes follow
// the signature inside its entry. These facts are read from the originals by a small parse of
// their own here, not by the code under test.
//
// Every input is also checked with the image digest made as a download makes it, from the bytes in
// pieces as they arrive; the verdict must be the same word for word.
//
// Every accepted input is checked once more at a time after every certificate has ended. Only a
// verified timestamp can carry it then, and the time-stamping key is gone too: so such an input
// must still hold the timestamp signature of an original that has one, and an input whose
// timestamp fails its checks must never pass this second look.
#include "AppError.h"
#include "CodeSignature.h"
#include "ImageDigestStream.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtEndian>

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <vector>

// libFuzzer's own mutation, for the inputs that the custom mutator leaves to it.
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_signature: %s\n", what);
    std::abort();
}

quint32 u32At(QByteArrayView bytes, qsizetype offset)
{
    return qFromLittleEndian<quint32>(bytes.data() + offset);
}

struct SequenceHeader
{
    qsizetype headerLength;
    qint64 valueLength;

    qint64 totalLength() const { return headerLength + valueLength; }
};

// The header of the SEQUENCE that starts `bytes`, if it has a definite length.
std::optional<SequenceHeader> sequenceHeader(QByteArrayView bytes)
{
    if (bytes.size() < 2 || quint8(bytes[0]) != 0x30)
        return std::nullopt;
    const quint8 first = quint8(bytes[1]);
    if (first < 0x80)
        return SequenceHeader{2, first};
    const int lengthBytes = first & 0x7f;
    if (lengthBytes == 0 || lengthBytes > 4 || bytes.size() < 2 + lengthBytes)
        return std::nullopt;
    qint64 length = 0;
    for (int i = 0; i < lengthBytes; ++i)
        length = (length << 8) | quint8(bytes[2 + i]);
    return SequenceHeader{2 + lengthBytes, length};
}

struct Original
{
    QByteArray bytes;
    qsizetype checksumOffset = 0;
    qsizetype tableEntryOffset = 0;
    qsizetype tableOffset = 0;
    QByteArray signatureValue;  // the signer's RSA signature: unique for the bytes it signs
    QByteArray signedContent;   // the value bytes of the content that holds the image digest
    QByteArray timestampSignature;  // the signature value of its timestamp; empty without one
};

QByteArray stringBytes(const ASN1_STRING *string)
{
    return QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(string)),
                      ASN1_STRING_length(string));
}

// The signature value of the RFC 3161 token or the countersignature among a signer's unsigned
// attributes; empty when it has neither.
QByteArray timestampSignatureOf(PKCS7_SIGNER_INFO *signer)
{
    const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> tokenType(
        OBJ_txt2obj("1.3.6.1.4.1.311.3.3.1", 1), &ASN1_OBJECT_free);
    const STACK_OF(X509_ATTRIBUTE) *attributes = PKCS7_get_attributes(signer);
    const ASN1_OBJECT *types[] = {tokenType.get(), OBJ_nid2obj(NID_pkcs9_countersignature)};
    for (const ASN1_OBJECT *type : types) {
        const int index = X509at_get_attr_by_OBJ(attributes, type, -1);
        if (index < 0)
            continue;
        const ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(X509at_get_attr(attributes, index), 0);
        if (value == nullptr || value->type != V_ASN1_SEQUENCE)
            fail("an original's timestamp is no SEQUENCE");
        const ASN1_STRING *sequence = value->value.sequence;
        const auto *cursor = ASN1_STRING_get0_data(sequence);
        if (type != tokenType.get()) {
            const std::unique_ptr<PKCS7_SIGNER_INFO, decltype(&PKCS7_SIGNER_INFO_free)> counter(
                d2i_PKCS7_SIGNER_INFO(nullptr, &cursor, ASN1_STRING_length(sequence)),
                &PKCS7_SIGNER_INFO_free);
            if (!counter)
                fail("an original's countersignature does not parse");
            return stringBytes(counter->enc_digest);
        }
        const std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> token(
            d2i_CMS_ContentInfo(nullptr, &cursor, ASN1_STRING_length(sequence)),
            &CMS_ContentInfo_free);
        STACK_OF(CMS_SignerInfo) *signers = token ? CMS_get0_SignerInfos(token.get()) : nullptr;
        if (sk_CMS_SignerInfo_num(signers) != 1)
            fail("an original's timestamp token does not parse");
        return stringBytes(CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(signers, 0)));
    }
    return {};
}

Original readOriginal(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("cannot read an original");
    Original o;
    o.bytes = file.readAll();
    const qsizetype pe = u32At(o.bytes, 0x3c);
    const qsizetype optionalHeader = pe + 4 + 20;
    const bool pe32Plus = qFromLittleEndian<quint16>(o.bytes.constData() + optionalHeader) == 0x20b;
    o.checksumOffset = optionalHeader + 64;
    o.tableEntryOffset = optionalHeader + (pe32Plus ? 112 : 96) + 4 * 8;
    o.tableOffset = u32At(o.bytes, o.tableEntryOffset);

    const QByteArray der = o.bytes.mid(o.tableOffset + 8, u32At(o.bytes, o.tableOffset) - 8);
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    const std::unique_ptr<PKCS7, decltype(&PKCS7_free)> pkcs7(
        d2i_PKCS7(nullptr, &cursor, der.size()), &PKCS7_free);
    if (!pkcs7 || !PKCS7_type_is_signed(pkcs7.get()))
        fail("an original holds no SignedData");
    PKCS7_SIGNER_INFO *signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(pkcs7.get()), 0);
    o.signatureValue = stringBytes(signer->enc_digest);
    o.timestampSignature = timestampSignatureOf(signer);
    const ASN1_STRING *content = pkcs7->d.sign->contents->d.other->value.sequence;
    const QByteArrayView contentBytes(ASN1_STRING_get0_data(content), ASN1_STRING_length(content));
    const auto header = sequenceHeader(contentBytes);
    if (!header || header->totalLength() != contentBytes.size())
        fail("an original's content is no SEQUENCE");
    o.signedContent = contentBytes.sliced(header->headerLength).toByteArray();
    return o;
}

struct Fixture
{
    std::vector<Original> originals;
    SignaturePolicy policy;
    SignaturePolicy latePolicy;  // after every certificate's end
    QTemporaryDir inputDir;
    QString inputPath;
    QFile inputFile;
};

Fixture *fixture = nullptr;

// Whether every entry of `entries` (the table after its first entry) holds the signature value
// of an original.
bool furtherEntriesHoldOriginalSignatures(QByteArrayView entries)
{
    while (!entries.isEmpty()) {
        if (entries.size() < 8)
            return false;
        const qsizetype length = u32At(entries, 0);
        if (length < 8 || length > entries.size())
            return false;
        const QByteArrayView entry = entries.first(length);
        if (std::none_of(fixture->originals.cbegin(), fixture->originals.cend(),
                         [&](const Original &o) { return entry.contains(o.signatureValue); }))
            return false;
        entries = entries.sliced(std::min<qsizetype>((length + 7) & ~7, entries.size()));
    }
    return true;
}

// Whether an accepted `input` differs from `o` only where a signed file may differ.
bool keepsWhatIsSigned(QByteArrayView input, const Original &o)
{
    const qsizetype table = o.tableOffset;
    if (input.size() < table + 8)
        return false;
    const QByteArrayView original(o.bytes);
    const auto same = [&](qsizetype from, qsizetype to) {
        return input.sliced(from, to - from) == original.sliced(from, to - from);
    };
    if (!same(0, o.checksumOffset) || !same(o.checksumOffset + 4, o.tableEntryOffset)
        || !same(o.tableEntryOffset + 8, table))
        return false;
    // The table starts where it did and nothing follows it outside the digest.
    const qsizetype tableSize = input.size() - table;
    if (u32At(input, o.tableEntryOffset) != quint32(table)
        || u32At(input, o.tableEntryOffset + 4) != quint32(tableSize))
        return false;

    const qsizetype entryLength = u32At(input, table);
    if (entryLength < 8 || entryLength > tableSize)
        return false;
    const QByteArrayView entry = input.sliced(table + 8, entryLength - 8);
    const auto header = sequenceHeader(entry);
    if (!header || header->totalLength() > entry.size())
        return false;
    const qsizetype derLength = header->totalLength();
    const qsizetype derEnd = table + 8 + derLength;
    const qsizetype nextEntry = table + std::min<qsizetype>((entryLength + 7) & ~7, tableSize);
    const QByteArrayView padding = input.sliced(derEnd, nextEntry - derEnd);
    if (padding.size() > 7 || padding.count('\0') != padding.size())
        return false;
    const QByteArrayView der = entry.first(derLength);
    return der.contains(o.signatureValue) && der.contains(o.signedContent)
        && furtherEntriesHoldOriginalSignatures(input.sliced(nextEntry));
}


// The refusal's message, or "" when the file is accepted.
QString verdictOf(const QString &path, const SignaturePolicy &policy)
{
    try {
        verifyCodeSignature(path, policy);
    } catch (const AppError &error) {
        return error.message();
    }
    return {};
}

bool accepts(const QString &path, const SignaturePolicy &policy)
{
    return verdictOf(path, policy).isEmpty();
}

// The verdict with the image digest made from the bytes in pieces of `piece` bytes.
QString streamedVerdictOf(QByteArrayView input, qsizetype piece)
{
    ImageDigestStream stream;
    for (qsizetype at = 0; at < input.size(); at += piece)
        stream.add(input.sliced(at, std::min(piece, input.size() - at)));
    SignaturePolicy policy = fixture->policy;
    policy.imageDigest = stream.finish();
    return verdictOf(fixture->inputPath, policy);
}

void put32(QByteArray &bytes, qsizetype offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

// An original with one to three small edits. Blind mutations of a whole file almost never leave
// a signature that the check could still accept, so the question whether it accepts too much
// would hardly be asked; these edits stay near acceptance. Growing or shrinking the table keeps
// its directory size (and sometimes the first entry's length) in step, so that the framing
// checks pass and the check has to judge the bytes themselves.
QByteArray nearOriginal(std::minstd_rand &random)
{
    const Original &o = fixture->originals[random() % fixture->originals.size()];
    QByteArray bytes = o.bytes;
    const auto pick = [&](qsizetype below) { return qsizetype(random() % quint64(below)); };
    for (int edits = 1 + pick(3); edits > 0; --edits) {
        const qsizetype tableSize = bytes.size() - o.tableOffset;
        switch (pick(6)) {
        case 0:  // any byte
            bytes[pick(bytes.size())] = char(random());
            break;
        case 1:  // a byte of the table
            bytes[o.tableOffset + pick(tableSize)] = char(random());
            break;
        case 2:  // the checksum, which no signature covers
            put32(bytes, o.checksumOffset, quint32(random()));
            break;
        case 3: {  // bytes at the end, inside the table or after it
            const qsizetype count = 1 + pick(16);
            for (qsizetype i = 0; i < count; ++i)
                bytes.append(pick(2) == 0 ? '\0' : char(random()));
            if (pick(4) != 0)
                put32(bytes, o.tableEntryOffset + 4, quint32(tableSize + count));
            if (pick(2) == 0)
                put32(bytes, o.tableOffset, u32At(bytes, o.tableOffset) + quint32(count));
            break;
        }
        case 4: {  // the first entry once more as a further entry, at times with a byte changed
            const qsizetype entryLength = u32At(bytes, o.tableOffset);
            if (entryLength < 8 || entryLength > tableSize || bytes.size() % 8 != 0)
                break;
            QByteArray copy = bytes.mid(o.tableOffset, entryLength);
            copy.append(QByteArray((8 - copy.size() % 8) % 8, '\0'));
            if (pick(2) == 0)
                copy[8 + pick(copy.size() - 8)] = char(random());
            bytes.append(copy);
            put32(bytes, o.tableEntryOffset + 4, quint32(tableSize + copy.size()));
            break;
        }
        default: {  // bytes off the end of the table
            const qsizetype count = 1 + pick(std::min<qsizetype>(tableSize - 8, 16));
            bytes.chop(count);
            put32(bytes, o.tableEntryOffset + 4, quint32(tableSize - count));
            if (pick(2) == 0)
                put32(bytes, o.tableOffset, u32At(bytes, o.tableOffset) - quint32(count));
            break;
        }
        }
    }
    return bytes;
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int seed)
{
    std::minstd_rand random(seed);
    if (random() % 4 != 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    const QByteArray bytes = nearOriginal(random);
    if (size_t(bytes.size()) > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::copy(bytes.cbegin(), bytes.cend(), data);
    return size_t(bytes.size());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static Fixture loaded;
    fixture = &loaded;
    const QDir fixtures(QStringLiteral(RX_SIGNATURE_FIXTURES));
    QFile publisher(fixtures.filePath(QStringLiteral("publisher.txt")));
    if (!publisher.open(QIODevice::ReadOnly))
        fail("cannot read publisher.txt");
    // 1 January 2025: inside every certificate's validity and after the timestamp; 2050: after
    // every certificate's end.
    loaded.policy = SignaturePolicy{QString::fromUtf8(publisher.readAll().trimmed()),
                                    fixtures.filePath(QStringLiteral("roots.pem")), false,
                                    QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc()),
                                    std::nullopt};
    loaded.latePolicy = loaded.policy;
    loaded.latePolicy.now = QDateTime(QDate(2050, 6, 1), QTime(0, 0), QTimeZone::utc());

    // One input file, rewritten in place for every run.
    if (!loaded.inputDir.isValid())
        fail("cannot make a temporary folder");
    loaded.inputPath = loaded.inputDir.filePath(QStringLiteral("input.exe"));
    loaded.inputFile.setFileName(loaded.inputPath);
    if (!loaded.inputFile.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
        fail("cannot create the input file");

    const QStringList names = fixtures.entryList({QStringLiteral("*.exe")}, QDir::Files);
    for (const QString &name : names) {
        Original original = readOriginal(fixtures.filePath(name));
        // Without accepted originals the oracle would never be asked anything.
        if (!accepts(fixtures.filePath(name), loaded.policy)
            || !keepsWhatIsSigned(original.bytes, original))
            fail("an original is not accepted as it is");
        // Without originals that only their timestamp carries, the late look would ask nothing.
        if (accepts(fixtures.filePath(name), loaded.latePolicy)
            != !original.timestampSignature.isEmpty())
            fail("an original's timestamp does not decide the late verdict");
        loaded.originals.push_back(std::move(original));
    }
    if (loaded.originals.empty())
        fail("no originals");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QFile &file = fixture->inputFile;
    if (!file.seek(0)
        || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size)
        || !file.resize(qint64(size)))
        fail("cannot write the input file");
    const QByteArrayView input(data, qsizetype(size));
    const QString verdict = verdictOf(fixture->inputPath, fixture->policy);
    if (streamedVerdictOf(input, qsizetype(1 + size % 199)) != verdict)
        fail("the digest made as the bytes arrived gave another verdict than the file's");
    if (!verdict.isEmpty())
        return 0;
    if (std::none_of(fixture->originals.cbegin(), fixture->originals.cend(),
                     [&](const Original &o) { return keepsWhatIsSigned(input, o); }))
        fail("accepted a file that differs from every original where it is signed");
    if (accepts(fixture->inputPath, fixture->latePolicy)
        && std::none_of(fixture->originals.cbegin(), fixture->originals.cend(),
                        [&](const Original &o) {
                            return !o.timestampSignature.isEmpty() && keepsWhatIsSigned(input, o)
                                && input.contains(o.timestampSignature);
                        }))
        fail("accepted after the certificates' end without an original's timestamp");
    return 0;
}
