/*
 * Helpers for checking a PKCS#7 signer. They map a digest algorithm identifier to an accepted
 * OpenSSL digest, either throwing a refusal or returning null. They also hash and compare bytes,
 * pick single-valued attributes, find the signer's certificate, verify the signed attributes with
 * its key, and convert times and dotted identifiers.
 */
#include "Pkcs7Checks.h"

#include "SignatureRefusal.h"

#include <QDateTime>
#include <QTimeZone>

#include <openssl/objects.h>

#include <cstring>
#include <ctime>

namespace pkcs7checks {

namespace {

// The algorithm's object identifier when its parameters are absent or NULL; null otherwise.
const ASN1_OBJECT *digestType(const X509_ALGOR *algorithm)
{
    const ASN1_OBJECT *type = nullptr;
    int parameterType = V_ASN1_UNDEF;
    const void *parameter = nullptr;
    X509_ALGOR_get0(&type, &parameterType, &parameter, algorithm);
    // Parameters other than absent or NULL make the identifier unusable, so an algorithm with
    // unexpected parameters is never accepted.
    if (parameterType != V_ASN1_UNDEF && parameterType != V_ASN1_NULL)
        return nullptr;
    return type;
}

const EVP_MD *digestIfAccepted(const ASN1_OBJECT *type, bool allowSha1)
{
    switch (OBJ_obj2nid(type)) {
    case NID_sha256:
        return EVP_sha256();
    case NID_sha384:
        return EVP_sha384();
    case NID_sha512:
        return EVP_sha512();
    case NID_sha1:
        // SHA-1 maps to a digest only when the policy allows it; MD5 and every other identifier
        // give null.
        return allowSha1 ? EVP_sha1() : nullptr;
    default:
        return nullptr;
    }
}

} // namespace

const EVP_MD *allowedDigest(const X509_ALGOR *algorithm, bool allowSha1)
{
    const ASN1_OBJECT *type = digestType(algorithm);
    if (type == nullptr)
        refuseSignature(SignatureRefusal::SignatureInvalid);
    if (const EVP_MD *digest = digestIfAccepted(type, allowSha1))
        return digest;

    // Each refusal throws, so the cases need no break; SHA-1 and MD5 get a readable name, anything
    // else the name or dotted number OBJ_obj2txt gives.
    switch (OBJ_obj2nid(type)) {
    case NID_sha1:
        refuseSignature(SignatureRefusal::DigestNotAllowed, QStringLiteral("SHA-1"));
    case NID_md5:
        refuseSignature(SignatureRefusal::DigestNotAllowed, QStringLiteral("MD5"));
    default:
        break;
    }
    char name[128] = {};
    OBJ_obj2txt(name, sizeof name, type, 0);
    refuseSignature(SignatureRefusal::DigestNotAllowed, QString::fromLatin1(name));
}

const EVP_MD *acceptedDigest(const X509_ALGOR *algorithm, bool allowSha1)
{
    const ASN1_OBJECT *type = digestType(algorithm);
    return type != nullptr ? digestIfAccepted(type, allowSha1) : nullptr;
}

QByteArray digestOf(const EVP_MD *algorithm, QByteArrayView bytes)
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), static_cast<size_t>(bytes.size()),
                   reinterpret_cast<unsigned char *>(digest.data()), &length, algorithm, nullptr)
        != 1)
        return {};
    digest.resize(length);
    return digest;
}

// Empty bytes never compare equal, so an empty digest from a failed digestOf cannot match an empty
// attribute value.
bool equalBytes(const ASN1_STRING *string, QByteArrayView bytes)
{
    return string != nullptr && !bytes.isEmpty() && ASN1_STRING_length(string) == bytes.size()
        && std::memcmp(ASN1_STRING_get0_data(string), bytes.data(), bytes.size()) == 0;
}

const ASN1_TYPE *singleAttributeValue(const STACK_OF(X509_ATTRIBUTE) *attributes,
                                      const ASN1_OBJECT *type)
{
    if (attributes == nullptr || type == nullptr)
        return nullptr;
    const int index = X509at_get_attr_by_OBJ(attributes, type, -1);
    // A second search from just after the first hit finds a duplicate; the attribute must occur
    // once and hold exactly one value, else null.
    if (index < 0 || X509at_get_attr_by_OBJ(attributes, type, index) >= 0)
        return nullptr;
    X509_ATTRIBUTE *attribute = X509at_get_attr(attributes, index);
    if (X509_ATTRIBUTE_count(attribute) != 1)
        return nullptr;
    return X509_ATTRIBUTE_get0_type(attribute, 0);
}

