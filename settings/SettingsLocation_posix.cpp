#include "SettingsLocation.h"

#include <QStandardPaths>

namespace settingslocation {

// $XDG_CONFIG_HOME (by default ~/.config) as the base-directory rules define it.
QString hostUserFile()
{
    const QString configuration = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (configuration.isEmpty())
        return {};
    return configuration + QStringLiteral("/rxupdater/TKBackupqrn.ini");
}

// Installed by the package, all of it comments until an administrator fills it in.
QString hostSystemFile()
{
    return QStringLiteral("/etc/rxupdater/TKBackupqrn.ini");
}

} // namespace settingslocation
