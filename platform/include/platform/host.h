// Host-side helpers for the command line on Linux: reasons in the host's
// own words, for messages to the person at the terminal.
#pragma once

#include <string>

namespace Platform {

// Empty text when the host file can be opened for reading as a file; else
// the reason ("No such file or directory", "Is a directory", ...).
std::string HostReadProblem(const std::string& hostPath);

// True when the host's standard error is a terminal.
bool StandardErrorIsTerminal();

}  // namespace Platform
