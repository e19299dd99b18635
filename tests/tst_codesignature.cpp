/*
 * Exercises verifyCodeSignature and ImageDigestStream with Qt Test. initTestCase makes a small
 * certificate authority with openssl. Each verdict row then builds a minimal PE image, signs it
 * with osslsigncode, edits the result as its Tamper value says and writes it to m_folder. The row
 * checks the refusal message twice: once reading the file, once with a digest streamed in pieces.
 * Helpers rewrite the certificate table and the DER of signatures and RFC 3161 tokens through
 * OpenSSL and a few hand-written DER routines. On Windows the files come ready-made from
 * RX_SIGNING_FIXTURES and only the checks run. Two further test functions compare the streamed
 * digest with the whole-file digest and show when the check uses a digest it is given.
 */
#include "CodeSignature.h"
#include "ImageDigestStream.h"
#include "MinimalPe.h"
#include "PeImage.h"

#include "AppError.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <openssl/ess.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Subject name of every code-signing certificate made in initTestCase and the default expected
// publisher of each row; rows that expect another name compare messages built from it exactly.
const QString publisher = u"Talvek Datentechnik Süd GmbH"_s;

// 1 June 2020: the expired certificates (2020) were valid then, and so was the whole CA.
constexpr qint64 june2020 = 1590969600;
// A time within the validity of the certificate that starts in 2030, and one before it.
constexpr qint64 june2031 = 1938038400;
// Used as the current time in the row whose signer is the future certificate and whose timestamp
// is june2031, so the claimed signing time lies after that current time.
constexpr qint64 january2028 = 1830297600;

// Selects the one edit that tampered() makes to the signed file before it is checked. None leaves
// the file as osslsigncode wrote it. The token values are passed on to withEditedToken, which
// fails for any value it does not handle.
enum class Tamper {
    None,
    ChecksumField,
    CodeByte,
    OverlayByte,
    SignatureByte,
    AppendAfterTable,
    ZerosInsideEntry,
    FurtherEntry,
    FurtherEntryRevision1,
    FurtherEntryOtherImage,
    FurtherEntrySameImage,
    FurtherEntryLongPadding,
    TableOutsideFile,
    TableHugeLength,
    TableWrapsAround,
    WrongRevision,
    Truncate,
    NotAProgram,
    AddCountersignature,
    ForeignTimestamp,
    ForeignNested,
    ForeignPrimary,
    NestedSignatureByte,
    DataContentType,
    SecondSigner,
    TimestampSignatureByte,
    TokenCertificateSwapped,
    AttributeCertificateV1InToken,
    AttributeCertificateV2InToken,
    TokenNamesAttributeCertificateSecond,
    TokenNamesAttributeCertificateFirst,
};

// One verdict row. verdict_data fills it with C++20 designated initializers, which must name the
// fields in the order declared here, so a new field has to fit that order in every row that sets
// it.
struct Case
{
    QString signer = u"leaf"_s;           // certificate that signs; empty: left unsigned
    // Passed to osslsigncode as -h for the primary signature; the rows use sha256, sha512, sha1
    // and md5.
    QString hash = u"sha256"_s;
    qint64 timestampAt = 0;               // RFC 3161 timestamp at this time; 0: none
    // Base name of the .chain and .key files that osslsigncode uses for the token; countersigned()
    // also signs its hand-made countersignature with this name's certificate and key.
    QString timestampSigner = u"tsa"_s;
    QString tokenCertificate = {};        // the token made over for this certificate of its key
    QString nestedSigner = {};            // signs a second, nested signature
    QString nestedHash = u"sha256"_s;
    qint64 nestedTimestampAt = 0;         // the nested signature's timestamp; 0: none
    Tamper tamper = Tamper::None;
    QString publisher = ::publisher;
    // File name inside m_folder, given to the policy as its roots and to osslsigncode verify as
    // both its CA file and its TSA CA file.
    QString roots = u"roots.pem"_s;
    bool allowSha1 = false;
    // Handed to SignaturePolicy unchanged; rows set it only through verdict_data's at() helper,
    // which gives a UTC time.
    std::optional<QDateTime> now = std::nullopt;
    bool pe32 = false;                    // PE32 instead of PE32+
    QString refusal = {};                 // the expected message; empty: accepted
    bool referenceAccepts = true;         // whether osslsigncode verify accepts it too
};

// Every refusal message shares this prefix, so the rows compare whole strings, prefix included.
QString refusal(const QString &reason)
{
    return u"Das Update wurde nicht gestartet: "_s + reason;
}

// Compared exactly with AppError::message(), so the wording here and in the check have to match
// letter for letter.
const QString notSigned = refusal(u"Die Datei ist nicht signiert"_s);
const QString notAProgram = refusal(u"Die Datei ist kein Windows-Programm"_s);
const QString damaged = refusal(u"Die Datei ist unvollständig oder beschädigt"_s);
const QString invalid = refusal(u"Die Signatur der Datei ist ungültig"_s);
const QString changed = refusal(u"Die Datei wurde nach dem Signieren verändert"_s);
const QString untrusted = refusal(u"Das Zertifikat des Herausgebers ist nicht vertrauenswürdig"_s);
const QString notForCode = refusal(
    u"Das Zertifikat des Herausgebers ist nicht zum Signieren von Programmen zugelassen"_s);
const QString expired = refusal(u"Das Zertifikat des Herausgebers ist abgelaufen"_s);
const QString notYetValid = refusal(u"Das Zertifikat des Herausgebers ist noch nicht gültig"_s);
const QString foreignData = refusal(u"Die Signaturtabelle der Datei enthält fremde Daten"_s);

// A refusal at the current time after the timestamp was set aside.
QString withUnverifiedTimestamp(const QString &refusal)
{
    return refusal + u"; der Zeitstempel der Signatur konnte nicht bestätigt werden"_s;
}

// digestNotAllowed(u"SHA-1"_s) puts the name between German quotation marks at the end, as the
// SHA-1 and MD5 rows expect.
QString digestNotAllowed(const QString &name)
{
    return refusal(u"Die Signatur der Datei verwendet das nicht zugelassene Hashverfahren „"_s
                   + name + u"“"_s);
}

// Deleter that calls the OpenSSL free function given as template argument, so each unique_ptr
// below carries its matching free routine in its type.
template <auto FreeFunction>
struct Free
{
    template <typename T>
    void operator()(T *p) const { FreeFunction(p); }
};

