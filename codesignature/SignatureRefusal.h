#pragma once

#include <QString>

// Why the signature check refused a file. Each reason has one German message.
enum class SignatureRefusal {
    FileUnreadable,
    NotAProgram,
    Damaged,
    NotSigned,
    SignatureInvalid,
    DigestNotAllowed,
    ChangedAfterSigning,
    ChangedAfterCheck, // the file at its path is no longer the one that was checked
    ForeignTableData,  // a further signature-table entry that is no signature of this file
    NotTrusted,
    NotForCodeSigning,
    SignerExpired,
    SignerNotYetValid,
    ChainExpired,
    ChainNotYetValid,
    TrustedRootsUnreadable,
};

// The full message of a refusal; `detail` fills the reasons that name something (the digest).
QString signatureRefusalMessage(SignatureRefusal reason, const QString &detail = {});

// Throws AppError with the refusal's message.
[[noreturn]] void refuseSignature(SignatureRefusal reason, const QString &detail = {});

// Throws AppError with the refusal's message and the note that the signature's timestamp could not
// be verified: for a chain that fails at the current time once its timestamp was set aside.
[[noreturn]] void refuseWithUnverifiedTimestamp(SignatureRefusal reason);

// Throws AppError saying that the file is signed by someone other than the expected publisher;
// `signerName` is empty when the certificate has no single common name.
[[noreturn]] void refusePublisher(const QString &signerName, const QString &expectedPublisher);
