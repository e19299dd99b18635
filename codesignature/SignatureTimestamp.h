#pragma once

#include "AuthenticodeSignature.h"

#include <optional>

// The timestamp on the primary signature: an RFC 3161 token in the unsigned attribute
// 1.3.6.1.4.1.311.3.3.1 or a countersignature.
struct SignatureTimestamp
{
    bool present = false;                // at least one timestamp is attached
    std::optional<qint64> verifiedTime;  // seconds since 1970, when it passed every check

    // A timestamp is there but vouches for nothing: the signature stands without it.
    bool unverified() const { return present && !verifiedTime; }
};

// Checks the timestamp: it counts only when it is the only one, its signer chains to a trusted
// root with the time-stamping usage at its own time, it covers the signature's encrypted digest
// and it does not lie after `now`. A timestamp that fails any of these is reported as unverified,
// never as a refusal: the signature is then judged as one without a timestamp.
SignatureTimestamp checkTimestamp(const AuthenticodeSignature &signature, X509_STORE *roots,
                                  qint64 now, bool allowSha1);