// 0 for a field outside the bytes: the fixture then fails to be made, with a message.
quint32 u32At(const QByteArray &bytes, qsizetype offset)
{
    // Reads a little-endian 32-bit field. With a 10-byte array, offset 6 is the last one read;
    // offset 7 gives 7 > 6 and returns 0, as does any negative offset.
    if (offset < 0 || offset > bytes.size() - 4)
        return 0;
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// The certificate table's directory entry and the primary entry's DER in a signed fixture.
struct TableView
{
    // Offset of the certificate-table directory entry in the headers: its first 32-bit field holds
    // the table's file offset, the second the table's size.
    quint32 entryOffset;
    // File offset of the table, where the primary entry's 8-byte header starts.
    quint32 offset;
    // Table size as the directory entry declares it, covering every entry.
    quint32 size;
    // Only the parsed PKCS7 structure, without the entry header and the zero padding after it;
    // empty when parsing fails.
    QByteArray der;
};

// Reads the directory entry, then the primary entry's length field at the table offset. The DER
// starts 8 bytes into the entry and runs for that length less 8. d2i_PKCS7 advances p past the
// structure it parsed, so the distance p has moved trims the alignment padding from the copy.
TableView tableOf(const QByteArray &file, bool pe32Plus)
{
    TableView t;
    t.entryOffset = MinimalPe::certificateEntryOffset(pe32Plus);
    t.offset = u32At(file, t.entryOffset);
    t.size = u32At(file, t.entryOffset + 4);
    const QByteArray entry = file.mid(t.offset + 8, u32At(file, t.offset) - 8);
    const auto *p = reinterpret_cast<const unsigned char *>(entry.constData());
    std::unique_ptr<PKCS7, Free<PKCS7_free>> parsed(d2i_PKCS7(nullptr, &p, entry.size()));
    t.der = parsed ? entry.left(p - reinterpret_cast<const unsigned char *>(entry.constData()))
                   : QByteArray();
    return t;
}

// The file with its certificate table replaced by one entry holding `der`.
QByteArray withSignature(const QByteArray &file, bool pe32Plus, const QByteArray &der)
{
    // Keeps the table's offset and cuts the file there, so every old entry and anything after them
    // goes, then appends one entry holding `der`. Example: a 1234-byte DER gives 1234 % 8 = 2, so
    // 6 zero bytes of padding and an entry length of 8 + 1234 + 6 = 1248, written both in the
    // entry header and in the directory's size field.
    const TableView t = tableOf(file, pe32Plus);
    const qsizetype padding = (8 - der.size() % 8) % 8;
    QByteArray entry(8, '\0');
    MinimalPe::put32(entry, 0, quint32(8 + der.size() + padding));
    // The same revision and type words that withFurtherEntry writes for the FurtherEntry rows;
    // WrongRevision overwrites the first with 0x0100.
    MinimalPe::put16(entry, 4, 0x0200);
    MinimalPe::put16(entry, 6, 0x0002);
    entry += der + QByteArray(padding, '\0');
    QByteArray result = file.left(t.offset) + entry;
    MinimalPe::put32(result, t.entryOffset + 4, quint32(entry.size()));
    return result;
}

// The element that starts `der`: its tag, where its value starts and how long that is.
struct DerHeader
{
    quint8 tag = 0;
    qsizetype valueStart = 0;
    // Stays -1 when the array is too small for a header or the value runs past its end; callers
    // test only this field.
    qsizetype valueLength = -1;
};

// Parses one DER header at `at`. Short form: length byte 0x05 means 5 value bytes starting at at +
// 2. Long form: 0x82 0x01 0x2c means two length bytes follow, giving 0x012c = 300, with the value
// starting at at + 4.
DerHeader derHeader(const QByteArray &der, qsizetype at = 0)
{
    DerHeader h;
    if (der.size() < at + 2)
        return h;
    h.tag = quint8(der[at]);
    qsizetype length = quint8(der[at + 1]);
    h.valueStart = at + 2;
    if (length >= 0x80) {
        const int bytes = length & 0x7f;
        length = 0;
        // Stops at the end of the array, so a header that promises more length bytes than remain
        // leaves valueStart at the end and the fit test below decides.
        for (int i = 0; i < bytes && h.valueStart < der.size(); ++i)
            length = (length << 8) | quint8(der[h.valueStart++]);
    }
    if (h.valueStart + length <= der.size())
        h.valueLength = length;
    return h;
}

// Encodes tag, shortest length and value. A 300-byte value: the loop prepends 0x2c, then 0x01, and
// the long-form prefix 0x82 goes in front, giving tag 82 01 2c. Below 0x80 the loop's bytes are
// replaced by a single length byte; an empty value gets 00, since the loop never runs.
QByteArray derElement(quint8 tag, const QByteArray &value)
{
    QByteArray length;
    for (qsizetype n = value.size(); n > 0; n >>= 8)
        length.prepend(char(n & 0xff));
    if (value.size() >= 0x80)
        length.prepend(char(0x80 | length.size()));
    else
        length = QByteArray(1, char(value.size()));
    return char(tag) + length + value;
}

// The whole elements that a constructed value holds, in order.
QList<QByteArray> derChildren(const QByteArray &value)
{
    QList<QByteArray> children;
    // Walks consecutive elements. One header that does not fit empties the whole result rather
    // than leaving a partial list, and callers such as withAttributeCertificate then reject it by
    // count.
    for (qsizetype at = 0; at < value.size();) {
        const DerHeader h = derHeader(value, at);
        if (h.valueLength < 0)
            return {};
        const qsizetype end = h.valueStart + h.valueLength;
        children.append(value.mid(at, end - at));
        at = end;
    }
    return children;
}

// The value bytes of the element at the start, ignoring anything after it; empty both for an empty
// value and for a header that does not fit.
QByteArray derValueOf(const QByteArray &element)
{
    const DerHeader h = derHeader(element);
    return h.valueLength < 0 ? QByteArray() : element.mid(h.valueStart, h.valueLength);
}

// An AttributeCertificate's three parts: its information, signature algorithm and value; a
// certificate set carries it without being able to judge it.
QByteArray attributeCertificateParts()
{
    // withAttributeCertificate stores these parts under a context tag and
    // withAttributeCertificateNamed hashes them under a SEQUENCE tag; both build from this one
    // function, so the set and the signing-certificate list refer to the same parts.
    return derElement(0x30, QByteArray::fromHex("020101"))
        + derElement(0x30, QByteArray::fromHex("06082a8648ce3d040302"))
        + derElement(0x03, QByteArray::fromHex("00"));
}

// A timestamp token (ContentInfo with SignedData) whose certificate set also holds an attribute
// certificate under the context tag [1] or [2]. The set lies outside what the time-stamping
// authority signed, so the token stays valid.
QByteArray withAttributeCertificate(const QByteArray &token, quint8 choiceTag)
{
    // A ContentInfo must have exactly two children, the content type and the [0] wrapper of the
    // SignedData. An empty token gives no children through derValueOf and derChildren, so the
    // count check returns empty, which editedToken treats as failure.
    const QList<QByteArray> contentInfo = derChildren(derValueOf(token));
    if (contentInfo.size() != 2)
        return {};
    // Unwraps [0] to reach the SignedData SEQUENCE, whose children are its version, digest
    // algorithms, content, the optional [0] certificate set and what follows.
    const QByteArray signedData = derValueOf(contentInfo[1]);
    QList<QByteArray> fields = derChildren(derValueOf(signedData));
    const QByteArray attributeCertificate = derElement(choiceTag, attributeCertificateParts());
    for (QByteArray &field : fields) {
        // The first child tagged 0xa0 is the certificate set, and the new element goes at its end,
        // after the certificates already there. A token without such a set returns empty.
        if (quint8(field[0]) == 0xa0) {
            field = derElement(0xa0, derValueOf(field) + attributeCertificate);
            // Rebuilds the ContentInfo around the edited fields with the same content type. The
            // signer infos are copied byte for byte, so their signatures are unchanged.
            return derElement(0x30, contentInfo[0]
                                        + derElement(0xa0, derElement(0x30, fields.join())));
        }
    }
    return {};
}

// A timestamp token whose signing-certificate list (version 1, as osslsigncode writes it) also
// names the attribute certificate of attributeCertificateParts(), after the signer's certificate
// or before it, signed anew with the authority's key; empty on failure.
QByteArray withAttributeCertificateNamed(const QByteArray &token,
                                         std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>> key,
                                         bool namedFirst)
{
    // Parses the token and reaches its first signer info and that signer's signing-certificate
    // attribute. A missing piece or a null key returns empty, and the key is then freed with its
    // unique_ptr.
    const auto *p = reinterpret_cast<const unsigned char *>(token.constData());
    const std::unique_ptr<PKCS7, Free<PKCS7_free>> parsed(d2i_PKCS7(nullptr, &p, token.size()));
    PKCS7_SIGNER_INFO *signer =
        parsed ? sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(parsed.get()), 0) : nullptr;
    ASN1_TYPE *value = signer == nullptr ? nullptr
        : PKCS7_get_signed_attribute(signer, NID_id_smime_aa_signingCertificate);
    if (!key || value == nullptr || value->type != V_ASN1_SEQUENCE)
        return {};
    // For a SEQUENCE, the ASN1_TYPE holds the whole encoding, tag included. derValueOf strips that
    // tag, and the children are the certificate ID list followed by any further fields.
    const QByteArray attribute(
        reinterpret_cast<const char *>(ASN1_STRING_get0_data(value->value.sequence)),
        ASN1_STRING_length(value->value.sequence));
    QList<QByteArray> fields = derChildren(derValueOf(attribute));
    if (fields.isEmpty())
        return {};
    QList<QByteArray> ids = derChildren(derValueOf(fields[0]));
    const QByteArray attributeCertificate = derElement(0x30, attributeCertificateParts());
    // A version 1 certificate ID is a SEQUENCE holding the SHA-1 hash of a certificate's DER; here
    // the hash is taken over the attribute certificate under a SEQUENCE tag.
    const QByteArray id = derElement(
        0x30, derElement(0x04, QCryptographicHash::hash(attributeCertificate,
                                                         QCryptographicHash::Sha1)));
    // namedFirst puts the attribute certificate ahead of the signer's own ID; the "first" and
    // "second" rows differ only in this order.
    if (namedFirst)
        ids.prepend(id);
    else
        ids.append(id);
    fields[0] = derElement(0x30, ids.join());
    const QByteArray edited = derElement(0x30, fields.join());
    // Replaces the attribute's encoded bytes in place. The signature over the signed attributes no
    // longer fits them until the signer info is signed again below.
    if (ASN1_STRING_set(value->value.sequence, edited.constData(), int(edited.size())) != 1)
        return {};
    signer->pkey = key.release();  // the signer info frees it
    // PKCS7_SIGNER_INFO_sign signs the signed attributes again with signer->pkey, so the token's
    // signature fits the edited list.
    if (PKCS7_SIGNER_INFO_sign(signer) != 1)
        return {};
    unsigned char *encoded = nullptr;
    const int length = i2d_PKCS7(parsed.get(), &encoded);
    // A failed encoding gives length -1, which is clamped to an empty result.
    const QByteArray result(reinterpret_cast<const char *>(encoded), qMax(length, 0));
    OPENSSL_free(encoded);
    return result;
}

// The file with `content` appended as one more table entry of `revision` and `type`, padded
// with zero bytes to a multiple of 8 and `extraPadding` more; empty on failure.
QByteArray withFurtherEntry(const QByteArray &file, bool pe32Plus, quint16 revision, quint16 type,
                            const QByteArray &content, qsizetype extraPadding = 0)
{
    // Appends one entry at the very end of the file and grows the directory's size field by the
    // entry's size, leaving the offset alone. This holds only when the table ends the file, as it
    // does right after signing. Empty content is refused.
    const quint32 entryOffset = MinimalPe::certificateEntryOffset(pe32Plus);
    // The new entry starts where the file ends, so the file size must be a multiple of 8 for the
    // entry to start on an 8-byte boundary.
    if (content.isEmpty() || file.size() % 8 != 0)
        return {};
    // Example: 8 bytes of content give padding 0, or 8 with extraPadding 8; 3 bytes of content
    // give 5 zeros.
    const qsizetype padding = (8 - content.size() % 8) % 8 + extraPadding;
    QByteArray entry(8, '\0');
    MinimalPe::put32(entry, 0, quint32(8 + content.size() + padding));
    MinimalPe::put16(entry, 4, revision);
    MinimalPe::put16(entry, 6, type);
    entry += content + QByteArray(padding, '\0');
    QByteArray result = file + entry;
    // The table's declared size grows by the whole entry, header and padding included.
    MinimalPe::put32(result, entryOffset + 4, u32At(file, entryOffset + 4) + quint32(entry.size()));
    return result;
}

// The refusal's message, or "" when the file is accepted.
QString verdictOf(QIODevice &file, const SignaturePolicy &policy)
{
    // Only AppError is turned into a message; any other exception leaves the test function.
    try {
        verifyCodeSignature(file, policy);
    } catch (const AppError &error) {
        return error.message();
    }
    return {};
}

QString verdictOf(const QByteArray &file, const SignaturePolicy &policy)
{
    // The same check over an in-memory copy. verdict uses it for the streamed-digest pass, after
    // it has read the checked file from disk.
    QBuffer device;
    device.setData(file);
    device.open(QIODevice::ReadOnly);
    return verdictOf(device, policy);
}

// The digest a stream makes of the file's bytes given in pieces of `piece` bytes.
std::optional<PrecomputedImageDigest> streamedDigest(const QByteArray &file, qsizetype piece)
{
    // Feeds the stream in slices: a 1000-byte file with piece 97 gives ten slices of 97 bytes and
    // a last one of 30.
    ImageDigestStream stream;
    for (qsizetype at = 0; at < file.size(); at += piece)
        stream.add(QByteArrayView(file).sliced(at, qMin(piece, file.size() - at)));
    // Yields no digest for the inputs that digestWhileWritten_data marks false, such as a cut
    // file, an unsigned program or one whose headers run past ImageDigestStream::headerLimit.
    return stream.finish();
}

// The image digest of a whole file, as the check makes it.
QByteArray fileDigest(const QByteArray &file)
{
    QBuffer device;
    device.setData(file);
    device.open(QIODevice::ReadOnly);
    // Always SHA-256, so digestWhileWritten can only compare files whose stream also picks
    // SHA-256, which its last check confirms.
    return imageDigest(device, PeImage::read(device), EVP_sha256());
}

