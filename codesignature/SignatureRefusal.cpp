/*
 * Turns each SignatureRefusal reason into one German user message and throws that message as
 * AppError. signatureRefusalMessage builds the text by putting a fixed "update not started"
 * lead-in from withPrefix before a sentence for the reason; only DigestNotAllowed uses `detail`.
 * The three refuse functions never return. refuseWithUnverifiedTimestamp adds a note about the
 * timestamp to a reason's message, while refusePublisher builds its own text from the two names
 * rather than from a reason.
 */
#include "SignatureRefusal.h"

#include "AppError.h"

namespace {

// Every refusal says first that nothing was started, then why.
QString withPrefix(const QString &reason)
{
    // Plain concatenation: for NotSigned the result is the lead-in followed directly by "Die Datei
    // ist nicht signiert", with no closing punctuation added.
    return QStringLiteral("Das Update wurde nicht gestartet: ") + reason;
}

} // namespace

QString signatureRefusalMessage(SignatureRefusal reason, const QString &detail)
{
    // Every enumerator returns inside the switch, so the fallback after it only runs for a value
    // cast from outside the list, and it then yields the SignatureInvalid text.
    switch (reason) {
    case SignatureRefusal::FileUnreadable:
        return withPrefix(QStringLiteral("Die Datei kann nicht gelesen werden"));
    case SignatureRefusal::NotAProgram:
        return withPrefix(QStringLiteral("Die Datei ist kein Windows-Programm"));
    case SignatureRefusal::Damaged:
        return withPrefix(QStringLiteral("Die Datei ist unvollständig oder beschädigt"));
    case SignatureRefusal::NotSigned:
        return withPrefix(QStringLiteral("Die Datei ist nicht signiert"));
    case SignatureRefusal::SignatureInvalid:
        return withPrefix(QStringLiteral("Die Signatur der Datei ist ungültig"));
    case SignatureRefusal::DigestNotAllowed:
        // `detail` fills %1, so an empty detail leaves the quotation marks with nothing between
        // them.
        return withPrefix(QStringLiteral("Die Signatur der Datei verwendet das nicht zugelassene "
                                         "Hashverfahren „%1“").arg(detail));
    case SignatureRefusal::ChangedAfterSigning:
        return withPrefix(QStringLiteral("Die Datei wurde nach dem Signieren verändert"));
    case SignatureRefusal::ChangedAfterCheck:
        return withPrefix(QStringLiteral("Die Datei wurde nach der Prüfung verändert"));
    case SignatureRefusal::ForeignTableData:
        return withPrefix(QStringLiteral("Die Signaturtabelle der Datei enthält fremde Daten"));
    case SignatureRefusal::NotTrusted:
        return withPrefix(QStringLiteral("Das Zertifikat des Herausgebers ist nicht vertrauenswürdig"));
    case SignatureRefusal::NotForCodeSigning:
        return withPrefix(QStringLiteral("Das Zertifikat des Herausgebers ist nicht zum Signieren "
                                         "von Programmen zugelassen"));
    case SignatureRefusal::SignerExpired:
        return withPrefix(QStringLiteral("Das Zertifikat des Herausgebers ist abgelaufen"));
    case SignatureRefusal::SignerNotYetValid:
        return withPrefix(QStringLiteral("Das Zertifikat des Herausgebers ist noch nicht gültig"));
    case SignatureRefusal::ChainExpired:
        return withPrefix(QStringLiteral("Ein Zertifikat der Zertifizierungskette des Herausgebers "
                                         "ist abgelaufen"));
    case SignatureRefusal::ChainNotYetValid:
        return withPrefix(QStringLiteral("Ein Zertifikat der Zertifizierungskette des Herausgebers "
                                         "ist noch nicht gültig"));
    case SignatureRefusal::TrustedRootsUnreadable:
        return withPrefix(QStringLiteral("Die vertrauenswürdigen Stammzertifikate können nicht "
                                         "gelesen werden"));
    }
    // No reason of the list: the general one.
    return signatureRefusalMessage(SignatureRefusal::SignatureInvalid);
}

void refuseSignature(SignatureRefusal reason, const QString &detail)
{
    // `detail` changes the text only for DigestNotAllowed; every other reason ignores it.
    throw AppError(signatureRefusalMessage(reason, detail));
}

void refuseWithUnverifiedTimestamp(SignatureRefusal reason)
{
    // The note is joined with "; ", so it reads as a continuation of the reason's sentence, after
    // the lead-in.
    throw AppError(signatureRefusalMessage(reason)
                   + QStringLiteral("; der Zeitstempel der Signatur konnte nicht bestätigt werden"));
}

void refusePublisher(const QString &signerName, const QString &expectedPublisher)
{
    // Without a name, the text that would quote the signer is replaced by one saying that the
    // signer has no unique name.
    if (signerName.isEmpty())
        throw AppError(withPrefix(QStringLiteral("Der Herausgeber der Signatur hat keinen "
                                                 "eindeutigen Namen, erwartet wird „%1“")
                                      .arg(expectedPublisher)));
    // The two-argument arg() fills %1 and %2 in one pass, so a "%2" inside the signer name is not
    // replaced by the expected publisher.
    throw AppError(withPrefix(QStringLiteral("Die Datei ist von „%1“ signiert, erwartet wird „%2“")
                                  .arg(signerName, expectedPublisher)));
}
