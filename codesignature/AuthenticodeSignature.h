#pragma once

#include "OpenSslHandles.h"

#include <QByteArray>
#include <QByteArrayView>

// The primary signature of a program file: PKCS#7 SignedData over an SpcIndirectDataContent that
// holds the image digest. Parsing checks its structure and its cryptography, not who signed it.
class AuthenticodeSignature
{
public:
    // Accepts SignedData with exactly one signer whose signed attributes name the content type
    // and carry the digest of the content's value bytes as received, and whose signature over
    // them verifies with the key of its certificate. Throws AppError (a refusal) otherwise.
    static AuthenticodeSignature parse(QByteArrayView der, bool allowSha1);

    PKCS7 *pkcs7() const { return m_pkcs7.get(); }
    PKCS7_SIGNER_INFO *signer() const { return m_signer; }
    X509 *signerCertificate() const { return m_signerCertificate; }
    STACK_OF(X509) *certificates() const;

    const EVP_MD *imageDigestAlgorithm() const { return m_imageDigestAlgorithm; }
    const QByteArray &imageDigest() const { return m_imageDigest; }

private:
    openssl::Pkcs7 m_pkcs7;
    PKCS7_SIGNER_INFO *m_signer = nullptr;  // owned by m_pkcs7
    X509 *m_signerCertificate = nullptr;    // owned by m_pkcs7
    const EVP_MD *m_imageDigestAlgorithm = nullptr;
    QByteArray m_imageDigest;
};
