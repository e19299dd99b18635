/*
 * Turns a host failure into a Windows code, translating errno values through winerror, and into
 * that code's text.
 */
#include "HostError.h"

#include "WinError.h"

int HostError::windowsCode() const
{
    switch (scope) {
    case Scope::None:
        return winerror::Success;
    case Scope::Errno:
        return winerror::fromErrno(code);
    case Scope::Windows:
        return code;
    }
    // Reached only for a scope value outside the three enumerators.
    return code;
}

QString HostError::message() const
{
    return winerror::message(windowsCode());
}
