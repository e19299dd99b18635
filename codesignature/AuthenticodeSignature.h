#pragma once

#include "OpenSslHandles.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// An Authenticode signature of a program file (the primary one, a further table entry or a nested
// one): PKCS#7 SignedData over an SpcIndirectDataContent that holds the image digest. Parsing
// checks its structure and its cryptography, not who signed it nor whether it covers the file.
class AuthenticodeSignature
{
public:
    // Accepts SignedData with exactly one signer whose signed attributes name the content type
    // and carry the digest of the content's value bytes as received, and whose signature over
    // them verifies with the key of its certificate; digests SHA-256, -384, -512 and SHA-1, which
    // usesSha1() reports for the caller to judge. Throws AppError (a refusal) otherwise.
    static AuthenticodeSignature parse(QByteArrayView der);

    PKCS7 *pkcs7() const { return m_pkcs7.get(); }
    PKCS7_SIGNER_INFO *signer() const { return m_signer; }
    X509 *signerCertificate() const { return m_signerCertificate; }
    STACK_OF(X509) *certificates() const;

    const EVP_MD *imageDigestAlgorithm() const { return m_imageDigestAlgorithm; }
    const QByteArray &imageDigest() const { return m_imageDigest; }
    // Whether the image digest or the signer's digest is SHA-1.
    bool usesSha1() const { return m_usesSha1; }

    // The DER of the signatures nested in this one (unauthenticated attribute
    // 1.3.6.1.4.1.311.2.4.1), as dual signing adds them; each is to be parsed on its own.
    QList<QByteArray> nestedSignatures() const;

private:
    openssl::Pkcs7 m_pkcs7;
    PKCS7_SIGNER_INFO *m_signer = nullptr;  // owned by m_pkcs7
    X509 *m_signerCertificate = nullptr;    // owned by m_pkcs7
    const EVP_MD *m_imageDigestAlgorithm = nullptr;
    QByteArray m_imageDigest;
    bool m_usesSha1 = false;
};
