/*
 * Turns the noted signal into a cancellation, an exit code and a German message.
 */
#include "Interruption.h"

#include "AppError.h"

namespace interruption {

void throwIfCaught()
{
    if (caught() != 0)
        throw OperationCancelled();
}

int exitCode()
{
    // For example, SIGINT (2) gives 130.
    return 128 + caught();
}

QString stoppedLine()
{
    const int signal = caught();
    // Any number other than 2 or 15 is named SIGHUP.
    const QString name = signal == 2    ? QStringLiteral("SIGINT")
                         : signal == 15 ? QStringLiteral("SIGTERM")
                                        : QStringLiteral("SIGHUP");
    return QStringLiteral("Abgebrochen durch %1.").arg(name);
}

} // namespace interruption
