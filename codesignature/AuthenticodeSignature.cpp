/*
 * Decodes a DER PKCS#7 SignedData whose content is Authenticode indirect data, checks its content
 * type, single signer, signer certificate and signed attributes, and keeps the image digest and
 * its algorithm for the caller to compare with the file. parse runs the checks in order and hands
 * the inner content to parseIndirectData. Every failure goes through refuseInvalid, which never
 * returns. The decoded PKCS#7 owns the signer and certificate pointers kept beside it.
 */
#include "AuthenticodeSignature.h"

#include "DerElement.h"
#include "Pkcs7Checks.h"
#include "SignatureRefusal.h"

using namespace pkcs7checks;

namespace {

// The type both the SignedData's content and the signer's contentType attribute must name.
const char indirectDataContentType[] = "1.3.6.1.4.1.311.2.1.4";
// The attribute type whose values nestedSignatures collects.
const char nestedSignatureType[] = "1.3.6.1.4.1.311.2.4.1";

// DER of the object identifier 1.3.6.1.4.1.311.2.1.15: the content describes a PE image.
constexpr char peImageDataType[] = "\x06\x0a\x2b\x06\x01\x04\x01\x82\x37\x02\x01\x0f";

// Every structural or cryptographic failure in this file ends in this one refusal.
[[noreturn]] void refuseInvalid()
{
    refuseSignature(SignatureRefusal::SignatureInvalid);
}

struct IndirectData
{
    const EVP_MD *algorithm = nullptr;
    QByteArray digest;
};

// SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE { type OID, value ANY OPTIONAL },
//                                       messageDigest DigestInfo }, given its value bytes.
IndirectData parseIndirectData(QByteArrayView content)
{
    const auto data = readDerElement(content);
    // The first element must be a SEQUENCE (tag 0x30).
    if (!data || data->tag != 0x30)
        refuseInvalid();
    const QByteArrayView dataValue = content.sliced(data->headerLength, data->valueLength);
    // The data's value must begin with the whole DER of the type, tag and length included; the
    // minus one drops the literal's terminating zero.
    if (!dataValue.startsWith(QByteArrayView(peImageDataType, sizeof peImageDataType - 1)))
        refuseInvalid();

    // The DigestInfo is whatever follows the data element.
    const QByteArrayView digestInfo = content.sliced(data->totalLength());
    if (!derValue(digestInfo, 0x30))
        refuseInvalid();
    const auto parsed = decodeWhole<openssl::X509DigestInfo>(d2i_X509_SIG, digestInfo);
    if (!parsed)
        refuseInvalid();

    const X509_ALGOR *algorithm = nullptr;
    const ASN1_OCTET_STRING *digest = nullptr;
    X509_SIG_get0(parsed.get(), &algorithm, &digest);
    IndirectData result;
    result.algorithm = allowedDigest(algorithm, true);
    // The digest's length must match the algorithm's output, e.g. 32 bytes for SHA-256.
    if (ASN1_STRING_length(digest) != EVP_MD_get_size(result.algorithm))
        refuseInvalid();
    result.digest = QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(digest)),
                               ASN1_STRING_length(digest));
    return result;
}

} // namespace

STACK_OF(X509) *AuthenticodeSignature::certificates() const
{
    // Reads through m_pkcs7, so it is valid only on a signature that parse returned.
    return m_pkcs7->d.sign->cert;
}

QList<QByteArray> AuthenticodeSignature::nestedSignatures() const
{
    const STACK_OF(X509_ATTRIBUTE) *attributes = PKCS7_get_attributes(m_signer);
    const openssl::Asn1Object type = objectId(nestedSignatureType);
    QList<QByteArray> nested;
    // Each search resumes after the index found last, so every matching attribute is visited; only
    // values that are SEQUENCEs are kept.
    for (int i = X509at_get_attr_by_OBJ(attributes, type.get(), -1); i >= 0;
         i = X509at_get_attr_by_OBJ(attributes, type.get(), i)) {
        X509_ATTRIBUTE *attribute = X509at_get_attr(attributes, i);
        for (int j = 0; j < X509_ATTRIBUTE_count(attribute); ++j) {
            if (const auto bytes = sequenceBytes(X509_ATTRIBUTE_get0_type(attribute, j)))
                nested.append(bytes->toByteArray());
        }
    }
    return nested;
}

AuthenticodeSignature AuthenticodeSignature::parse(QByteArrayView der)
{
    AuthenticodeSignature signature;
    signature.m_pkcs7 = decodeWhole<openssl::Pkcs7>(d2i_PKCS7, der);
    PKCS7 *pkcs7 = signature.m_pkcs7.get();
    // The sign member is checked before any of its fields are read.
    if (!pkcs7 || !PKCS7_type_is_signed(pkcs7) || pkcs7->d.sign == nullptr)
        refuseInvalid();

    // PKCS#7 rather than CMS: the content is the SEQUENCE itself, not wrapped in an OCTET STRING.
    const openssl::Asn1Object contentType = objectId(indirectDataContentType);
    const PKCS7 *content = pkcs7->d.sign->contents;
    if (content == nullptr || content->type == nullptr
        || OBJ_cmp(content->type, contentType.get()) != 0)
        refuseInvalid();
    const auto contentBytes = sequenceBytes(content->d.other);
    // The bytes inside the content's outer SEQUENCE header feed both the parse below and the
    // digest the signed attributes are checked against.
    const auto contentValue = contentBytes ? derValue(*contentBytes, 0x30) : std::nullopt;
    if (!contentValue)
        refuseInvalid();
    const IndirectData indirectData = parseIndirectData(*contentValue);
    signature.m_imageDigestAlgorithm = indirectData.algorithm;
    signature.m_imageDigest = indirectData.digest;

    STACK_OF(PKCS7_SIGNER_INFO) *signers = PKCS7_get_signer_info(pkcs7);
    // Exactly one signer: none or two refuse.
    if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) != 1)
        refuseInvalid();
    signature.m_signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    PKCS7_SIGNER_INFO *signer = signature.m_signer;
    // The signer's certificate is looked up by issuer and serial among the certificates carried in
    // the signature.
    signature.m_signerCertificate =
        findCertificate(signature.certificates(), signer->issuer_and_serial);
    if (signature.m_signerCertificate == nullptr)
        refuseInvalid();

    const EVP_MD *signerDigest = allowedDigest(signer->digest_alg, true);
    // SHA-1 is only noted here, in either digest; whether it is allowed is the caller's decision.
    signature.m_usesSha1 = EVP_MD_is_a(signerDigest, "SHA1")
        || EVP_MD_is_a(signature.m_imageDigestAlgorithm, "SHA1");
    const ASN1_TYPE *signedContentType = singleAttributeValue(
        PKCS7_get_signed_attributes(signer), OBJ_nid2obj(NID_pkcs9_contentType));
    if (signedContentType == nullptr || signedContentType->type != V_ASN1_OBJECT
        || OBJ_cmp(signedContentType->value.object, contentType.get()) != 0)
        refuseInvalid();
    // The signer's digest of the content value goes along so the signed attributes can be matched
    // against it and their signature checked with the certificate's key.
    if (!signedAttributesVerify(signer, signature.m_signerCertificate, signerDigest,
                                digestOf(signerDigest, *contentValue)))
        refuseInvalid();
    return signature;
}
