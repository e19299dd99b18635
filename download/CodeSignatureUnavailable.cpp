// Placeholder until the signature verifier is linked in: it refuses every file, so that nothing
// unverified is ever started. Remove this file when the verifier's own sources join the target.
#include "CodeSignature.h"

#include "AppError.h"

void verifyCodeSignature(const QString &, const SignaturePolicy &)
{
    throw AppError(QStringLiteral("Die Signatur der Datei konnte nicht geprüft werden"));
}
