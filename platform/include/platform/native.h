// The backend of the host the program is built for: `win32` on Windows,
// `posix` elsewhere. Programs install NativeBackend at start; HostPath,
// DrivePath and CommandLineArguments convert between the host's own names
// and the system's path texts.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32.h"
#else
#include "platform/posix.h"
#endif

namespace Platform {

#ifdef _WIN32
using NativeBackend = Win32Backend;
#else
using NativeBackend = PosixBackend;

// The program's arguments (without the program name) as the host gave them.
inline std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
#endif

#ifdef _WIN32
// Windows gives the arguments in UTF-16; argv would lose what the ANSI code
// page cannot hold.
inline std::vector<std::string> CommandLineArguments(int /*argc*/, char** /*argv*/) { return CommandLineArguments(); }
#endif

}  // namespace Platform
