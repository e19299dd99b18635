#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Whether this Windows program runs under Wine rather than on Windows: Wine's ntdll exports
// wine_get_version, which no Windows ntdll has. For the few cases where Wine does not do what
// Microsoft documents; each names the call and the documented behaviour when it skips.
inline bool underWine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}
