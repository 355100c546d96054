// The Windows headers as the win32 backend and window use them (private to
// the Windows sources of the program; the core never includes this).
//
// Every call names its wide ("W") function explicitly. The headers define
// macros that would rename the platform layer's own DeleteFile, ReplaceFile
// and MessageBox; they are undefined here.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <windows.h>

#undef DeleteFile
#undef ReplaceFile
#undef MessageBox
#undef CreateWindow
#undef Yield
