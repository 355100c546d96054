// The command line: `plaitor` with a subcommand runs one of the system's
// operations without the window.
#pragma once

#include <string>
#include <vector>

namespace Cli {

// Runs the command line (arguments without the program name) and returns
// the exit status: 0 success, 1 a failure reported on standard error, 2 a
// usage error.
int Run(const std::vector<std::string>& args);

// `plaitor merge ...`
int Merge(const std::vector<std::string>& args);

// The version text printed by --version.
std::string VersionText();

}  // namespace Cli
