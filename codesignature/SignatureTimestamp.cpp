#include "SignatureTimestamp.h"

#include "DerElement.h"
#include "Pkcs7Checks.h"
#include "SignerChain.h"

using namespace pkcs7checks;

namespace {

const char rfc3161TimestampType[] = "1.3.6.1.4.1.311.3.3.1";

int attributeCount(const STACK_OF(X509_ATTRIBUTE) *attributes, const ASN1_OBJECT *type)
{
    int count = 0;
    for (int i = X509at_get_attr_by_OBJ(attributes, type, -1); i >= 0;
         i = X509at_get_attr_by_OBJ(attributes, type, i))
        ++count;
    return count;
}

QByteArrayView encryptedDigest(const PKCS7_SIGNER_INFO *signer)
{
    return QByteArrayView(ASN1_STRING_get0_data(signer->enc_digest),
                          ASN1_STRING_length(signer->enc_digest));
}

QByteArrayView stringBytes(const ASN1_STRING *string)
{
    return QByteArrayView(ASN1_STRING_get0_data(string), ASN1_STRING_length(string));
}

// A signing-certificate attribute (either version) cut down to its first certificate ID, the one
// that names the token's signer; empty when it is not a SEQUENCE whose list of IDs has a first one.
QByteArray firstCertificateIdOnly(QByteArrayView attribute)
{
    const auto value = derValue(attribute, 0x30);
    const auto list = value ? readDerElement(*value) : std::nullopt;
    if (!list || list->tag != 0x30)
        return {};
    const QByteArrayView ids = value->sliced(list->headerLength, list->valueLength);
    const auto first = readDerElement(ids);
    if (!first || first->tag != 0x30)
        return {};
    return derElement(0x30, derElement(0x30, ids.first(first->totalLength())));
}

// The token signer's one signing-certificate attribute of type `nid`, decoded whole and then with
// its first certificate ID alone: null when there is none, empty when it is repeated, has other
// than one value or does not decode.
template <typename Owner, typename Decoded>
std::optional<Owner> signingCertificate(CMS_SignerInfo *signer, int nid,
                                        Decoded *(*decode)(Decoded **, const unsigned char **, long))
{
    const ASN1_OBJECT *type = OBJ_nid2obj(nid);
    if (CMS_signed_get_attr_by_OBJ(signer, type, -1) < 0)
        return Owner();
    const auto *value = static_cast<const ASN1_STRING *>(
        CMS_signed_get0_data_by_OBJ(signer, type, -3, V_ASN1_SEQUENCE));
    if (value == nullptr || !decodeWhole<Owner>(decode, stringBytes(value)))
        return std::nullopt;
    Owner first = decodeWhole<Owner>(decode, firstCertificateIdOnly(stringBytes(value)));
    if (!first)
        return std::nullopt;
    return first;
}

// RFC 3161 has the token name its signer's certificate in a signed attribute (either version), so
// that no other certificate for the same key can stand in for it: the first certificate ID must
// name the signer, by its hash and, where given, its issuer and serial number. Further IDs may
// name attribute certificates or certificates of policies (RFC 2634, RFC 5035) that no chain
// holds, so they are not looked up.
bool namesItsSigningCertificate(CMS_SignerInfo *signer, const STACK_OF(X509) *chain)
{
    const auto first = signingCertificate<openssl::EssSigningCertificate>(
        signer, NID_id_smime_aa_signingCertificate, d2i_ESS_SIGNING_CERT);
    const auto second = signingCertificate<openssl::EssSigningCertificateV2>(
        signer, NID_id_smime_aa_signingCertificateV2, d2i_ESS_SIGNING_CERT_V2);
    return first && second
        && OSSL_ESS_check_signing_certs(first->get(), second->get(), chain, 1) == 1;
}

// An RFC 3161 token: SignedData over a TSTInfo whose imprint is the digest of the primary
// signature's encrypted digest. It is read as CMS, whose certificate set may also hold attribute
// certificates and other choices besides plain certificates; only the plain ones build chains.
std::optional<qint64> tokenTime(const ASN1_TYPE *value, const AuthenticodeSignature &signature,
                                X509_STORE *roots, bool allowSha1)
{
    const auto token = decodeSequence<openssl::CmsContentInfo>(d2i_CMS_ContentInfo, value);
    if (!token || OBJ_obj2nid(CMS_get0_type(token.get())) != NID_pkcs7_signed
        || OBJ_obj2nid(CMS_get0_eContentType(token.get())) != NID_id_smime_ct_TSTInfo)
        return std::nullopt;
    ASN1_OCTET_STRING *const *content = CMS_get0_content(token.get());
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(token.get());
    if (content == nullptr || *content == nullptr || sk_CMS_SignerInfo_num(signers) != 1)
        return std::nullopt;
    CMS_SignerInfo *signer = sk_CMS_SignerInfo_value(signers, 0);

    const auto info = decodeWhole<openssl::TimeStampInfo>(d2i_TS_TST_INFO, stringBytes(*content));
    if (!info || TS_TST_INFO_get_version(info.get()) != 1)
        return std::nullopt;
    const auto time = secondsSinceEpoch(TS_TST_INFO_get_time(info.get()));
    TS_MSG_IMPRINT *imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const EVP_MD *imprintAlgorithm = acceptedDigest(TS_MSG_IMPRINT_get_algo(imprint), allowSha1);
    if (!time || imprintAlgorithm == nullptr
        || !equalBytes(TS_MSG_IMPRINT_get_msg(imprint),
                       digestOf(imprintAlgorithm, encryptedDigest(signature.signer()))))
        return std::nullopt;

    // The signature over the TSTInfo, made with the key of the signer's certificate from the
    // token; that certificate is judged below at the token's own time, not at the current one.
    if (CMS_verify(token.get(), nullptr, nullptr, nullptr, nullptr, CMS_NO_SIGNER_CERT_VERIFY) != 1)
        return std::nullopt;
    X509 *certificate = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, &certificate, nullptr, nullptr);
    const openssl::CertificateStack certificates(CMS_get1_certs(token.get()));
    if (certificate == nullptr)
        return std::nullopt;
    const openssl::CertificateStack chain =
        timestampSignerChain(certificate, certificates.get(), roots, *time);
    if (!chain || !namesItsSigningCertificate(signer, chain.get()))
        return std::nullopt;
    return time;
}

