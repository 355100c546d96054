// The command line's parser, shared by the commands of `plaitor`: each
// command adds itself, its options and its arguments to the program's tree
// of commands, which the options library reads in one go. Help and usage
// errors are printed here, in one form for every command.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merge/merge.h"

namespace Cli {

// A command of the program: where its options and arguments go, and what it
// does once the command line has been read and chose it.
struct Command {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

// The program's root: `plaitor`, with -h/--help and --version.
std::unique_ptr<CLI::App> NewProgram();

// Adds the command or verb `name` to `parent`. Its help shows `usage` (one
// or more lines that start "usage: "), then `details` (text that ends with a
// line end, or empty), its options, its verbs and the footer. `summary` is
// its line in the parent's list. The verbs of a command added with
// `verbsWithArguments` are listed with their arguments.
CLI::App* AddCommand(CLI::App& parent, const std::string& name, const std::string& summary, const std::string& usage,
                     const std::string& details, bool verbsWithArguments = false);

// Adds a hidden argument list to a command of verbs (or the program): a
// first word that names none of them ends up there, for it to report.
std::shared_ptr<std::vector<std::string>> AddUnknownWords(CLI::App& command);

// `plaitor merge`, `plaitor db`, `plaitor status`, `plaitor queue`.
Command AddMerge(CLI::App& program, std::function<void(const ::Merge::Progress&)> observe);
Command AddDb(CLI::App& program);
Command AddStatus(CLI::App& program);
Command AddQueue(CLI::App& program);

// Reads `args` (without the program name) into `program`'s tree. Returns the
// exit status when the command line ends there: 0 after --help or --version
// (printed on standard output), 2 after a usage error (see UsageError).
// Returns nothing when a command is to run.
std::optional<int> Parse(CLI::App& program, const std::vector<std::string>& args);

// Reports a usage error of `command` on standard error: one line that says
// what was wrong, then where its help is ("Try 'plaitor merge --help'.").
// Returns 2, the exit status of a usage error.
int UsageError(const CLI::App& command, const std::string& what);

// The command that was chosen: the deepest one that the parse went into.
const CLI::App& Chosen(const CLI::App& program);

// Reads `args` as the arguments of `command` (of `program`) and runs it.
// Returns the exit status.
int RunCommand(CLI::App& program, const Command& command, const std::vector<std::string>& args);

}  // namespace Cli
