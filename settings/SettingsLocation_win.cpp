#include "SettingsLocation.h"

namespace settingslocation {

// The file beside the program is every user's, as it always was on Windows.
QString hostUserFile()
{
    return {};
}

QString hostSystemFile()
{
    return {};
}

} // namespace settingslocation
