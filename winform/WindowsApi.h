#pragma once

// The Win32 API for the *_win.cpp files, without its min and max macros.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
