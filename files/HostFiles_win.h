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

// The file just opened, handed to `file`, or the host error of the failed open.
inline HostError opened(FileHandle handle, FileHandle &file)
{
    if (!handle.valid())
        return lastError();
    file = std::move(handle);
    return {};
}

// Opens a path for looking at it: a link or junction itself, not what it leads to.
FileHandle openItself(const Path &path);

// True for a link or a junction (a name-surrogate reparse point).
bool isLink(HANDLE handle);

// Gives a file or folder just made the owner of the folder it was made in, where this process
// may (an administrator may give it anyone). Returns the host error of a failure.
HostError giveOwner(HANDLE made, HANDLE folder);

} // namespace hostfiles
