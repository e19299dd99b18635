#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

struct SignaturePolicy {
    QString publisher;          // expected signer common name
    QString trustedRootsFile;   // host path of a PEM file of trusted root certificates
    bool allowSha1 = false;
    std::optional<QDateTime> now; // tests set it; the program leaves it empty
};

// Accepts the file or throws AppError with a German reason.
void verifyCodeSignature(const QString &hostFilePath, const SignaturePolicy &policy);
