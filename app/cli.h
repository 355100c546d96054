// The command line: `plaitor` with a subcommand runs one of the system's
// operations without the window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "merge/merge.h"

namespace Cli {

// Runs the command line (arguments without the program name) and returns
// the exit status: 0 success, 1 a failure reported on standard error, 2 a
// usage error.
int Run(const std::vector<std::string>& args);

// `plaitor merge ...`
int Merge(const std::vector<std::string>& args);
// The same, `observe` hearing every progress report of the merge as well
// (tests act on a step of it).
int MergeObserved(const std::vector<std::string>& args, const std::function<void(const ::Merge::Progress&)>& observe);

// `plaitor db VERB ...`: reads and writes databanks.
int Db(const std::vector<std::string>& args);

// `plaitor status [APP]`
int Status(const std::vector<std::string>& args);

// `plaitor queue VERB PATH ...`: writes, reads and removes message file entries.
int Queue(const std::vector<std::string>& args);

// Opens the window when `plaitor` runs without arguments, or with files
// and no command (`plaitor FILE...`: "Open with" of a file manager), which
// it then merges as a drop of them would (`files`: in the core's path form);
// returns the exit status. Set by main when the program is built with its
// window.
extern std::function<int(const std::vector<std::string>& files)> OpenWindow;

// Set by a command whose work is all done and written out when it returns,
// so that the program may end at once: a merge leaves its entries and its
// mapped files, which the host takes back faster in one go at the end than
// one by one.
extern bool EndAtOnce;

// The version text printed by --version.
std::string VersionText();

}  // namespace Cli