QByteArray fixture(const QString &name)
{
    // Read from the source tree's fixtures, not from m_folder; empty when the file is missing,
    // which the callers' checks catch.
    QFile file(QStringLiteral(QT_TESTCASE_SOURCEDIR "/fixtures/signed-programs/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Registers Case with the meta-type system, so QTest::addColumn<Case> and QFETCH can carry it.
Q_DECLARE_METATYPE(Case)

class TestCodeSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verdict_data();
    void verdict();
    void digestWhileWritten_data();
    void digestWhileWritten();
    void precomputedDigest_data();
    void precomputedDigest();

private:
    // Relative names resolve inside m_folder, the same folder where tool() runs openssl and
    // osslsigncode.
    QString path(const QString &name) const { return QDir(m_folder).filePath(name); }
    bool tool(const QString &program, const QStringList &arguments);
    bool makeCertificate(const QString &name, const QString &subject, const QString &extensions,
                         const QString &issuer, const QString &notBefore = u"20190101000000Z"_s,
                         const QString &notAfter = u"20430101000000Z"_s, bool rsa = false);
    bool sign(const QString &signer, const Case &c, const QString &in, const QString &out,
              bool nested);
    QByteArray readFile(const QString &name) const;
    // Takes the file by value and returns the edited copy, or empty when an edit cannot be made.
    QByteArray tampered(QByteArray file, const Case &c);
    std::unique_ptr<X509, Free<X509_free>> certificate(const QString &name) const;
    std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>> key(const QString &name) const;
    QByteArray countersigned(const QByteArray &file, bool pe32Plus, const QString &signer);
    QByteArray signedOtherImage(const Case &c);
    QByteArray signedAgain(const Case &c, const QString &signer, const QString &hash);
    QByteArray withForeignUnsignedAttributes(const QByteArray &file, const Case &c);
    QByteArray withForeignPrimary(const QByteArray &file, const Case &c);
    QByteArray withDataContentType(const QByteArray &file, const Case &c);
    QByteArray withSecondSigner(const QByteArray &file, const Case &c);
    QByteArray withEditedToken(const QByteArray &file, const Case &c);
    QByteArray withTokenCertificate(const QByteArray &file, const Case &c);

    QTemporaryDir m_dir;
    // Where the certificates and the signed programs are: a temporary folder, or the folder that
    // RX_SIGNING_FIXTURES names. Where the signing tools run, they are made there (and stay);
    // on Windows, which has no build of the signing tool, a run on the build machine made them
    // and only their verdicts are taken here.
    QString m_folder;
    // True only on Windows. verdict then skips making the files and the osslsigncode cross-check,
    // and reads each row's checked file from m_folder by its data tag.
    bool m_madeElsewhere = false;
};

// Runs a tool in m_folder, so relative names such as ca.cnf and the key files resolve there. A
// process that does not finish within 60 seconds, crashes or exits non-zero counts as failure, and
// its error and standard output are logged.
bool TestCodeSignature::tool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(m_folder);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(u' ') << "failed:"
                             << process.readAllStandardError() << process.readAllStandardOutput();
        return false;
    }
    return true;
}

// Issues `name`.pem with key `name`.key (made unless it exists) through "openssl ca", so that its
// validity can lie in the past; `issuer` empty means self-signed.
bool TestCodeSignature::makeCertificate(const QString &name, const QString &subject,
                                        const QString &extensions, const QString &issuer,
                                        const QString &notBefore, const QString &notAfter, bool rsa)
{
    // An existing key file is reused, not replaced. initTestCase copies tsa.key under other names
    // first, so that several certificates share one key.
    const QString key = name + u".key"_s;
    const QStringList keyArguments = rsa
        ? QStringList{u"-algorithm"_s, u"RSA"_s, u"-pkeyopt"_s, u"rsa_keygen_bits:2048"_s}
        : QStringList{u"-algorithm"_s, u"EC"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:P-256"_s};
    if (!QFile::exists(path(key))
        && !tool(u"openssl"_s, QStringList{u"genpkey"_s} + keyArguments + QStringList{u"-out"_s, key}))
        return false;
    // Makes a signing request with the subject as common name; -utf8 keeps non-ASCII characters in
    // names intact.
    if (!tool(u"openssl"_s, {u"req"_s, u"-new"_s, u"-config"_s, u"ca.cnf"_s, u"-utf8"_s,
                             u"-key"_s, key, u"-subj"_s, u"/CN="_s + subject, u"-out"_s,
                             name + u".csr"_s}))
        return false;
    // The extensions argument names a section of ca.cnf. -startdate and -enddate set the validity
    // directly, which is how windows in the past or the future are made.
    QStringList ca{u"ca"_s, u"-config"_s, u"ca.cnf"_s, u"-batch"_s, u"-notext"_s, u"-utf8"_s,
                   u"-in"_s, name + u".csr"_s, u"-startdate"_s, notBefore, u"-enddate"_s,
                   notAfter, u"-extensions"_s, extensions, u"-out"_s, name + u".pem"_s};
    // A self-signed certificate is signed with its own key; any other names the issuer's .pem and
    // .key, which must have been made before.
    if (issuer.isEmpty())
        ca << u"-selfsign"_s << u"-keyfile"_s << key;
    else
        ca << u"-cert"_s << issuer + u".pem"_s << u"-keyfile"_s << issuer + u".key"_s;
    return tool(u"openssl"_s, ca);
}

// Prepares the openssl CA workspace and every certificate and chain the rows use. Order matters:
// the root comes before the intermediates it issues, the intermediates before their leaves, and
// tsa.key before its copies.
void TestCodeSignature::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_folder = qEnvironmentVariable("RX_SIGNING_FIXTURES", m_dir.path());
#ifdef Q_OS_WIN
    // Windows stops here after checking for roots.pem; every other file the rows read must already
    // lie in that folder.
    m_madeElsewhere = true;
    if (!qEnvironmentVariableIsSet("RX_SIGNING_FIXTURES"))
        QFAIL("RX_SIGNING_FIXTURES names no folder of signed programs made on the build machine");
    QVERIFY2(QFile::exists(path(u"roots.pem"_s)), qPrintable(m_folder));
    return;
#endif
    // The folder named by the environment variable may not exist yet.
    QVERIFY(QDir().mkpath(m_folder));
    QFile config(path(u"ca.cnf"_s));
    QVERIFY(config.open(QIODevice::WriteOnly));
    QFile shared(QStringLiteral(QT_TESTCASE_SOURCEDIR "/fixtures/signing-ca.cnf"));
    QVERIFY(shared.open(QIODevice::ReadOnly));
    config.write(shared.readAll());
    config.close();
    // openssl ca needs an empty index file and a serial file as its database; the serial holds hex
    // digits and a newline, which are the five bytes written.
    QFile index(path(u"index.txt"_s));
    QVERIFY(index.open(QIODevice::WriteOnly));
    QFile serial(path(u"serial"_s));
    QVERIFY(serial.open(QIODevice::WriteOnly) && serial.write("1000\n") == 5);
    serial.close();

    const QString expiredFrom = u"20200101000000Z"_s;
    const QString expiredUntil = u"20210101000000Z"_s;
    // The root gets the longest window, so every other certificate's window lies within it.
    QVERIFY(makeCertificate(u"root"_s, u"Test Root"_s, u"root"_s, {}, u"20190101000000Z"_s,
                            u"20450101000000Z"_s));
    // Same common name as root but its own key, so a chain that ends at it differs from the
    // trusted one only in the key.
    QVERIFY(makeCertificate(u"other_root"_s, u"Test Root"_s, u"root"_s, {}));
    QVERIFY(makeCertificate(u"intermediate"_s, u"Test Code CA"_s, u"intermediate"_s, u"root"_s));
    QVERIFY(makeCertificate(u"server_intermediate"_s, u"Test Server CA"_s,
                            u"server_intermediate"_s, u"root"_s));
    QVERIFY(makeCertificate(u"tsa"_s, u"Test Time Stamping"_s, u"tsa"_s, u"root"_s));
    // A second certificate for the time-stamping key, which the token does not name.
    QVERIFY(QFile::copy(path(u"tsa.key"_s), path(u"tsa_twin.key"_s)));
    // Made after the copy, so makeCertificate finds tsa_twin.key and issues a second certificate
    // over the tsa key, with the tsa extensions section and a new serial.
    QVERIFY(makeCertificate(u"tsa_twin"_s, u"Test Time Stamping"_s, u"tsa"_s, u"root"_s));
    // Issued under other_root, which roots.pem does not hold.
    QVERIFY(makeCertificate(u"other_tsa"_s, u"Other Time Stamping"_s, u"tsa"_s, u"other_root"_s));
    // Certificates for the time-stamping key that osslsigncode refuses to sign with; the tokens
    // are made over for them afterwards.
    for (const QString &variant : {u"tsa_noncritical"_s, u"tsa_two_usages"_s}) {
        // Same key copy as tsa_twin; each variant is issued with an extensions section of its own
        // name.
        QVERIFY(QFile::copy(path(u"tsa.key"_s), path(variant + u".key"_s)));
        QVERIFY(makeCertificate(variant, u"Test Time Stamping"_s, variant, u"root"_s));
    }
    // The only RSA key; every other certificate here gets a P-256 EC key.
    QVERIFY(makeCertificate(u"leaf"_s, publisher, u"code"_s, u"intermediate"_s,
                            u"20190101000000Z"_s, u"20430101000000Z"_s, true));
    // Valid only between expiredFrom and expiredUntil, a window that holds june2020, the time used
    // by its timestamps and countersignatures.
    QVERIFY(makeCertificate(u"expired"_s, publisher, u"code"_s, u"intermediate"_s, expiredFrom,
                            expiredUntil));
    // Its window starts after january2028 and holds june2031.
    QVERIFY(makeCertificate(u"future"_s, publisher, u"code"_s, u"intermediate"_s,
                            u"20300101000000Z"_s, u"20400101000000Z"_s));
    // Shares the expired certificate's window but uses the lifetime extensions section; the row
    // for it expects the current time to decide despite a timestamp inside that window.
    QVERIFY(makeCertificate(u"lifetime"_s, publisher, u"lifetime"_s, u"intermediate"_s,
                            expiredFrom, expiredUntil));
    // These four differ from leaf in one property each that a refusal row tests: the extensions
    // section, the issuing CA, or having no issuer at all.
    QVERIFY(makeCertificate(u"no_eku"_s, publisher, u"no_eku"_s, u"intermediate"_s));
    QVERIFY(makeCertificate(u"server_only"_s, publisher, u"server"_s, u"intermediate"_s));
    QVERIFY(makeCertificate(u"under_server_ca"_s, publisher, u"code"_s, u"server_intermediate"_s));
    QVERIFY(makeCertificate(u"self_signed"_s, publisher, u"self_signed"_s, {}));

    // Each signer's file carries its own certificate and the intermediate that issued it.
    const auto concatenate = [this](const QString &out, const QStringList &parts) {
        QFile file(path(out));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        for (const QString &part : parts) {
            QFile in(path(part));
            if (!in.open(QIODevice::ReadOnly))
                return false;
            file.write(in.readAll());
        }
        return true;
    };
    QVERIFY(concatenate(u"roots.pem"_s, {u"root.pem"_s}));
    QVERIFY(concatenate(u"other_roots.pem"_s, {u"other_root.pem"_s}));
    // Each chain file is what osslsigncode embeds in the signature, so the signature carries the
    // intermediate while roots.pem holds only the root.
    for (const QString &leaf : {u"leaf"_s, u"expired"_s, u"future"_s, u"lifetime"_s, u"no_eku"_s,
                                u"server_only"_s})
        QVERIFY(concatenate(leaf + u".chain"_s, {leaf + u".pem"_s, u"intermediate.pem"_s}));
    QVERIFY(concatenate(u"under_server_ca.chain"_s,
                        {u"under_server_ca.pem"_s, u"server_intermediate.pem"_s}));
    QVERIFY(concatenate(u"self_signed.chain"_s, {u"self_signed.pem"_s}));
    // The time-stamping chains hold only the authority's certificate; the root has to come from
    // the roots file.
    QVERIFY(concatenate(u"tsa.chain"_s, {u"tsa.pem"_s}));
    QVERIFY(concatenate(u"other_tsa.chain"_s, {u"other_tsa.pem"_s}));
}

