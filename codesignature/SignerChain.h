#pragma once

#include "OpenSslHandles.h"

#include <QString>

// The trusted root certificates from a PEM file, for strict chains without partial ones.
// Throws AppError when the file cannot be read or holds no certificate.
openssl::X509Store loadTrustedRoots(const QString &hostPath);

// Checks at `time` (seconds since 1970) that `signer` chains through `untrusted` to a trusted
// root, that it may sign code (extended key usage with code signing, key usage allowing digital
// signatures), and that every intermediate with an extended key usage allows code signing.
// Throws AppError (not trusted, not for code signing, expired, not yet valid) otherwise.
void verifySignerChain(X509 *signer, STACK_OF(X509) *untrusted, X509_STORE *roots, qint64 time);

// Checks at `time` that a timestamp signer chains to a trusted root and has the time-stamping
// usage as its only, critical extended key usage. Returns false otherwise.
bool timestampSignerChainIsValid(X509 *signer, STACK_OF(X509) *untrusted, X509_STORE *roots,
                                 qint64 time);

// Whether the signer asked that its signatures end with its certificate (lifetime signing):
// such a signer is judged at the current time even when a timestamp is present.
bool hasLifetimeSigningUsage(X509 *signer);
