#pragma once

#include "OpenSslHandles.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Small checks shared by the primary signature and its timestamps. Each one fails closed: what
// it cannot decide counts as failed.
namespace pkcs7checks {

// Decodes the one DER element that `der` holds with an OpenSSL d2i function (d2i_PKCS7, ...) into
// its owner; null when it does not decode or bytes follow it.
template <typename Owner, typename Decoded>
Owner decodeWhole(Decoded *(*decode)(Decoded **, const unsigned char **, long), QByteArrayView der)
{
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.data());
    Owner decoded(decode(nullptr, &cursor, long(der.size())));
    if (decoded && cursor != reinterpret_cast<const unsigned char *>(der.end()))
        decoded.reset();
    return decoded;
}

// The SEQUENCE held in an ANY value, decoded as decodeWhole() does; null when there is none.
template <typename Owner, typename Decoded>
Owner decodeSequence(Decoded *(*decode)(Decoded **, const unsigned char **, long),
                     const ASN1_TYPE *value);

// The digest an algorithm identifier names when the check accepts it: SHA-256, -384 and -512,
// and SHA-1 only when `allowSha1` is set. Parameters must be absent or NULL. Throws AppError
// (digest not allowed, or signature invalid for malformed parameters) otherwise.
const EVP_MD *allowedDigest(const X509_ALGOR *algorithm, bool allowSha1);

// The same digest as allowedDigest() names; null where that one throws.
const EVP_MD *acceptedDigest(const X509_ALGOR *algorithm, bool allowSha1);

QByteArray digestOf(const EVP_MD *algorithm, QByteArrayView bytes);

bool equalBytes(const ASN1_STRING *string, QByteArrayView bytes);

// The one value of the one attribute of type `type`; null when the attribute is missing,
// repeated or has other than one value.
const ASN1_TYPE *singleAttributeValue(const STACK_OF(X509_ATTRIBUTE) *attributes,
                                      const ASN1_OBJECT *type);

// The DER bytes of a SEQUENCE held in an ANY value, as they were received.
std::optional<QByteArrayView> sequenceBytes(const ASN1_TYPE *value);

// The certificate that issuer and serial number name, among `certificates`; null if none.
X509 *findCertificate(const STACK_OF(X509) *certificates, const PKCS7_ISSUER_AND_SERIAL *id);

// Whether the signer info carries signed attributes whose message digest equals `contentDigest`
// and whose signature, made with the digest `algorithm`, verifies with the certificate's key.
// Only the cryptography: the certificate itself is not judged here.
bool signedAttributesVerify(PKCS7_SIGNER_INFO *signer, X509 *certificate, const EVP_MD *algorithm,
                            QByteArrayView contentDigest);

// Seconds since 1970 (UTC) of a UTCTime or GeneralizedTime; empty when it is not a valid time.
std::optional<qint64> secondsSinceEpoch(const ASN1_TIME *time);

// An object identifier from its dotted text.
openssl::Asn1Object objectId(const char *dottedText);

template <typename Owner, typename Decoded>
Owner decodeSequence(Decoded *(*decode)(Decoded **, const unsigned char **, long),
                     const ASN1_TYPE *value)
{
    const std::optional<QByteArrayView> bytes = sequenceBytes(value);
    return bytes ? decodeWhole<Owner>(decode, *bytes) : Owner();
}

} // namespace pkcs7checks
