#include "SignatureTimestamp.h"

#include "Pkcs7Checks.h"
#include "SignatureRefusal.h"
#include "SignerChain.h"

#include <QtGlobal>

using namespace pkcs7checks;

namespace {

const char rfc3161TimestampType[] = "1.3.6.1.4.1.311.3.3.1";

[[noreturn]] void refuseTimestamp()
{
    refuseSignature(SignatureRefusal::TimestampInvalid);
}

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

// An RFC 3161 token: SignedData over a TSTInfo whose imprint is the digest of the primary
// signature's encrypted digest.
qint64 verifyTimeStampToken(const ASN1_TYPE *value, const AuthenticodeSignature &signature,
                            X509_STORE *roots, bool allowSha1)
{
    const auto token = decodeSequence<openssl::Pkcs7>(d2i_PKCS7, value);
    if (!token)
        refuseTimestamp();
    const openssl::TimeStampInfo info(PKCS7_to_TS_TST_INFO(token.get()));
    if (!info)
        refuseTimestamp();
    const auto time = secondsSinceEpoch(TS_TST_INFO_get_time(info.get()));
    if (!time)
        refuseTimestamp();
    allowedDigest(TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info.get())), allowSha1);

    // The token's signer chain is judged at the token's own time, through the roots' parameters.
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(roots), static_cast<time_t>(*time));
    const openssl::TimeStampVerifyContext context(TS_VERIFY_CTX_new());
    if (!context)
        refuseTimestamp();
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_SIGNATURE | TS_VFY_VERSION | TS_VFY_DATA);
    // The context frees the store and the data it is given.
    X509_STORE_up_ref(roots);
    TS_VERIFY_CTX_set_store(context.get(), roots);
    const QByteArrayView stamped = encryptedDigest(signature.signer());
    BIO *data = BIO_new_mem_buf(stamped.data(), static_cast<int>(stamped.size()));
    if (data == nullptr)
        refuseTimestamp();
    TS_VERIFY_CTX_set_data(context.get(), data);
    if (TS_RESP_verify_token(context.get(), token.get()) != 1)
        refuseTimestamp();
    return *time;
}

// A countersignature: a signer info whose signed attributes hold the signing time and the digest
// of the primary signature's encrypted digest, signed by a certificate of the primary SignedData.
qint64 verifyCountersignature(const ASN1_TYPE *value, const AuthenticodeSignature &signature,
                              X509_STORE *roots, bool allowSha1)
{
    const auto counterSigner = decodeSequence<openssl::SignerInfo>(d2i_PKCS7_SIGNER_INFO, value);
    if (!counterSigner)
        refuseTimestamp();

    X509 *certificate =
        findCertificate(signature.certificates(), counterSigner->issuer_and_serial);
    if (certificate == nullptr)
        refuseTimestamp();
    const EVP_MD *algorithm = allowedDigest(counterSigner->digest_alg, allowSha1);
    const ASN1_TYPE *signingTime = singleAttributeValue(
        PKCS7_get_signed_attributes(counterSigner.get()), OBJ_nid2obj(NID_pkcs9_signingTime));
    if (signingTime == nullptr
        || (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME))
        refuseTimestamp();
    const auto time = secondsSinceEpoch(signingTime->type == V_ASN1_UTCTIME
                                            ? signingTime->value.utctime
                                            : signingTime->value.generalizedtime);
    if (!time
        || !signedAttributesVerify(counterSigner.get(), certificate, algorithm,
                                   digestOf(algorithm, encryptedDigest(signature.signer())))
        || !timestampSignerChainIsValid(certificate, signature.certificates(), roots, *time))
        refuseTimestamp();
    return *time;
}

} // namespace

std::optional<qint64> verifiedTimestamp(const AuthenticodeSignature &signature, X509_STORE *roots,
                                        qint64 now, bool allowSha1)
{
    const STACK_OF(X509_ATTRIBUTE) *attributes = PKCS7_get_attributes(signature.signer());
    const openssl::Asn1Object tokenType = objectId(rfc3161TimestampType);
    const ASN1_OBJECT *counterSignatureType = OBJ_nid2obj(NID_pkcs9_countersignature);
    const int tokens = attributeCount(attributes, tokenType.get());
    const int counterSignatures = attributeCount(attributes, counterSignatureType);
    if (tokens + counterSignatures == 0)
        return std::nullopt;
    if (tokens + counterSignatures > 1)
        refuseTimestamp();

    const ASN1_TYPE *value = singleAttributeValue(
        attributes, tokens == 1 ? tokenType.get() : counterSignatureType);
    if (value == nullptr)
        refuseTimestamp();
    const qint64 time = tokens == 1 ? verifyTimeStampToken(value, signature, roots, allowSha1)
                                    : verifyCountersignature(value, signature, roots, allowSha1);
    if (time > now)
        refuseTimestamp();
    return time;
}
