#include "CodeSignature.h"

#include "AppError.h"
#include "AuthenticodeSignature.h"
#include "PeImage.h"
#include "SignatureRefusal.h"
#include "SignatureTimestamp.h"
#include "SignerChain.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

// The UTF-8 text of the subject's one common name; empty when there is none, more than one,
// or one that is not clean text.
QByteArray singleCommonName(X509 *certificate)
{
    const X509_NAME *subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, index) >= 0)
        return {};
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(
        &utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    const openssl::Buffer owner(utf8);
    if (length <= 0)
        return {};
    const QByteArray name(reinterpret_cast<const char *>(utf8), length);
    return name.contains('\0') ? QByteArray() : name;
}

void verifyPublisher(X509 *signer, const QString &publisher)
{
    const QByteArray name = singleCommonName(signer);
    if (name.isEmpty())
        refusePublisher({}, publisher);
    if (name != publisher.toUtf8())
        refusePublisher(QString::fromUtf8(name), publisher);
}

// Who signed, then when. The chain and its usages are settled first whatever the time, so that an
// untrusted file is refused as untrusted; only then is it judged at the time that counts: a
// verified timestamp's, else now. A timestamp that fails its checks is set aside, never believed.
VerifiedSignature verifySigner(const AuthenticodeSignature &signature, X509_STORE *roots,
                               const SignaturePolicy &policy)
{
    X509 *signer = signature.signerCertificate();
    if (const auto problem = signerChainProblem(signer, signature.certificates(), roots, std::nullopt))
        refuseSignature(*problem);
    verifyPublisher(signer, policy.publisher);

    const qint64 now = policy.now ? policy.now->toSecsSinceEpoch()
                                  : QDateTime::currentSecsSinceEpoch();
    const SignatureTimestamp timestamp = checkTimestamp(signature, roots, now, policy.allowSha1);
    // A lifetime-signing certificate asks that its signatures lapse with it, timestamp or not.
    const bool atTimestamp = timestamp.verifiedTime && !hasLifetimeSigningUsage(signer);
    const qint64 time = atTimestamp ? *timestamp.verifiedTime : now;
    if (const auto problem = signerChainProblem(signer, signature.certificates(), roots, time)) {
        if (timestamp.unverified())
            refuseWithUnverifiedTimestamp(*problem);
        refuseSignature(*problem);
    }
    return {policy.publisher, QDateTime::fromSecsSinceEpoch(time, Qt::UTC), atTimestamp};
}

// The file's image digests by algorithm, each made once: the one made as the file was written
// when it covers what this file's headers say, else the file's own.
class ImageDigests
{
public:
    ImageDigests(QIODevice &file, const PeImage &image,
                 const std::optional<PrecomputedImageDigest> &precomputed)
        : m_file(file), m_image(image), m_precomputed(precomputed)
    {
    }

    // The comparison needs only the digest's bytes, made with the signature's algorithm.
    bool cover(const AuthenticodeSignature &signature)
    {
        return of(signature.imageDigestAlgorithm()) == signature.imageDigest();
    }

private:
    QByteArray of(const EVP_MD *algorithm)
    {
        const QByteArray name(EVP_MD_get0_name(algorithm));
        if (const auto made = m_made.constFind(name); made != m_made.cend())
            return made.value();
        if (m_precomputed && EVP_MD_is_a(algorithm, m_precomputed->algorithm.constData())
            && m_precomputed->checksumOffset == m_image.checksumOffset
            && m_precomputed->certificateEntryOffset == m_image.certificateEntryOffset
            && m_precomputed->certificateTableOffset == m_image.certificateTableOffset)
            return *m_made.insert(name, m_precomputed->digest);
        return *m_made.insert(name, imageDigest(m_file, m_image, algorithm));
    }

    QIODevice &m_file;
    const PeImage &m_image;
    const std::optional<PrecomputedImageDigest> &m_precomputed;
    QHash<QByteArray, QByteArray> m_made;
};

// Further table entries change nothing in the verdict, but each must be a signature of this very
// file: an entry of any other bytes is where a payload would hide in a signed file.
void verifyFurtherSignatures(const QList<QByteArray> &further, ImageDigests &digests)
{
    for (const QByteArray &der : further) {
        std::optional<AuthenticodeSignature> signature;
        try {
            signature = AuthenticodeSignature::parse(der);
        } catch (const AppError &) {
            refuseSignature(SignatureRefusal::ForeignTableData);
        }
        if (!digests.cover(*signature))
            refuseSignature(SignatureRefusal::ForeignTableData);
    }
}

// A SHA-1 signature proves nothing where SHA-1 is not allowed, but a dual-signed file carries a
// second, nested signature with a stronger digest: the first nested one that passes every rule on
// its own (its own image digest, chain, publisher and timestamp) proves the file. A nested
// signature that fails is set aside; without one that passes, the SHA-1 refusal stands.
VerifiedSignature verifyNestedSignature(const AuthenticodeSignature &primary, X509_STORE *roots,
                                        ImageDigests &digests, const SignaturePolicy &policy)
{
    for (const QByteArray &der : primary.nestedSignatures()) {
        try {
            const AuthenticodeSignature nested = AuthenticodeSignature::parse(der);
            if (!nested.usesSha1() && digests.cover(nested))
                return verifySigner(nested, roots, policy);
        } catch (const AppError &) {
            // This one does not prove the file; another may.
        }
    }
    refuseSignature(SignatureRefusal::DigestNotAllowed, QStringLiteral("SHA-1"));
}

} // namespace

VerifiedSignature verifyCodeSignature(const QString &hostFilePath, const SignaturePolicy &policy)
{
    QFile file(hostFilePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        refuseSignature(SignatureRefusal::FileUnreadable);
    return verifyCodeSignature(file, policy);
}

VerifiedSignature verifyCodeSignature(QIODevice &file, const SignaturePolicy &policy)
{
    const openssl::ErrorQueueGuard errorQueueGuard;
    // Structure first, then whether the file is the one that was signed, then who signed it.
    const PeImage image = PeImage::read(file);
    if (!image.isSigned())
        refuseSignature(SignatureRefusal::NotSigned);
    const SignatureTable table = readSignatureTable(file, image);
    const AuthenticodeSignature signature = AuthenticodeSignature::parse(table.primary);
    ImageDigests digests(file, image, policy.imageDigest);
    if (!digests.cover(signature))
        refuseSignature(SignatureRefusal::ChangedAfterSigning);
    verifyFurtherSignatures(table.further, digests);

    const openssl::X509Store roots = loadTrustedRoots(policy.trustedRootsFile);
    if (signature.usesSha1() && !policy.allowSha1)
        return verifyNestedSignature(signature, roots.get(), digests, policy);
    return verifySigner(signature, roots.get(), policy);
}

QString hostTrustedRootsFile()
{
    const QString candidates[] = {QStringLiteral("/etc/ssl/certs/ca-certificates.crt"),
                                  QString::fromLocal8Bit(X509_get_default_cert_file())};
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}
