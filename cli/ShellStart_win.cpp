#include "Shell.h"

#include "HostFileSystem.h"
#include "WindowsApi.h"

#include <shellapi.h>

namespace shell {

bool openFileWithoutWindow(const QString &windowsPath)
{
    const QString hostPath = hostfs::toHost(windowsPath);
    if (hostPath.isEmpty())
        return false;
    // No owner window, the verb "open", no parameters, no working folder, the normal window state.
    const HINSTANCE result = ::ShellExecuteW(nullptr, L"open",
                                             reinterpret_cast<const wchar_t *>(hostPath.utf16()),
                                             L"", nullptr, SW_SHOWNORMAL);
    // Values above 32 mean the start was made.
    return reinterpret_cast<quintptr>(result) > 32;
}

} // namespace shell