// Runs osslsigncode sign with the chain and key named by signer. With nested set, the nested hash
// and timestamp apply and -nest adds a signature to the one already in `in`; otherwise the primary
// fields apply.
bool TestCodeSignature::sign(const QString &signer, const Case &c, const QString &in,
                             const QString &out, bool nested)
{
    QStringList arguments{u"sign"_s, u"-certs"_s, signer + u".chain"_s, u"-key"_s,
                          signer + u".key"_s, u"-h"_s, nested ? c.nestedHash : c.hash};
    // A time of 0 adds no timestamp arguments; otherwise -TSA-time has osslsigncode make the RFC
    // 3161 token itself, at this time, with the given authority's chain and key.
    if (const qint64 timestampAt = nested ? c.nestedTimestampAt : c.timestampAt; timestampAt != 0)
        arguments << u"-TSA-certs"_s << c.timestampSigner + u".chain"_s << u"-TSA-key"_s
                  << c.timestampSigner + u".key"_s << u"-TSA-time"_s
                  << QString::number(timestampAt);
    if (nested)
        arguments << u"-nest"_s;
    arguments << u"-in"_s << in << u"-out"_s << out;
    return tool(u"osslsigncode"_s, arguments);
}

namespace {

using Pkcs7Ptr = std::unique_ptr<PKCS7, Free<PKCS7_free>>;

// d2i_PKCS7 reads only the first structure and ignores trailing bytes; the result is null when the
// bytes do not parse.
Pkcs7Ptr parsePkcs7(const QByteArray &der)
{
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, der.size()));
}

// The first signer info; OpenSSL's stack access gives null when there is none.
PKCS7_SIGNER_INFO *firstSigner(PKCS7 *pkcs7)
{
    return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(pkcs7), 0);
}

// The file with its primary signature edited by `edit` and encoded again; empty on failure.
template <typename Edit>
QByteArray editedSignature(const QByteArray &file, bool pe32Plus, Edit edit)
{
    // Parses the primary entry, lets `edit` change it in place, re-encodes the whole PKCS7 and
    // writes it back through withSignature, so any further table entries are dropped. A missing
    // DER, an edit that returns false or an empty encoding all give empty.
    const Pkcs7Ptr pkcs7 = parsePkcs7(tableOf(file, pe32Plus).der);
    if (!pkcs7 || !edit(pkcs7.get()))
        return {};
    unsigned char *encoded = nullptr;
    const int length = i2d_PKCS7(pkcs7.get(), &encoded);
    const QByteArray der(reinterpret_cast<const char *>(encoded), length);
    OPENSSL_free(encoded);
    return length > 0 ? withSignature(file, pe32Plus, der) : QByteArray();
}

// The file with the RFC 3161 token of its primary signature edited by `edit`, which takes the
// token's DER and returns false when it fails; empty on failure.
template <typename Edit>
QByteArray editedToken(const QByteArray &file, bool pe32Plus, Edit edit)
{
    // Runs inside editedSignature. It finds the primary signer's unsigned attribute with the OID
    // in tokenType and copies the raw SEQUENCE, which is the token's whole DER. `edit` rewrites
    // that copy, and it is stored back. An edit that leaves the token empty counts as failure.
    return editedSignature(file, pe32Plus, [&](PKCS7 *pkcs7) {
        const std::unique_ptr<ASN1_OBJECT, Free<ASN1_OBJECT_free>> tokenType(
            OBJ_txt2obj("1.3.6.1.4.1.311.3.3.1", 1));
        // Only the first signer is searched, and only its first matching attribute and that
        // attribute's first value.
        STACK_OF(X509_ATTRIBUTE) *attributes = firstSigner(pkcs7)->unauth_attr;
        const int index = X509at_get_attr_by_OBJ(attributes, tokenType.get(), -1);
        ASN1_TYPE *value =
            index < 0 ? nullptr : X509_ATTRIBUTE_get0_type(X509at_get_attr(attributes, index), 0);
        if (value == nullptr || value->type != V_ASN1_SEQUENCE)
            return false;
        QByteArray token(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value->value.sequence)),
                         ASN1_STRING_length(value->value.sequence));
        return edit(token) && !token.isEmpty()
            && ASN1_STRING_set(value->value.sequence, token.constData(), int(token.size())) == 1;
    });
}

} // namespace

