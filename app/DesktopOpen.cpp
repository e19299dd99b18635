/*
 * Builds the German error text that openFile uses on each platform when a start fails.
 */
#include "DesktopOpen.h"

namespace desktop {

QString startFailed(const QString &windowsPath, const QString &reason)
{
    return QStringLiteral("Das Update %1 konnte nicht gestartet werden: %2").arg(windowsPath, reason);
}

} // namespace desktop
