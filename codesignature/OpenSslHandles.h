/*
 * Gives each OpenSSL handle type of the signature check a std::unique_ptr alias whose deleter
 * calls that type's free function, and a guard that clears the thread's error queue when a scope
 * is entered and left.
 */
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

// Owners for the OpenSSL handles of the signature check: every handle is freed on every path.
namespace openssl {

// The free function is a template argument, so the deleter has no state and a handle is made from
// the raw pointer alone.
template <auto FreeFunction>
struct Deleter
{
    template <typename T>
    void operator()(T *handle) const { FreeFunction(handle); }
};

// sk_X509_pop_free frees each certificate before the stack, so a CertificateStack owns the
// certificates it holds.
inline void freeCertificateStack(STACK_OF(X509) *stack) { sk_X509_pop_free(stack, X509_free); }
// OPENSSL_free is a macro, not a function, so it is wrapped to be usable as a template argument.
inline void freeOpenSslBuffer(unsigned char *buffer) { OPENSSL_free(buffer); }

using Asn1Object = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>>;
using Asn1OctetString = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Buffer = std::unique_ptr<unsigned char, Deleter<freeOpenSslBuffer>>;
using CertificateStack = std::unique_ptr<STACK_OF(X509), Deleter<freeCertificateStack>>;
using CmsContentInfo = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using EssSigningCertificate = std::unique_ptr<ESS_SIGNING_CERT, Deleter<ESS_SIGNING_CERT_free>>;
using EssSigningCertificateV2 =
    std::unique_ptr<ESS_SIGNING_CERT_V2, Deleter<ESS_SIGNING_CERT_V2_free>>;
using Pkcs7 = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;
using SignerInfo = std::unique_ptr<PKCS7_SIGNER_INFO, Deleter<PKCS7_SIGNER_INFO_free>>;
using TimeStampInfo = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO_free>>;
using X509Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using X509DigestInfo = std::unique_ptr<X509_SIG, Deleter<X509_SIG_free>>;
using X509Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using X509StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using ExtendedKeyUsage = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE_free>>;

// Leaves the thread's OpenSSL error queue empty however the check ends, so that a refusal's
// leftovers never surface in an unrelated later call.
class ErrorQueueGuard
{
public:
    // Clearing on entry drops errors queued by earlier, unrelated calls, so any error seen during
    // the check comes from it.
    ErrorQueueGuard() { ERR_clear_error(); }
    ~ErrorQueueGuard() { ERR_clear_error(); }
    ErrorQueueGuard(const ErrorQueueGuard &) = delete;
    ErrorQueueGuard &operator=(const ErrorQueueGuard &) = delete;
};

} // namespace openssl
