#pragma once

#include "HostFiles.h"

#include "WindowsApi.h"

// What the Windows host files share among themselves.
namespace hostfiles {

// The failure that GetLastError names now.
inline HostError lastError()
{
    return HostError::fromWindows(int(::GetLastError()));
}

// The wide text of a path for the Win32 calls.
inline const wchar_t *wide(const Path &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

} // namespace hostfiles
