#pragma once

// The Win32 API for the Windows branches of the host code, without its min and max macros.
#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