// Loads `name`.pem from m_folder; null when the file is missing or does not parse.
std::unique_ptr<X509, Free<X509_free>> TestCodeSignature::certificate(const QString &name) const
{
    std::unique_ptr<BIO, Free<BIO_free>> in(BIO_new_file(qPrintable(path(name + u".pem"_s)), "r"));
    return std::unique_ptr<X509, Free<X509_free>>(
        in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Loads `name`.key from m_folder the same way; null on failure.
std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>> TestCodeSignature::key(const QString &name) const
{
    std::unique_ptr<BIO, Free<BIO_free>> in(BIO_new_file(qPrintable(path(name + u".key"_s)), "r"));
    return std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>>(
        in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

// A countersignature over the primary signature, as older signing tools attach it, built by hand
// because osslsigncode makes only RFC 3161 timestamps offline.
QByteArray TestCodeSignature::countersigned(const QByteArray &file, bool pe32Plus,
                                             const QString &signer)
{
    // Loaded outside the lambda, so a missing file simply makes the edit return false.
    const auto signerCertificate = certificate(signer);
    const auto signerKey = key(signer);
    return editedSignature(file, pe32Plus, [&](PKCS7 *pkcs7) {
        PKCS7_SIGNER_INFO *primary = firstSigner(pkcs7);
        std::unique_ptr<PKCS7_SIGNER_INFO, Free<PKCS7_SIGNER_INFO_free>> counter(
            PKCS7_SIGNER_INFO_new());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        // Builds the countersignature's signer info step by step: certificate, key and SHA-256;
        // content type data; signing time june2020; and a message digest that is the SHA-256 of
        // the primary signer's encrypted digest, its signature value. The final step signs those
        // signed attributes.
        if (!signerCertificate || !signerKey || !counter
            || PKCS7_SIGNER_INFO_set(counter.get(), signerCertificate.get(), signerKey.get(),
                                     EVP_sha256())
                   != 1
            || EVP_Digest(ASN1_STRING_get0_data(primary->enc_digest),
                          size_t(ASN1_STRING_length(primary->enc_digest)), digest, &digestLength,
                          EVP_sha256(), nullptr)
                   != 1
            || PKCS7_add_signed_attribute(counter.get(), NID_pkcs9_contentType, V_ASN1_OBJECT,
                                          OBJ_nid2obj(NID_pkcs7_data))
                   != 1
            || PKCS7_add0_attrib_signing_time(counter.get(), ASN1_TIME_set(nullptr, june2020)) != 1
            || PKCS7_add1_attrib_digest(counter.get(), digest, int(digestLength)) != 1
            || PKCS7_SIGNER_INFO_sign(counter.get()) != 1)
            return false;

        unsigned char *encoded = nullptr;
        // The countersignature is added as the DER of a whole signer info, held in an ASN1_STRING
        // as a SEQUENCE value.
        const int encodedLength = i2d_PKCS7_SIGNER_INFO(counter.get(), &encoded);
        ASN1_STRING *value = ASN1_STRING_new();
        ASN1_STRING_set(value, encoded, encodedLength);
        OPENSSL_free(encoded);
        // On success the attribute takes over value; it is freed here only when adding fails.
        if (PKCS7_add_attribute(primary, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, value) != 1) {
            ASN1_STRING_free(value);
            return false;
        }
        // The countersigner's certificate joins the outer certificate set, beside the chain that
        // osslsigncode embedded.
        return PKCS7_add_certificate(pkcs7, signerCertificate.get()) == 1;
    });
}

QByteArray TestCodeSignature::readFile(const QString &name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The row's image with one more byte of overlay, signed as the row's image was (primary and
// nested signature, with their timestamps); empty on failure.
QByteArray TestCodeSignature::signedOtherImage(const Case &c)
{
    // Data tags with spaces turned into underscores name each row's files, as verdict names them.
    // The unsigned image read here is the one verdict wrote for the current row, so this helper
    // works only while verdict runs.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    const QString otherImage = tag + u".other.unsigned.exe"_s;
    const QString other = tag + u".other.exe"_s;
    const QString otherNested = tag + u".other.nested.exe"_s;
    const QByteArray image = readFile(tag + u".unsigned.exe"_s);
    QFile otherImageFile(path(otherImage));
    // The extra '!' changes only the overlay, so both signatures come from the same settings over
    // nearly the same bytes.
    if (image.isEmpty() || !otherImageFile.open(QIODevice::WriteOnly)
        || !otherImageFile.write(image + '!'))
        return {};
    otherImageFile.close();
    if (!sign(c.signer, c, otherImage, other, false))
        return {};
    if (c.nestedSigner.isEmpty())
        return readFile(other);
    // With a nested signer the other image is signed twice, like the row's own file.
    return sign(c.nestedSigner, c, other, otherNested, true) ? readFile(otherNested) : QByteArray();
}

// The DER of a signature of the row's image by `signer` with `hash`, made apart from the row's
// own; empty on failure.
QByteArray TestCodeSignature::signedAgain(const Case &c, const QString &signer, const QString &hash)
{
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    const QString again = tag + u".again.exe"_s;
    // A copy of the case with this hash and no timestamp, so sign() adds no TSA arguments and uses
    // the primary hash field.
    Case other = c;
    other.hash = hash;
    other.timestampAt = 0;
    if (!sign(signer, other, tag + u".unsigned.exe"_s, again, false))
        return {};
    // Only the DER of the primary entry is kept from the newly signed file.
    return tableOf(readFile(again), !c.pe32).der;
}

// The file with the unsigned attributes of another signature made by the same signers over the
// image with one more byte of overlay: its timestamp or nested signature is sound in itself but
// vouches for other bytes.
QByteArray TestCodeSignature::withForeignUnsignedAttributes(const QByteArray &file, const Case &c)
{
    // Signs the other image, takes its primary signature and swaps the unsigned attributes of the
    // two first signers, so this file's signer receives the other's token or nested signature. A
    // missing other image or signer fails the edit.
    const Pkcs7Ptr source = parsePkcs7(tableOf(signedOtherImage(c), !c.pe32).der);
    return editedSignature(file, !c.pe32, [&](PKCS7 *pkcs7) {
        PKCS7_SIGNER_INFO *to = firstSigner(pkcs7);
        PKCS7_SIGNER_INFO *from = source ? firstSigner(source.get()) : nullptr;
        // The same signature twice would prove nothing.
        if (!from || ASN1_STRING_cmp(to->enc_digest, from->enc_digest) == 0)
            return false;
        // The swap hands this file's attributes to source, which is freed when the function
        // returns.
        std::swap(to->unauth_attr, from->unauth_attr);
        return true;
    });
}

// The file with the primary signature of the image with one more byte of overlay, which carries
// this file's own unsigned attributes (its nested signature): the nested signature covers this
// image, the primary does not.
QByteArray TestCodeSignature::withForeignPrimary(const QByteArray &file, const Case &c)
{
    // The own signature is parsed first, so that its unsigned attributes, which hold the nested
    // signature, can be moved onto the other image's primary.
    const Pkcs7Ptr own = parsePkcs7(tableOf(file, !c.pe32).der);
    const QByteArray other = editedSignature(signedOtherImage(c), !c.pe32, [&](PKCS7 *pkcs7) {
        if (!own)
            return false;
        std::swap(firstSigner(pkcs7)->unauth_attr, firstSigner(own.get())->unauth_attr);
        return true;
    });
    // Only that primary DER is taken over; withSignature writes it into this file's table in place
    // of the row's own signature.
    const QByteArray der = tableOf(other, !c.pe32).der;
    return der.isEmpty() ? QByteArray() : withSignature(file, !c.pe32, der);
}

// The primary signer's signed content type changed to plain data and the attributes signed anew
// with the signer's key, so that only the content type is wrong.
QByteArray TestCodeSignature::withDataContentType(const QByteArray &file, const Case &c)
{
    // The key moves into the signer info only after the attribute is set, so with a failed
    // attribute it is still freed here.
    auto signerKey = key(c.signer);
    return editedSignature(file, !c.pe32, [&](PKCS7 *pkcs7) {
        PKCS7_SIGNER_INFO *signer = firstSigner(pkcs7);
        if (!signerKey
            || PKCS7_add_signed_attribute(signer, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                          OBJ_nid2obj(NID_pkcs7_data))
                   != 1)
            return false;
        signer->pkey = signerKey.release();  // the signer info frees it
        return PKCS7_SIGNER_INFO_sign(signer) == 1;
    });
}

// A second signer info, a copy of the first.
QByteArray TestCodeSignature::withSecondSigner(const QByteArray &file, const Case &c)
{
    // Copies the first signer info by encoding and decoding it. On success PKCS7_add_signer keeps
    // the copy; on failure it is freed here.
    return editedSignature(file, !c.pe32, [](PKCS7 *pkcs7) {
        unsigned char *encoded = nullptr;
        const int length = i2d_PKCS7_SIGNER_INFO(firstSigner(pkcs7), &encoded);
        const unsigned char *p = encoded;
        PKCS7_SIGNER_INFO *copy = d2i_PKCS7_SIGNER_INFO(nullptr, &p, length);
        OPENSSL_free(encoded);
        if (copy == nullptr || PKCS7_add_signer(pkcs7, copy) != 1) {
            PKCS7_SIGNER_INFO_free(copy);
            return false;
        }
        return true;
    });
}

// The file with its RFC 3161 token edited: the last byte of the token signer's signature value
// changed, the signer's certificate replaced by another one for the same key, or an attribute
// certificate added to the token's certificate set, also named in the signing-certificate list
// after or before the signer's certificate and the list signed anew with the authority's key.
QByteArray TestCodeSignature::withEditedToken(const QByteArray &file, const Case &c)
{
    return editedToken(file, !c.pe32, [&](QByteArray &token) {
        // Each case edits the token copy in place; the ones that parse it encode it anew
        // themselves.
        switch (c.tamper) {
        case Tamper::TimestampSignatureByte: {
            const Pkcs7Ptr parsed = parsePkcs7(token);
            const ASN1_STRING *signature = parsed ? firstSigner(parsed.get())->enc_digest : nullptr;
            // Finds the token signer's signature value among the token's bytes; indexOf takes the
            // first match.
            const qsizetype at = signature == nullptr ? -1 : token.indexOf(QByteArrayView(
                ASN1_STRING_get0_data(signature), ASN1_STRING_length(signature)));
            if (at < 0)
                return false;
            const qsizetype last = at + ASN1_STRING_length(signature) - 1;
            // Flips the lowest bit of its last byte. The length does not change, so the DER stays
            // well formed while the signature no longer fits.
            token[last] = char(token[last] ^ 0x01);
            break;
        }
        case Tamper::TokenCertificateSwapped: {
            const Pkcs7Ptr parsed = parsePkcs7(token);
            auto twin = certificate(u"tsa_twin"_s);
            PKCS7_SIGNER_INFO *signer = parsed ? firstSigner(parsed.get()) : nullptr;
            // The token's certificate set, in which the certificate named by the signer's issuer
            // and serial is looked up.
            STACK_OF(X509) *certificates = parsed ? parsed->d.sign->cert : nullptr;
            X509 *named = signer == nullptr ? nullptr
                : X509_find_by_issuer_and_serial(certificates, signer->issuer_and_serial->issuer,
                                                 signer->issuer_and_serial->serial);
            // tsa_twin shares the issuer and key of tsa, so only the serial in the signer info is
            // changed. The signed signing-certificate attribute is left naming the old
            // certificate.
            if (named == nullptr || !twin
                || ASN1_STRING_copy(signer->issuer_and_serial->serial,
                                    X509_get0_serialNumber(twin.get()))
                       != 1)
                return false;
            // sk_X509_delete_ptr only unlinks the certificate from the set, so it is freed here.
            X509_free(sk_X509_delete_ptr(certificates, named));
            // The twin takes the old certificate's place in the set. Its key is the same, so the
            // token's signature value still fits it.
            if (PKCS7_add_certificate(parsed.get(), twin.get()) != 1)
                return false;
            unsigned char *encoded = nullptr;
            const int length = i2d_PKCS7(parsed.get(), &encoded);
            token = QByteArray(reinterpret_cast<const char *>(encoded), qMax(length, 0));
            OPENSSL_free(encoded);
            break;
        }
        // A version 1 attribute certificate goes under context tag [1], a version 2 one under [2].
        case Tamper::AttributeCertificateV1InToken:
            token = withAttributeCertificate(token, 0xa1);
            break;
        case Tamper::AttributeCertificateV2InToken:
            token = withAttributeCertificate(token, 0xa2);
            break;
        case Tamper::TokenNamesAttributeCertificateSecond:
        case Tamper::TokenNamesAttributeCertificateFirst:
            // First rewrites and re-signs the signing-certificate list, then adds the attribute
            // certificate to the set. An empty result from the first step makes the second return
            // empty too.
            token = withAttributeCertificateNamed(
                token, key(c.timestampSigner),
                c.tamper == Tamper::TokenNamesAttributeCertificateFirst);
            token = withAttributeCertificate(token, 0xa2);
            break;
        // Any other Tamper value fails the edit, so tampered() must route only the token values
        // here.
        default:
            return false;
        }
        return true;
    });
}

// The file with its RFC 3161 token made over for c.tokenCertificate, a certificate for the same
// key as the one that signed it: that certificate in the token's set and named as its signer,
// the signing-certificate attribute naming it, and the signed attributes signed anew.
QByteArray TestCodeSignature::withTokenCertificate(const QByteArray &file, const Case &c)
{
    // Both the certificate and its key come from c.tokenCertificate's files, which initTestCase
    // made from a copy of tsa.key.
    const auto replacement = certificate(c.tokenCertificate);
    auto tokenKey = key(c.tokenCertificate);
    return editedToken(file, !c.pe32, [&](QByteArray &token) {
        const Pkcs7Ptr parsed = parsePkcs7(token);
        PKCS7_SIGNER_INFO *signer = parsed ? firstSigner(parsed.get()) : nullptr;
        STACK_OF(X509) *certificates = parsed ? parsed->d.sign->cert : nullptr;
        X509 *named = signer == nullptr ? nullptr
            : X509_find_by_issuer_and_serial(certificates, signer->issuer_and_serial->issuer,
                                             signer->issuer_and_serial->serial);
        // The token must hold the certificate its signer names. The serial is then switched to the
        // replacement's; the issuer stays, since all these certificates come from root.
        if (named == nullptr || !replacement || !tokenKey
            || ASN1_STRING_copy(signer->issuer_and_serial->serial,
                                X509_get0_serialNumber(replacement.get()))
                   != 1)
            return false;
        X509_free(sk_X509_delete_ptr(certificates, named));
        // A new version 1 signing-certificate structure naming only the replacement, issuer and
        // serial included. Its encoding replaces the attribute's bytes.
        std::unique_ptr<ESS_SIGNING_CERT, Free<ESS_SIGNING_CERT_free>> signingCertificate(
            OSSL_ESS_signing_cert_new_init(replacement.get(), nullptr, 1));
        unsigned char *encoded = nullptr;
        const int encodedLength =
            signingCertificate ? i2d_ESS_SIGNING_CERT(signingCertificate.get(), &encoded) : -1;
        ASN1_TYPE *value = PKCS7_get_signed_attribute(signer, NID_id_smime_aa_signingCertificate);
        const bool replaced = encodedLength > 0 && value != nullptr
            && value->type == V_ASN1_SEQUENCE
            && ASN1_STRING_set(value->value.sequence, encoded, encodedLength) == 1;
        OPENSSL_free(encoded);
        // The replacement joins the set; the key then moves into the signer info and signs the
        // changed attributes.
        if (!replaced || PKCS7_add_certificate(parsed.get(), replacement.get()) != 1)
            return false;
        signer->pkey = tokenKey.release();  // the signer info frees it
        if (PKCS7_SIGNER_INFO_sign(signer) != 1)
            return false;
        encoded = nullptr;
        const int length = i2d_PKCS7(parsed.get(), &encoded);
        token = QByteArray(reinterpret_cast<const char *>(encoded), qMax(length, 0));
        OPENSSL_free(encoded);
        return true;
    });
}

// Applies the row's token certificate first and its Tamper edit after, so a row can combine both.
// A branch returns empty when its edit fails, and verdict reports that.
QByteArray TestCodeSignature::tampered(QByteArray file, const Case &c)
{
    const bool pe32Plus = !c.pe32;
    if (!c.tokenCertificate.isEmpty())
        file = withTokenCertificate(file, c);
    // Flips the lowest bit of one byte.
    const auto flip = [&file](qsizetype offset) { file[offset] = char(file[offset] ^ 0x01); };
    switch (c.tamper) {
    case Tamper::None:
        break;
    case Tamper::ChecksumField:
        // Any value works here; the row expects acceptance, with the checksum field outside the
        // image digest.
        MinimalPe::put32(file, MinimalPe::checksumOffset, 0x12345678);
        break;
    case Tamper::CodeByte:
        // The second byte of the section data, among the code bytes verdict writes.
        flip(MinimalPe::sectionOffset + 1);
        break;
    case Tamper::OverlayByte:
        // 0x200 bytes past the section start, beyond the section data verdict writes, then 3 bytes
        // further.
        flip(MinimalPe::sectionOffset + 0x200 + 3);
        break;
    case Tamper::SignatureByte:
    case Tamper::NestedSignatureByte: {
        // A byte in the middle of the signer's signature value, of the primary or of the nested
        // signature.
        Pkcs7Ptr pkcs7 = parsePkcs7(tableOf(file, pe32Plus).der);
        // For the nested case, the nested signature is found among the primary signer's unsigned
        // attributes by the OID in nestedType and parsed from its raw SEQUENCE.
        if (pkcs7 && c.tamper == Tamper::NestedSignatureByte) {
            const std::unique_ptr<ASN1_OBJECT, Free<ASN1_OBJECT_free>> nestedType(
                OBJ_txt2obj("1.3.6.1.4.1.311.2.4.1", 1));
            const STACK_OF(X509_ATTRIBUTE) *attributes = firstSigner(pkcs7.get())->unauth_attr;
            const int index = X509at_get_attr_by_OBJ(attributes, nestedType.get(), -1);
            const ASN1_TYPE *nested = index < 0 ? nullptr
                : X509_ATTRIBUTE_get0_type(X509at_get_attr(attributes, index), 0);
            if (nested == nullptr || nested->type != V_ASN1_SEQUENCE)
                return {};
            pkcs7 = parsePkcs7(QByteArray(
                reinterpret_cast<const char *>(ASN1_STRING_get0_data(nested->value.sequence)),
                ASN1_STRING_length(nested->value.sequence)));
        }
        if (!pkcs7)
            return {};
        const ASN1_OCTET_STRING *value = firstSigner(pkcs7.get())->enc_digest;
        const QByteArray signature(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)),
                                   ASN1_STRING_length(value));
        // The signature value appears verbatim in the file, inside the primary DER or the nested
        // DER embedded in it; the first match is changed.
        const qsizetype at = file.indexOf(signature);
        if (at < 0)
            return {};
        // The middle byte: a 256-byte value has the byte at index 128 flipped.
        flip(at + signature.size() / 2);
        break;
    }
    case Tamper::AppendAfterTable:
        // Eight bytes after the table, outside every entry and not counted in the declared table
        // size.
        file += "payload!";
        break;
    case Tamper::ZerosInsideEntry: {
        const TableView t = tableOf(file, pe32Plus);
        // Entry length and table size both grow by 8, and eight zeros are appended, so the zeros
        // lie inside the entry after its padding.
        MinimalPe::put32(file, t.offset, u32At(file, t.offset) + 8);
        MinimalPe::put32(file, t.entryOffset + 4, t.size + 8);
        file += QByteArray(8, '\0');
        break;
    }
    case Tamper::FurtherEntry:
        // Eight bytes of text, so no padding: the entry has the normal revision and type but holds
        // no signature.
        file = withFurtherEntry(file, pe32Plus, 0x0200, 0x0002, "ignored!");
        break;
    // The repeated text is 26 bytes times 160 = 4160 bytes, a multiple of 8, so this entry gets no
    // padding either.
    case Tamper::FurtherEntryRevision1:
        // An X.509 entry of revision 1.0 holding what a payload would fetch.
        file = withFurtherEntry(file, pe32Plus, 0x0100, 0x0001,
                                QByteArray("http://127.0.0.1/evil.cfg?").repeated(160));
        break;
    case Tamper::FurtherEntryOtherImage:
        // The other image's primary DER: a sound signature, but over different bytes.
        file = withFurtherEntry(file, pe32Plus, 0x0200, 0x0002,
                                tableOf(signedOtherImage(c), pe32Plus).der);
        break;
    case Tamper::FurtherEntrySameImage:
    // Both cases add a server_only signature with SHA-384 of this very image;
    // FurtherEntryLongPadding adds eight zeros beyond the alignment padding.
    case Tamper::FurtherEntryLongPadding:
        // Another signer with another digest: the entry need not pass the rules of the first.
        file = withFurtherEntry(file, pe32Plus, 0x0200, 0x0002,
                                signedAgain(c, u"server_only"_s, u"sha384"_s),
                                c.tamper == Tamper::FurtherEntryLongPadding ? 8 : 0);
        break;
    case Tamper::TableOutsideFile:
        // Points the table at an 8-aligned offset past the end: a 1000-byte file gives (1000 + 15)
        // & ~7 = 1008.
        MinimalPe::put32(file, MinimalPe::certificateEntryOffset(pe32Plus),
                         quint32((file.size() + 15) & ~7));
        break;
    case Tamper::TableHugeLength:
        // A size field of 0xfffffff8, far beyond the file's length.
        MinimalPe::put32(file, MinimalPe::certificateEntryOffset(pe32Plus) + 4, 0xfffffff8);
        break;
    case Tamper::TableWrapsAround:
        // Offset plus size is exactly the file size in 32-bit arithmetic.
        MinimalPe::put32(file, MinimalPe::certificateEntryOffset(pe32Plus), 0xfffffff8);
        MinimalPe::put32(file, MinimalPe::certificateEntryOffset(pe32Plus) + 4,
                         quint32(file.size() + 8));
        break;
    case Tamper::WrongRevision:
        // Overwrites the revision word of the primary entry, four bytes into its header.
        MinimalPe::put16(file, tableOf(file, pe32Plus).offset + 4, 0x0100);
        break;
    case Tamper::Truncate:
        // Cuts the file 0x100 bytes into the section, so the rest of the code, the overlay and the
        // table are gone.
        file.truncate(MinimalPe::sectionOffset + 0x100);
        break;
    case Tamper::NotAProgram:
        // Replaces the whole file with repeated HTML text that has no program headers.
        file = QByteArray("<html><body>Wartungsarbeiten</body></html>\n").repeated(20);
        break;
    case Tamper::AddCountersignature:
        // The countersignature's signer is the row's timestamp signer; rows that also set
        // timestampAt then carry two time sources.
        file = countersigned(file, pe32Plus, c.timestampSigner);
        break;
    case Tamper::ForeignTimestamp:
    case Tamper::ForeignNested:
        // The Tamper value only names the row: what moves is whatever the other image's signer
        // carries, a token when the row sets timestampAt and a nested signature when it sets
        // nestedSigner.
        file = withForeignUnsignedAttributes(file, c);
        break;
    case Tamper::ForeignPrimary:
        file = withForeignPrimary(file, c);
        break;
    case Tamper::DataContentType:
        file = withDataContentType(file, c);
        break;
    case Tamper::SecondSigner:
        file = withSecondSigner(file, c);
        break;
    case Tamper::TimestampSignatureByte:
    case Tamper::TokenCertificateSwapped:
    case Tamper::AttributeCertificateV1InToken:
    case Tamper::AttributeCertificateV2InToken:
    case Tamper::TokenNamesAttributeCertificateSecond:
    case Tamper::TokenNamesAttributeCertificateFirst:
        file = withEditedToken(file, c);
        break;
    }
    return file;
}

void TestCodeSignature::verdict_data()
{
    QTest::addColumn<Case>("c");
    // Seconds since the epoch as a UTC time for Case::now.
    const auto at = [](qint64 seconds) {
        return std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()));
    };

    // Default case: leaf signs with SHA-256 through the intermediate, with no timestamp, and the
    // file is accepted.
    QTest::newRow("signed through the intermediate") << Case{};
    QTest::newRow("PE32 image") << Case{.pe32 = true};
    QTest::newRow("SHA-512 image digest") << Case{.hash = u"sha512"_s};
    QTest::newRow("SHA-1 when the configuration allows it")
        << Case{.hash = u"sha1"_s, .allowSha1 = true};
    QTest::newRow("checksum field is outside the digest") << Case{.tamper = Tamper::ChecksumField};
    // osslsigncode reads no table of more than one entry.
    QTest::newRow("further entry: a signature of the same image by another signer")
        << Case{.tamper = Tamper::FurtherEntrySameImage, .referenceAccepts = false};
    QTest::newRow("nested signature of another signer ignored")
        << Case{.nestedSigner = u"server_only"_s, .referenceAccepts = false};
    // Accepted because the timestamp at june2020 lies inside the expired certificate's window.
    QTest::newRow("expired signer timestamped while valid")
        << Case{.signer = u"expired"_s, .timestampAt = june2020};
    // The same with a hand-made countersignature by the tsa certificate in place of an RFC 3161
    // token, since timestampAt stays 0.
    QTest::newRow("expired signer countersigned while valid")
        << Case{.signer = u"expired"_s, .tamper = Tamper::AddCountersignature};
    QTest::newRow("token holding a version 1 attribute certificate")
        << Case{.signer = u"expired"_s, .timestampAt = june2020,
                .tamper = Tamper::AttributeCertificateV1InToken};
    QTest::newRow("token holding a version 2 attribute certificate")
        << Case{.signer = u"expired"_s, .timestampAt = june2020,
                .tamper = Tamper::AttributeCertificateV2InToken};
    // The first certificate ID names the authority's certificate; a second one names what the
    // chain never holds, as Microsoft's tokens do.
    QTest::newRow("token naming an attribute certificate after its signer")
        << Case{.signer = u"expired"_s, .timestampAt = june2020,
                .tamper = Tamper::TokenNamesAttributeCertificateSecond};
    // The token is remade for tsa_noncritical by withTokenCertificate; the row expects it to
    // count, unlike tsa_two_usages further down.
    QTest::newRow("timestamp certificate with a non-critical usage")
        << Case{.signer = u"expired"_s, .timestampAt = june2020,
                .tokenCertificate = u"tsa_noncritical"_s};
    // Dual signing: a SHA-1 primary signature where SHA-1 is not allowed, and a nested one that
    // passes every rule on its own, with its own timestamp.
    QTest::newRow("SHA-1 primary, nested SHA-256 signature")
        << Case{.hash = u"sha1"_s, .nestedSigner = u"leaf"_s};
    QTest::newRow("SHA-1 primary, nested signature of an expired signer timestamped while valid")
        << Case{.hash = u"sha1"_s, .timestampAt = june2020, .nestedSigner = u"expired"_s,
                .nestedTimestampAt = june2020};
    // A timestamp that fails its checks is set aside: the signature stands without it.
    QTest::newRow("valid signer, timestamp of an untrusted authority")
        << Case{.timestampAt = june2020, .timestampSigner = u"other_tsa"_s};
    QTest::newRow("valid signer, timestamp of another signature")
        << Case{.timestampAt = june2020, .tamper = Tamper::ForeignTimestamp};
    QTest::newRow("valid signer, timestamp with a broken signature")
        << Case{.timestampAt = june2020, .tamper = Tamper::TimestampSignatureByte};
    // With timestampAt set, AddCountersignature gives the file both a token and a
    // countersignature.
    QTest::newRow("valid signer, two timestamps")
        << Case{.timestampAt = june2020, .tamper = Tamper::AddCountersignature};

    // An empty signer leaves the image unsigned, and the row checks it as written.
    QTest::newRow("unsigned") << Case{.signer = {}, .refusal = notSigned};
    QTest::newRow("not a program") << Case{.tamper = Tamper::NotAProgram, .refusal = notAProgram};
    QTest::newRow("truncated download") << Case{.tamper = Tamper::Truncate, .refusal = damaged};
    QTest::newRow("byte of code changed") << Case{.tamper = Tamper::CodeByte, .refusal = changed};
    QTest::newRow("byte of overlay changed")
        << Case{.tamper = Tamper::OverlayByte, .refusal = changed};
    QTest::newRow("byte of the signature changed")
        << Case{.tamper = Tamper::SignatureByte, .refusal = invalid};
    QTest::newRow("data appended after the table")
        << Case{.tamper = Tamper::AppendAfterTable, .refusal = changed};
    QTest::newRow("zero bytes inside the entry after the signature")
        << Case{.tamper = Tamper::ZerosInsideEntry, .refusal = changed};
    QTest::newRow("table outside the file")
        << Case{.tamper = Tamper::TableOutsideFile, .refusal = damaged};
    QTest::newRow("table with a huge length")
        << Case{.tamper = Tamper::TableHugeLength, .refusal = damaged};
    QTest::newRow("table end wraps around in 32 bits")
        << Case{.tamper = Tamper::TableWrapsAround, .refusal = damaged};
    QTest::newRow("second signer")
        << Case{.tamper = Tamper::SecondSigner, .refusal = invalid};
    QTest::newRow("signed content type is not the indirect data")
        << Case{.tamper = Tamper::DataContentType, .refusal = invalid};
    QTest::newRow("entry of another revision")
        << Case{.tamper = Tamper::WrongRevision, .refusal = invalid};
    // Every further table entry must be a signature of this very image.
    QTest::newRow("further entry of arbitrary bytes, revision 2")
        << Case{.tamper = Tamper::FurtherEntry, .refusal = foreignData};
    QTest::newRow("further entry of arbitrary bytes, revision 1")
        << Case{.tamper = Tamper::FurtherEntryRevision1, .refusal = foreignData};
    QTest::newRow("further entry: a signature of another image")
        << Case{.tamper = Tamper::FurtherEntryOtherImage, .refusal = foreignData};
    QTest::newRow("further entry: a signature of the same image, padded with 8 more zeros")
        << Case{.tamper = Tamper::FurtherEntryLongPadding, .refusal = foreignData};
    // Case::publisher is only the expected name; the certificate still carries the full publisher
    // name, so the message quotes both.
    QTest::newRow("expected publisher is only part of the signer's name")
        << Case{.publisher = u"Talvek Datentechnik"_s,
                .refusal = refusal(u"Die Datei ist von „Talvek Datentechnik Süd GmbH“ signiert, "
                                   "erwartet wird „Talvek Datentechnik“"_s)};
    QTest::newRow("untrusted root") << Case{.roots = u"other_roots.pem"_s, .refusal = untrusted};
    QTest::newRow("trusted file holding only the intermediate")
        << Case{.roots = u"intermediate.pem"_s, .refusal = untrusted};
    QTest::newRow("self-signed leaf") << Case{.signer = u"self_signed"_s, .refusal = untrusted};
    QTest::newRow("no extended key usage") << Case{.signer = u"no_eku"_s, .refusal = notForCode};
    QTest::newRow("server-only usage") << Case{.signer = u"server_only"_s, .refusal = notForCode};
    QTest::newRow("intermediate limited to server use")
        << Case{.signer = u"under_server_ca"_s, .refusal = notForCode};
    // server_only fails as the primary signer, and the nested leaf signature does not change that
    // verdict.
    QTest::newRow("nested good signature does not save the primary")
        << Case{.signer = u"server_only"_s, .nestedSigner = u"leaf"_s, .refusal = notForCode};
    QTest::newRow("expired without timestamp") << Case{.signer = u"expired"_s, .refusal = expired};
    // lifetime's window holds june2020, yet the row expects the current time to decide.
    QTest::newRow("lifetime signer judged now despite its timestamp")
        << Case{.signer = u"lifetime"_s, .timestampAt = june2020, .refusal = expired};
    // A timestamp that fails its checks never extends validity.
    QTest::newRow("timestamp after the current time")
        << Case{.signer = u"future"_s, .timestampAt = june2031, .now = at(january2028),
                .refusal = withUnverifiedTimestamp(notYetValid)};
    // A timestamp that cannot be confirmed turns the plain expiry refusal into the longer message
    // from withUnverifiedTimestamp.
    QTest::newRow("expired signer, timestamp of an untrusted authority")
        << Case{.signer = u"expired"_s, .timestampAt = june2020,
                .timestampSigner = u"other_tsa"_s, .refusal = withUnverifiedTimestamp(expired)};
    QTest::newRow("expired signer, timestamp of another signature")
        << Case{.signer = u"expired"_s, .timestampAt = june2020,
                .tamper = Tamper::ForeignTimestamp, .refusal = withUnverifiedTimestamp(expired)};
    QTest::newRow("expired signer, timestamp with a broken signature")
        << Case{.signer = u"expired"_s, .timestampAt = june2020,
                .tamper = Tamper::TimestampSignatureByte,
                .refusal = withUnverifiedTimestamp(expired)};
    QTest::newRow("expired signer, token signer's certificate not the one the token names")
        << Case{.signer = u"expired"_s, .timestampAt = june2020,
                .tamper = Tamper::TokenCertificateSwapped,
                .refusal = withUnverifiedTimestamp(expired)};
    QTest::newRow("expired signer, token naming an attribute certificate before its signer")
        << Case{.signer = u"expired"_s, .timestampAt = june2020,
                .tamper = Tamper::TokenNamesAttributeCertificateFirst,
                .refusal = withUnverifiedTimestamp(expired)};
    QTest::newRow("expired signer, timestamp certificate with a second usage")
        << Case{.signer = u"expired"_s, .timestampAt = june2020,
                .tokenCertificate = u"tsa_two_usages"_s,
                .refusal = withUnverifiedTimestamp(expired)};
    // The token and the countersignature each verify, yet together the row expects them set aside
    // as unconfirmed.
    QTest::newRow("expired signer, two timestamps each sound alone")
        << Case{.signer = u"expired"_s, .timestampAt = june2020,
                .tamper = Tamper::AddCountersignature, .refusal = withUnverifiedTimestamp(expired)};
    // timestampAt is 0, so the only time source is a countersignature by leaf, a certificate the
    // row describes as lacking the time-stamping usage.
    QTest::newRow("expired signer, countersignature without time-stamping usage")
        << Case{.signer = u"expired"_s, .timestampSigner = u"leaf"_s,
                .tamper = Tamper::AddCountersignature, .refusal = withUnverifiedTimestamp(expired)};
    // Several faults: the first in the order structure, digest, chain, publisher, time.
    QTest::newRow("changed code of an untrusted, expired signer with a foreign timestamp")
        << Case{.signer = u"expired"_s, .timestampAt = june2020,
                .timestampSigner = u"other_tsa"_s, .tamper = Tamper::CodeByte,
                .roots = u"other_roots.pem"_s, .refusal = changed};
    // The chain fault comes before the timestamp problem, following the order stated above.
    QTest::newRow("untrusted, expired signer with a timestamp of another signature")
        << Case{.signer = u"expired"_s, .timestampAt = june2020,
                .tamper = Tamper::ForeignTimestamp, .roots = u"other_roots.pem"_s,
                .refusal = untrusted};
    QTest::newRow("expired signer of another name")
        << Case{.signer = u"expired"_s, .publisher = u"Talvek Datentechnik"_s,
                .refusal = refusal(u"Die Datei ist von „Talvek Datentechnik Süd GmbH“ signiert, "
                                   "erwartet wird „Talvek Datentechnik“"_s)};
    // SHA-1 without allowSha1, and nothing nested to take the primary's place.
    QTest::newRow("SHA-1 when not allowed")
        << Case{.hash = u"sha1"_s, .refusal = digestNotAllowed(u"SHA-1"_s)};
    // A broken primary signature is refused whatever is nested; a nested signature that fails a
    // rule leaves the SHA-1 refusal in place.
    QTest::newRow("SHA-1 primary with a broken signature value, nested SHA-256 signature")
        << Case{.hash = u"sha1"_s, .nestedSigner = u"leaf"_s, .tamper = Tamper::SignatureByte,
                .refusal = invalid};
    QTest::newRow("SHA-1 primary of another image, nested SHA-256 signature of this one")
        << Case{.hash = u"sha1"_s, .nestedSigner = u"leaf"_s, .tamper = Tamper::ForeignPrimary,
                .refusal = changed};
    QTest::newRow("SHA-1 primary, nested signature with a broken signature value")
        << Case{.hash = u"sha1"_s, .nestedSigner = u"leaf"_s,
                .tamper = Tamper::NestedSignatureByte, .refusal = digestNotAllowed(u"SHA-1"_s)};
    QTest::newRow("SHA-1 primary, nested signature of another image")
        << Case{.hash = u"sha1"_s, .nestedSigner = u"leaf"_s, .tamper = Tamper::ForeignNested,
                .refusal = digestNotAllowed(u"SHA-1"_s)};
    QTest::newRow("SHA-1 primary, nested signature not for code signing")
        << Case{.hash = u"sha1"_s, .nestedSigner = u"server_only"_s,
                .refusal = digestNotAllowed(u"SHA-1"_s)};
    QTest::newRow("SHA-1 primary, nested signature of an expired signer")
        << Case{.hash = u"sha1"_s, .nestedSigner = u"expired"_s,
                .refusal = digestNotAllowed(u"SHA-1"_s)};
    QTest::newRow("SHA-1 primary, nested SHA-1 signature")
        << Case{.hash = u"sha1"_s, .nestedSigner = u"leaf"_s, .nestedHash = u"sha1"_s,
                .refusal = digestNotAllowed(u"SHA-1"_s)};
    // allowSha1 does not extend to MD5.
    QTest::newRow("MD5 even when SHA-1 is allowed")
        << Case{.hash = u"md5"_s, .allowSha1 = true, .refusal = digestNotAllowed(u"MD5"_s)};
}

// Builds the image, signs it, tampers with it and stores the checked file, then checks it twice
// and cross-checks acceptances with osslsigncode verify.
void TestCodeSignature::verdict()
{
    QFETCH(Case, c);
    const bool pe32Plus = !c.pe32;
    // Headers for PE32+ unless the row asks for PE32, sized for one 0x200-byte section.
    QByteArray image = MinimalPe::headers(pe32Plus, 0x200);
    image += QByteArray("\x31\xc0\xc3", 3).leftJustified(0x200, '\xcc');  // xor eax,eax; ret
    // Overlay after the section, which OverlayByte changes and the row expects the check to
    // notice.
    image += QByteArray("installer payload follows the sections ").repeated(3);

    // File names come from the data tag, so rows stay apart in the shared folder and a Windows run
    // finds each file by the same name.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    const QString unsignedFile = path(tag + u".unsigned.exe"_s);
    const QString signedFile = path(tag + u".signed.exe"_s);
    const QString nestedFile = path(tag + u".nested.exe"_s);
    const QString checkedFile = path(tag + u".exe"_s);
    // The program, signed and tampered with as the case says.
    if (!m_madeElsewhere) {
        QFile out(unsignedFile);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(image) == image.size());
        out.close();

        // result ends as the newest stage: unsigned, signed or nested.
        QString result = unsignedFile;
        if (!c.signer.isEmpty()) {
            QVERIFY(sign(c.signer, c, unsignedFile, signedFile, false));
            result = signedFile;
        }
        // Nesting reads the signed file, so a row with a nested signer also needs a signer.
        if (!c.nestedSigner.isEmpty()) {
            QVERIFY(sign(c.nestedSigner, c, signedFile, nestedFile, true));
            result = nestedFile;
        }
        QFile in(result);
        QVERIFY(in.open(QIODevice::ReadOnly));
        // Some tamper helpers sign the unsigned image again under this tag's names, so the
        // unsigned file must already exist.
        const QByteArray file = tampered(in.readAll(), c);
        QVERIFY2(!file.isEmpty(), "fixture could not be tampered with");
        QFile checked(checkedFile);
        QVERIFY(checked.open(QIODevice::WriteOnly) && checked.write(file) == file.size());
        checked.close();
    }

    // imageDigest stays unset for the first pass, so the check works from the device alone.
    SignaturePolicy policy{c.publisher, path(c.roots), c.allowSha1, c.now, std::nullopt};
    QFile checkedDevice(checkedFile);
    QVERIFY2(checkedDevice.open(QIODevice::ReadOnly), qPrintable(checkedFile));
    const QByteArray file = checkedDevice.readAll();
    // readAll left the position at the end and the check reads from the device, so it is rewound
    // first.
    QVERIFY(checkedDevice.seek(0));
    QCOMPARE(verdictOf(checkedDevice, policy), c.refusal);
    // The same when the digest was made while the file was written, in pieces that cut through
    // the parts it leaves out.
    policy.imageDigest = streamedDigest(file, 97);
    // The same bytes now come from a QBuffer, with the streamed digest, offsets and algorithm
    // handed to the policy.
    QCOMPARE(verdictOf(file, policy), c.refusal);

    // osslsigncode is no reference for refusals, but what we accept it should accept too.
    if (c.refusal.isEmpty() && c.referenceAccepts && !m_madeElsewhere)
        QVERIFY(tool(u"osslsigncode"_s, {u"verify"_s, u"-CAfile"_s, path(c.roots),
                                        u"-TSA-CAfile"_s, path(c.roots), u"-ignore-cdp"_s,
                                        u"-in"_s, checkedFile}));
}

// Each row gives the bytes, a piece size and whether ImageDigestStream should produce a digest.
// signedLayout gives a PE32+ layout, as the entry offset read with true below shows.
void TestCodeSignature::digestWhileWritten_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qsizetype>("piece");
    QTest::addColumn<bool>("digest"); // whether the stream gives one

    const QByteArray program = MinimalPe::signedLayout(0x200);
    // One piece holding the whole file.
    QTest::newRow("whole at once") << program << program.size() << true;
    QTest::newRow("a byte at a time") << program << qsizetype(1) << true;
    QTest::newRow("pieces across the parts left out") << program << qsizetype(61) << true;
    const auto limit = quint32(ImageDigestStream::headerLimit);
    // The two headerLimit rows differ only in signedLayout's second argument, by sectionOffset,
    // and expect a digest only for the smaller value.
    QTest::newRow("headers end just within the kept bytes")
        << MinimalPe::signedLayout(0x200, limit - MinimalPe::sectionOffset) << qsizetype(4096)
        << true;
    QTest::newRow("headers end beyond the kept bytes")
        << MinimalPe::signedLayout(0x200, limit) << qsizetype(4096) << false;
    // The table offset from the PE32+ directory entry, used to cut just before the table and to
    // build the unsigned variant.
    const quint32 tableOffset = u32At(program, MinimalPe::certificateEntryOffset(true));
    QTest::newRow("cut before the table")
        << program.first(tableOffset - 1) << qsizetype(100) << false;
    QTest::newRow("cut in the headers") << program.first(0x100) << qsizetype(100) << false;
    QByteArray notAProgram = program;
    // A changed first byte means the bytes no longer start like a program.
    notAProgram[0] = 'Z';
    QTest::newRow("not a program") << notAProgram << qsizetype(100) << false;
    // Cut at the table with the directory entry zeroed: a program without a certificate table, for
    // which the stream gives no digest.
    QByteArray unsignedProgram = program.first(tableOffset);
    MinimalPe::put32(unsignedProgram, MinimalPe::certificateEntryOffset(true), 0);
    MinimalPe::put32(unsignedProgram, MinimalPe::certificateEntryOffset(true) + 4, 0);
    QTest::newRow("unsigned") << unsignedProgram << qsizetype(100) << false;
}