std::optional<QByteArrayView> sequenceBytes(const ASN1_TYPE *value)
{
    if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr)
        return std::nullopt;
    // The view points into OpenSSL's storage of the sequence and is valid only while `value`
    // lives.
    const ASN1_STRING *sequence = value->value.sequence;
    return QByteArrayView(ASN1_STRING_get0_data(sequence), ASN1_STRING_length(sequence));
}

X509 *findCertificate(const STACK_OF(X509) *certificates, const PKCS7_ISSUER_AND_SERIAL *id)
{
    if (certificates == nullptr || id == nullptr)
        return nullptr;
    // Linear search for the first certificate whose issuer name and serial number both match; the
    // pointer stays owned by the stack.
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509 *certificate = sk_X509_value(certificates, i);
        if (X509_NAME_cmp(X509_get_issuer_name(certificate), id->issuer) == 0
            && ASN1_INTEGER_cmp(X509_get0_serialNumber(certificate), id->serial) == 0)
            return certificate;
    }
    return nullptr;
}

namespace {

// The signature algorithm named in the signer info must fit the key and the digest: either the
// bare key algorithm, or a combined one naming both.
bool signatureAlgorithmFits(const PKCS7_SIGNER_INFO *signer, const EVP_PKEY *key,
                            const EVP_MD *algorithm)
{
    const int named = OBJ_obj2nid(signer->digest_enc_alg->algorithm);
    const int keyType = EVP_PKEY_get_base_id(key);
    // Example: an RSA key with rsaEncryption named matches directly; with sha256WithRSAEncryption,
    // OBJ_find_sigid_algs yields SHA-256 and RSA, which must equal the digest used and the key's
    // type.
    if (named == keyType)
        return true;
    int digestType = NID_undef;
    int keyTypeOfNamed = NID_undef;
    return OBJ_find_sigid_algs(named, &digestType, &keyTypeOfNamed) == 1
        && digestType == EVP_MD_get_type(algorithm) && keyTypeOfNamed == keyType;
}

} // namespace

bool signedAttributesVerify(PKCS7_SIGNER_INFO *signer, X509 *certificate, const EVP_MD *algorithm,
                            QByteArrayView contentDigest)
{
    const STACK_OF(X509_ATTRIBUTE) *attributes = PKCS7_get_signed_attributes(signer);
    if (attributes == nullptr || sk_X509_ATTRIBUTE_num(attributes) == 0)
        return false;
    const ASN1_TYPE *messageDigest =
        singleAttributeValue(attributes, OBJ_nid2obj(NID_pkcs9_messageDigest));
    // The messageDigest attribute must be a single OCTET STRING equal to the digest of the signed
    // content.
    if (messageDigest == nullptr || messageDigest->type != V_ASN1_OCTET_STRING
        || !equalBytes(messageDigest->value.octet_string, contentDigest))
        return false;

    EVP_PKEY *key = X509_get0_pubkey(certificate);
    if (key == nullptr || signer->enc_digest == nullptr
        || !signatureAlgorithmFits(signer, key, algorithm))
        return false;

    // What was signed is the attributes' DER with the SET OF tag in place of the context tag.
    unsigned char *encoded = nullptr;
    const int encodedLength =
        ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE *>(attributes), &encoded,
                      ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    // Ownership is taken before the length check, so the buffer is freed on the failure path too.
    const openssl::Buffer signedBytes(encoded);
    if (encodedLength <= 0)
        return false;

    const openssl::DigestContext context(EVP_MD_CTX_new());
    // The signature in enc_digest is checked over that DER with the key and the named digest; any
    // OpenSSL failure gives false.
    return context
        && EVP_DigestVerifyInit_ex(context.get(), nullptr, EVP_MD_get0_name(algorithm), nullptr,
                                   nullptr, key, nullptr)
               == 1
        && EVP_DigestVerify(context.get(), ASN1_STRING_get0_data(signer->enc_digest),
                            static_cast<size_t>(ASN1_STRING_length(signer->enc_digest)),
                            signedBytes.get(), static_cast<size_t>(encodedLength))
               == 1;
}

std::optional<qint64> secondsSinceEpoch(const ASN1_TIME *time)
{
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return std::nullopt;
    // ASN1_TIME_to_tm counts years from 1900 and months from zero; the fields are read as UTC, and
    // a date Qt cannot form gives no value.
    const QDateTime dateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                             QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), QTimeZone::utc());
    if (!dateTime.isValid())
        return std::nullopt;
    return dateTime.toSecsSinceEpoch();
}

openssl::Asn1Object objectId(const char *dottedText)
{
    // The last argument 1 accepts only the dotted numeric form, never a name; other text gives a
    // null handle.
    return openssl::Asn1Object(OBJ_txt2obj(dottedText, 1));
}

} // namespace pkcs7checks
