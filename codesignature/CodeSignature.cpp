#include "CodeSignature.h"

#include "AuthenticodeSignature.h"
#include "PeImage.h"
#include "SignatureRefusal.h"
#include "SignatureTimestamp.h"
#include "SignerChain.h"

#include <QFile>
#include <QFileInfo>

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

// The digest may come from the file here or be computed elsewhere (while the file arrives): the
// comparison needs only its bytes, made with the signature's image digest algorithm.
void verifyImageDigest(const AuthenticodeSignature &signature, const QByteArray &digest)
{
    if (digest != signature.imageDigest())
        refuseSignature(SignatureRefusal::ChangedAfterSigning);
}

// Who signed, then when. The chain and its usages are settled first whatever the time, so that an
// untrusted file is refused as untrusted; only then is it judged at the time that counts: a
// verified timestamp's, else now. A timestamp that fails its checks is set aside, never believed.
VerifiedSignature verifySigner(const AuthenticodeSignature &signature, const SignaturePolicy &policy)
{
    const openssl::X509Store roots = loadTrustedRoots(policy.trustedRootsFile);
    X509 *signer = signature.signerCertificate();
    if (const auto problem =
            signerChainProblem(signer, signature.certificates(), roots.get(), std::nullopt))
        refuseSignature(*problem);
    verifyPublisher(signer, policy.publisher);

    const qint64 now = policy.now ? policy.now->toSecsSinceEpoch()
                                  : QDateTime::currentSecsSinceEpoch();
    const SignatureTimestamp timestamp =
        checkTimestamp(signature, roots.get(), now, policy.allowSha1);
    // A lifetime-signing certificate asks that its signatures lapse with it, timestamp or not.
    const bool atTimestamp = timestamp.verifiedTime && !hasLifetimeSigningUsage(signer);
    const qint64 time = atTimestamp ? *timestamp.verifiedTime : now;
    if (const auto problem = signerChainProblem(signer, signature.certificates(), roots.get(), time)) {
        if (timestamp.unverified())
            refuseWithUnverifiedTimestamp(*problem);
        refuseSignature(*problem);
    }
    return {policy.publisher, QDateTime::fromSecsSinceEpoch(time, Qt::UTC), atTimestamp};
}

// The digest made as the file was written when it covers what this file's headers and signature
// say, else the file's own.
QByteArray fileImageDigest(QIODevice &file, const PeImage &image,
                           const AuthenticodeSignature &signature,
                           const std::optional<PrecomputedImageDigest> &precomputed)
{
    const EVP_MD *algorithm = signature.imageDigestAlgorithm();
    if (precomputed && EVP_MD_is_a(algorithm, precomputed->algorithm.constData())
        && precomputed->checksumOffset == image.checksumOffset
        && precomputed->certificateEntryOffset == image.certificateEntryOffset
        && precomputed->certificateTableOffset == image.certificateTableOffset)
        return precomputed->digest;
    return imageDigest(file, image, algorithm);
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
    const AuthenticodeSignature signature =
        AuthenticodeSignature::parse(readPrimarySignature(file, image), policy.allowSha1);
    verifyImageDigest(signature, fileImageDigest(file, image, signature, policy.imageDigest));
    return verifySigner(signature, policy);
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
