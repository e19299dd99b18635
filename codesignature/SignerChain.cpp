#include "SignerChain.h"

#include "Pkcs7Checks.h"
#include "SignatureRefusal.h"

#include <QFile>

#include <openssl/pem.h>

namespace {

// A CA bundle is a few hundred kilobytes.
constexpr qint64 maxTrustedRootsFileSize = 16 * 1024 * 1024;

enum class UsageList { Missing, Ambiguous, Present };

// The certificate's extended key usage: missing, unreadable or repeated, or present.
UsageList extendedKeyUsage(X509 *certificate, openssl::ExtendedKeyUsage &usages)
{
    int critical = -1;
    usages.reset(static_cast<EXTENDED_KEY_USAGE *>(
        X509_get_ext_d2i(certificate, NID_ext_key_usage, &critical, nullptr)));
    if (usages)
        return UsageList::Present;
    return critical == -1 ? UsageList::Missing : UsageList::Ambiguous;
}

bool containsUsage(const EXTENDED_KEY_USAGE *usages, const ASN1_OBJECT *usage)
{
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) {
        if (OBJ_cmp(sk_ASN1_OBJECT_value(usages, i), usage) == 0)
            return true;
    }
    return false;
}

bool mayBeUsedForCodeSigning(X509 *signer)
{
    openssl::ExtendedKeyUsage usages;
    if (extendedKeyUsage(signer, usages) != UsageList::Present
        || !containsUsage(usages.get(), OBJ_nid2obj(NID_code_sign)))
        return false;
    // Without the extension every key usage is allowed; X509_get_key_usage says so with all bits.
    return (X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE) != 0;
}

// Time-stamping as the only extended key usage, and a key usage, where there is one, for
// signatures alone. The usage extension is not required to be critical: time-stamping
// certificates that Microsoft issued before 2022 mark it non-critical, and Windows accepts
// them; the usage list itself is what keeps other certificates out.
bool mayBeUsedForTimestamps(X509 *signer)
{
    openssl::ExtendedKeyUsage usages;
    if (extendedKeyUsage(signer, usages) != UsageList::Present
        || sk_ASN1_OBJECT_num(usages.get()) != 1
        || !containsUsage(usages.get(), OBJ_nid2obj(NID_time_stamp)))
        return false;
    if ((X509_get_extension_flags(signer) & EXFLAG_KUSAGE) == 0)
        return true;
    const uint32_t keyUsage = X509_get_key_usage(signer);
    constexpr uint32_t signing = KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION;
    return (keyUsage & signing) != 0 && (keyUsage & ~signing) == 0;
}

bool intermediateAllowsCodeSigning(X509 *intermediate)
{
    openssl::ExtendedKeyUsage usages;
    switch (extendedKeyUsage(intermediate, usages)) {
    case UsageList::Missing:
        return true;
    case UsageList::Ambiguous:
        return false;
    case UsageList::Present:
        break;
    }
    return containsUsage(usages.get(), OBJ_nid2obj(NID_code_sign))
        || containsUsage(usages.get(), OBJ_nid2obj(NID_anyExtendedKeyUsage));
}

// A verification context for `signer` at `time`, or with no time checks without one; strict, with
// no partial chains.
openssl::X509StoreContext chainContext(X509 *signer, STACK_OF(X509) *untrusted, X509_STORE *roots,
                                       std::optional<qint64> time)
{
    openssl::X509StoreContext context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), roots, signer, untrusted) != 1)
        return {};
    X509_VERIFY_PARAM *parameters = X509_STORE_CTX_get0_param(context.get());
    if (time)
        X509_VERIFY_PARAM_set_time(parameters, static_cast<time_t>(*time));
    else
        X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_NO_CHECK_TIME);
    X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_X509_STRICT);
    X509_VERIFY_PARAM_clear_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
    return context;
}

} // namespace

openssl::X509Store loadTrustedRoots(const QString &hostPath)
{
    QFile file(hostPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxTrustedRootsFileSize)
        refuseSignature(SignatureRefusal::TrustedRootsUnreadable);
    const QByteArray pem = file.readAll();

    openssl::X509Store store(X509_STORE_new());
    const openssl::Bio input(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!store || !input || X509_STORE_set_flags(store.get(), X509_V_FLAG_X509_STRICT) != 1)
        refuseSignature(SignatureRefusal::TrustedRootsUnreadable);
    int loaded = 0;
    // Blocks other than CERTIFICATE (keys, CRLs, trust settings) are skipped by the reader.
    while (const openssl::X509Certificate root{PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)}) {
        if (X509_STORE_add_cert(store.get(), root.get()) != 1)
            refuseSignature(SignatureRefusal::TrustedRootsUnreadable);
        ++loaded;
    }
    ERR_clear_error();  // the reader ends on "no start line"
    if (loaded == 0)
        refuseSignature(SignatureRefusal::TrustedRootsUnreadable);
    return store;
}

std::optional<SignatureRefusal> signerChainProblem(X509 *signer, STACK_OF(X509) *untrusted,
                                                   X509_STORE *roots, std::optional<qint64> time)
{
    const openssl::X509StoreContext context = chainContext(signer, untrusted, roots, time);
    if (!context)
        return SignatureRefusal::NotTrusted;
    if (X509_verify_cert(context.get()) != 1) {
        const bool atSigner = X509_STORE_CTX_get_error_depth(context.get()) == 0;
        switch (X509_STORE_CTX_get_error(context.get())) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return atSigner ? SignatureRefusal::SignerExpired : SignatureRefusal::ChainExpired;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return atSigner ? SignatureRefusal::SignerNotYetValid
                            : SignatureRefusal::ChainNotYetValid;
        default:
            return SignatureRefusal::NotTrusted;
        }
    }

    if (!mayBeUsedForCodeSigning(signer))
        return SignatureRefusal::NotForCodeSigning;
    const STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(context.get());
    for (int i = 1; i + 1 < sk_X509_num(chain); ++i) {
        if (!intermediateAllowsCodeSigning(sk_X509_value(chain, i)))
            return SignatureRefusal::NotForCodeSigning;
    }
    return std::nullopt;
}

openssl::CertificateStack timestampSignerChain(X509 *signer, STACK_OF(X509) *untrusted,
                                               X509_STORE *roots, qint64 time)
{
    const openssl::X509StoreContext context = chainContext(signer, untrusted, roots, time);
    if (!context || X509_verify_cert(context.get()) != 1 || !mayBeUsedForTimestamps(signer))
        return {};
    return openssl::CertificateStack(X509_STORE_CTX_get1_chain(context.get()));
}

bool hasLifetimeSigningUsage(X509 *signer)
{
    const openssl::Asn1Object lifetimeSigning = pkcs7checks::objectId("1.3.6.1.4.1.311.10.3.13");
    openssl::ExtendedKeyUsage usages;
    return extendedKeyUsage(signer, usages) == UsageList::Present
        && containsUsage(usages.get(), lifetimeSigning.get());
}
