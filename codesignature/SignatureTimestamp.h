#pragma once

#include "AuthenticodeSignature.h"

#include <optional>

// The time a timestamp on the primary signature vouches for, in seconds since 1970; empty when
// the signature carries no timestamp. A timestamp is an RFC 3161 token in the unsigned attribute
// 1.3.6.1.4.1.311.3.3.1 or a countersignature; either must chain to a trusted root with the
// time-stamping usage at its own time, cover the signature's encrypted digest and not lie after
// `now`. Throws AppError (timestamp invalid) for any other timestamp, or for more than one.
std::optional<qint64> verifiedTimestamp(const AuthenticodeSignature &signature, X509_STORE *roots,
                                        qint64 now, bool allowSha1);