// Where a digest is expected, it must equal the whole-file SHA-256 digest and carry the same three
// offsets that PeImage::read finds in the file.
void TestCodeSignature::digestWhileWritten()
{
    QFETCH(QByteArray, file);
    QFETCH(qsizetype, piece);
    QFETCH(bool, digest);

    const std::optional<PrecomputedImageDigest> streamed = streamedDigest(file, piece);
    QCOMPARE(streamed.has_value(), digest);
    if (!digest)
        return;
    QCOMPARE(streamed->digest.toHex(), fileDigest(file).toHex());
    QBuffer device;
    device.setData(file);
    device.open(QIODevice::ReadOnly);
    const PeImage image = PeImage::read(device);
    QCOMPARE(streamed->checksumOffset, image.checksumOffset);
    QCOMPARE(streamed->certificateEntryOffset, image.certificateEntryOffset);
    QCOMPARE(streamed->certificateTableOffset, image.certificateTableOffset);
    // EVP_MD_is_a matches the stored algorithm name against SHA-256.
    QVERIFY(EVP_MD_is_a(EVP_sha256(), streamed->algorithm.constData()));
}

void TestCodeSignature::precomputedDigest_data()
{
    // What differs in the digest given to the check from the one made of the file's bytes.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("refusal");
    // No change: the streamed digest of the fixture goes in as made, and the file is accepted.
    QTest::newRow("nothing") << QString() << QString();
    // Taken as it is: the check does not hash the file again.
    QTest::newRow("made of other bytes") << u"digest"_s << changed;
    // Not the digest of this file's signature and headers: the file is hashed instead.
    QTest::newRow("other bytes, another algorithm") << u"algorithm"_s << QString();
    QTest::newRow("other bytes, checksum elsewhere") << u"checksum"_s << QString();
    QTest::newRow("other bytes, directory entry elsewhere") << u"entry"_s << QString();
    QTest::newRow("other bytes, table elsewhere") << u"table"_s << QString();
}