// A countersignature: a signer info whose signed attributes hold the signing time and the digest
// of the primary signature's encrypted digest, signed by a certificate of the primary SignedData.
std::optional<qint64> countersignatureTime(const ASN1_TYPE *value,
                                           const AuthenticodeSignature &signature,
                                           X509_STORE *roots, bool allowSha1)
{
    const auto counterSigner = decodeSequence<openssl::SignerInfo>(d2i_PKCS7_SIGNER_INFO, value);
    if (!counterSigner)
        return std::nullopt;
    X509 *certificate =
        findCertificate(signature.certificates(), counterSigner->issuer_and_serial);
    const EVP_MD *algorithm = acceptedDigest(counterSigner->digest_alg, allowSha1);
    const ASN1_TYPE *signingTime = singleAttributeValue(
        PKCS7_get_signed_attributes(counterSigner.get()), OBJ_nid2obj(NID_pkcs9_signingTime));
    if (certificate == nullptr || algorithm == nullptr || signingTime == nullptr
        || (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME))
        return std::nullopt;
    const auto time = secondsSinceEpoch(signingTime->type == V_ASN1_UTCTIME
                                            ? signingTime->value.utctime
                                            : signingTime->value.generalizedtime);
    if (!time
        || !signedAttributesVerify(counterSigner.get(), certificate, algorithm,
                                   digestOf(algorithm, encryptedDigest(signature.signer())))
        || !timestampSignerChain(certificate, signature.certificates(), roots, *time))
        return std::nullopt;
    return time;
}

} // namespace

SignatureTimestamp checkTimestamp(const AuthenticodeSignature &signature, X509_STORE *roots,
                                  qint64 now, bool allowSha1)
{
    const STACK_OF(X509_ATTRIBUTE) *attributes = PKCS7_get_attributes(signature.signer());
    const openssl::Asn1Object tokenType = objectId(rfc3161TimestampType);
    const ASN1_OBJECT *counterSignatureType = OBJ_nid2obj(NID_pkcs9_countersignature);
    const int tokens = attributeCount(attributes, tokenType.get());
    const int counterSignatures = attributeCount(attributes, counterSignatureType);

    SignatureTimestamp timestamp;
    timestamp.present = tokens + counterSignatures > 0;
    // Two timestamps could name two times, and nothing says which one to believe.
    if (tokens + counterSignatures != 1)
        return timestamp;

    const ASN1_TYPE *value = singleAttributeValue(
        attributes, tokens == 1 ? tokenType.get() : counterSignatureType);
    if (value == nullptr)
        return timestamp;
    const std::optional<qint64> time =
        tokens == 1 ? tokenTime(value, signature, roots, allowSha1)
                    : countersignatureTime(value, signature, roots, allowSha1);
    if (time && *time <= now)
        timestamp.verifiedTime = time;
    return timestamp;
}
