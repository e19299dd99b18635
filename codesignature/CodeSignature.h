#pragma once

#include <QDateTime>
#include <QIODevice>
#include <QString>

#include <optional>

// The image digest of a program, made while its bytes were written (ImageDigestStream), with the
// places of the parts it left out as its headers gave them.
struct PrecomputedImageDigest
{
    QByteArray algorithm; // OpenSSL's name of the digest algorithm
    quint64 checksumOffset = 0;
    quint64 certificateEntryOffset = 0;
    quint64 certificateTableOffset = 0;
    QByteArray digest;
};

// What a downloaded program's code signature must satisfy before it is started.
struct SignaturePolicy
{
    QString publisher;             // expected signer common name (UTF-8 text compared exactly)
    QString trustedRootsFile;      // host path of a PEM file of trusted root certificates
    bool allowSha1 = false;        // SHA-1 image digests are refused unless this is set
    std::optional<QDateTime> now;  // the current time; tests set it, the program leaves it empty
    // The digest of the file's bytes made as they were written, so that the check need not read
    // them again. Used only when its algorithm and places are the ones the file's signature and
    // headers name; otherwise the check hashes the file itself.
    std::optional<PrecomputedImageDigest> imageDigest;
};

// What an accepted signature was checked against.
struct VerifiedSignature
{
    QString publisher;          // the signer's common name, equal to the expected publisher
    QDateTime checkedAt;        // the time the chain was valid at (UTC)
    bool atTimestamp = false;   // true: a valid timestamp's time; false: the current time
};

// Accepts the file only when its primary Authenticode signature is intact, covers the file as it
// is, chains to a trusted root with the code-signing usage at the time that counts (a valid
// timestamp's, else now) and names exactly the expected publisher; every further entry of the
// signature table must be a signature of this file too. A SHA-1 primary signature where SHA-1 is
// not allowed is accepted only through a nested signature that passes all of this on its own.
// Revocation is not checked. Returns what it was checked against (the nested signature's when
// that decided); throws AppError with the German reason otherwise.
VerifiedSignature verifyCodeSignature(const QString &hostFilePath, const SignaturePolicy &policy);
// The same for a file open for reading, read from its start whatever its position.
VerifiedSignature verifyCodeSignature(QIODevice &file, const SignaturePolicy &policy);

// The host's bundle of trusted root certificates (a host path); empty when it has none.
QString hostTrustedRootsFile();
