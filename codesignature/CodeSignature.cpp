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

} // namespace

VerifiedSignature verifyCodeSignature(const QString &hostFilePath, const SignaturePolicy &policy)
{
    const openssl::ErrorQueueGuard errorQueueGuard;
    QFile file(hostFilePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        refuseSignature(SignatureRefusal::FileUnreadable);

    const PeImage image = PeImage::read(file);
    if (!image.isSigned())
        refuseSignature(SignatureRefusal::NotSigned);
    const AuthenticodeSignature signature =
        AuthenticodeSignature::parse(readPrimarySignature(file, image), policy.allowSha1);

    const openssl::X509Store roots = loadTrustedRoots(policy.trustedRootsFile);
    const qint64 now = policy.now ? policy.now->toSecsSinceEpoch()
                                  : QDateTime::currentSecsSinceEpoch();
    const std::optional<qint64> timestamp =
        verifiedTimestamp(signature, roots.get(), now, policy.allowSha1);
    // A lifetime-signing certificate asks that its signatures lapse with it, timestamp or not.
    X509 *signer = signature.signerCertificate();
    const qint64 verificationTime =
        hasLifetimeSigningUsage(signer) ? now : timestamp.value_or(now);
    verifySignerChain(signer, signature.certificates(), roots.get(), verificationTime);
    verifyPublisher(signer, policy.publisher);

    // Last, because it reads the whole file: everything cheaper has been settled by now.
    if (imageDigest(file, image, signature.imageDigestAlgorithm()) != signature.imageDigest())
        refuseSignature(SignatureRefusal::ChangedAfterSigning);
    return {policy.publisher, QDateTime::fromSecsSinceEpoch(verificationTime, Qt::UTC),
            timestamp && !hasLifetimeSigningUsage(signer)};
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