// Every changed row also flips the digest's first byte, so an accepted file shows the given digest
// was set aside. Only the "digest" row, whose offsets and algorithm still match the file, is
// refused as changed.
void TestCodeSignature::precomputedDigest()
{
    QFETCH(QString, change);
    QFETCH(QString, refusal);

    // A signed program kept in the source tree, with its publisher name and roots file beside it.
    const QByteArray file = fixture(u"timestamped-pe32plus.exe"_s);
    QVERIFY(!file.isEmpty());
    SignaturePolicy policy{QString::fromUtf8(fixture(u"publisher.txt"_s).trimmed()),
                           QStringLiteral(QT_TESTCASE_SOURCEDIR
                                          "/fixtures/signed-programs/roots.pem"),
                           false, std::nullopt, std::nullopt};
    // One piece, so this is the streamed digest of the whole unchanged file.
    policy.imageDigest = streamedDigest(file, file.size());
    QVERIFY(policy.imageDigest);
    PrecomputedImageDigest &digest = *policy.imageDigest;
    if (!change.isEmpty())
        digest.digest[0] = char(digest.digest[0] ^ 1);
    if (change == u"algorithm")
        digest.algorithm = "SHA512";
    else if (change == u"checksum")
        digest.checksumOffset += 4;
    else if (change == u"entry")
        digest.certificateEntryOffset += 8;
    else if (change == u"table")
        digest.certificateTableOffset += 8;

    QCOMPARE(verdictOf(file, policy), refusal);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestCodeSignature)
#include "tst_codesignature.moc"
