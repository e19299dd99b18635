#pragma once

#include <QString>

// The failure of a host call: the code that the host gave, and whose code it is. POSIX hosts
// report errno values (files and sockets alike), Windows its own codes (GetLastError,
// WSAGetLastError). Whatever the host, the user reads the German text of the nearest Windows code.
struct HostError
{
    enum class Scope {
        None,    // no failure
        Errno,   // a POSIX errno value
        Windows, // a Windows error code, socket codes included
    };

    int code = 0;
    Scope scope = Scope::None;

    static constexpr HostError fromErrno(int errnoValue)
    {
        return errnoValue ? HostError{errnoValue, Scope::Errno} : HostError{};
    }
    static constexpr HostError fromWindows(int windowsCode)
    {
        return windowsCode ? HostError{windowsCode, Scope::Windows} : HostError{};
    }

    // True for a failure.
    explicit operator bool() const { return scope != Scope::None; }
    bool operator==(const HostError &) const = default;

    // The Windows code of the failure (an errno value's nearest one), 0 for none.
    int windowsCode() const;
    // The system's German text for it.
    QString message() const;
};
