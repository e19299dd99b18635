#pragma once

#include "OpenSslHandles.h"
#include "SignatureRefusal.h"

#include <QString>

#include <optional>

// The trusted root certificates from a PEM file, for strict chains without partial ones.
// Throws AppError when the file cannot be read or holds no certificate.
openssl::X509Store loadTrustedRoots(const QString &hostPath);

// Why `signer` fails as a code signer at `time` (seconds since 1970), or whatever the time when
// none is given: it must chain through `untrusted` to a trusted root, may sign code (extended key
// usage with code signing, key usage allowing digital signatures), and every intermediate with an
// extended key usage must allow code signing. Empty when it passes.
std::optional<SignatureRefusal> signerChainProblem(X509 *signer, STACK_OF(X509) *untrusted,
                                                   X509_STORE *roots, std::optional<qint64> time);

// The chain from a timestamp signer to a trusted root at `time`, when the signer has the
// time-stamping usage as its only extended key usage, critical or not, and a key usage (if any)
// for signatures only; null otherwise.
openssl::CertificateStack timestampSignerChain(X509 *signer, STACK_OF(X509) *untrusted,
                                               X509_STORE *roots, qint64 time);

// Whether the signer asked that its signatures end with its certificate (lifetime signing):
// such a signer is judged at the current time even when a timestamp is present.
bool hasLifetimeSigningUsage(X509 *signer);
