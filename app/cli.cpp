#include "cli.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>

#include "cli_options.h"
#include "platform/host.h"
#include "platform/native.h"

namespace Cli {
namespace {

const char* const ProgramUsage =
    "usage: plaitor [--help | --version]\n"
    "       plaitor [FILE...]\n"
    "       plaitor COMMAND [ARGUMENTS]";

const char* const ProgramDetails =
    "Without a command, plaitor opens its window; files named open it and are\n"
    "merged as if dropped on it.\n";

// The commands; a first word that names none of them but a file opens the
// window with the files.
const char* const CommandNames[] = {"merge", "db", "status", "queue"};

// The help of a command: its usage line(s) and what it does, as written for
// it, then the options, the commands or verbs and the footer that the parser
// knows of.
class HelpFormat : public CLI::Formatter {
public:
    HelpFormat(std::string usage, std::string details, bool verbsWithArguments)
        : usage_(std::move(usage)), details_(std::move(details)), verbsWithArguments_(verbsWithArguments) {
        column_width(22);
    }

    std::string make_help(const CLI::App* app, std::string /*name*/, CLI::AppFormatMode mode) const override {
        std::string text = usage_ + "\n";
        if (!details_.empty()) text += "\n" + details_;
        text += make_groups(app, mode);
        text += make_subcommands(app, mode);
        if (!app->get_footer().empty()) text += "\n" + app->get_footer() + "\n";
        // One blank line between the parts, however many each brings.
        for (std::size_t at; (at = text.find("\n\n\n")) != std::string::npos;) text.erase(at, 1);
        return text;
    }

    std::string make_group(std::string group, bool positional, std::vector<const CLI::Option*> options) const override {
        std::transform(group.begin(), group.end(), group.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string text = "\n" + group + ":\n";
        for (const CLI::Option* option : options) text += make_option(option, positional);
        return text;
    }

    // One line per command or verb: its name (with its arguments when the
    // parent lists them), then its summary, in a column of their own.
    std::string make_subcommand(const CLI::App* sub) const override {
        std::size_t width = 0;
        for (const CLI::App* sibling : sub->get_parent()->get_subcommands({}))
            width = std::max(width, Call(sibling).size());
        std::string call = Call(sub);
        call.resize(width, ' ');
        return "  " + call + "  " + sub->get_description() + "\n";
    }

private:
    std::string Call(const CLI::App* sub) const {
        std::string call = sub->get_name();
        if (!verbsWithArguments_) return call;
        auto shown = [](const CLI::Option* option) { return option->get_positional() && !option->get_group().empty(); };
        for (const CLI::Option* argument : sub->get_options(shown)) {
            call += ' ';
            call += argument->get_name();
        }
        return call;
    }

    std::string usage_;
    std::string details_;
    bool verbsWithArguments_;
};

// The names from the program to `command`: "plaitor db get".
std::string FullName(const CLI::App& command) {
    std::string name = command.get_name();
    for (const CLI::App* parent = command.get_parent(); parent; parent = parent->get_parent())
        name = parent->get_name() + " " + name;
    return name;
}

// The parser's message as one line of ours: lower case where it begins with
// a word ("The following argument ..."), names in capitals kept.
std::string OneLine(std::string what) {
    std::replace(what.begin(), what.end(), '\n', ' ');
    if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
        std::islower(static_cast<unsigned char>(what[1])))
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    return what;
}

}  // namespace

std::function<int(const std::vector<std::string>& files)> OpenWindow;
bool EndAtOnce = false;

std::string VersionText() {
    return std::string("plaitor ") + PLAITOR_VERSION + (OpenWindow ? " (with the window)" : " (without the window)");
}

std::unique_ptr<CLI::App> NewProgram() {
    auto program = std::make_unique<CLI::App>("", "plaitor");
    program->formatter(std::make_shared<HelpFormat>(ProgramUsage, ProgramDetails, false));
    // Options begin with a dash on every host: an argument that begins with
    // a slash is a path (a Windows build is handed host paths too).
    program->allow_windows_style_options(false);
    program->set_help_flag("-h,--help", "print this help and exit");
    program->set_version_flag("--version", VersionText(), "print the version and whether the window is built in");
    program->footer("'plaitor COMMAND --help' tells more about a command.");
    // One command at a time: a later word that names another command is an
    // argument of the first.
    program->require_subcommand(0, 1);
    return program;
}

CLI::App* AddCommand(CLI::App& parent, const std::string& name, const std::string& summary, const std::string& usage,
                     const std::string& details, bool verbsWithArguments) {
    CLI::App* command = parent.add_subcommand(name, summary);
    command->formatter(std::make_shared<HelpFormat>(usage, details, verbsWithArguments));
    command->group(parent.get_parent() ? "verbs" : "commands");
    // Verbs share the notes of their command; a command has its own.
    if (!parent.get_parent()) command->footer("");
    command->require_subcommand(0, 1);
    return command;
}

std::shared_ptr<std::vector<std::string>> AddUnknownWords(CLI::App& command) {
    auto words = std::make_shared<std::vector<std::string>>();
    command.add_option("WORDS", *words)->group("");
    return words;
}

const CLI::App& Chosen(const CLI::App& program) {
    const CLI::App* chosen = &program;
    for (std::vector<CLI::App*> deeper = chosen->get_subcommands(); !deeper.empty(); deeper = chosen->get_subcommands())
        chosen = deeper.front();
    return *chosen;
}

int UsageError(const CLI::App& command, const std::string& what) {
    const std::string name = FullName(command);
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), OneLine(what).c_str(), name.c_str());
    return 2;
}

std::optional<int> Parse(CLI::App& program, const std::vector<std::string>& args) {
    // The parser takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        program.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::fputs(program.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return 0;
    } catch (const CLI::ParseError& error) {
        // An argument that no command takes is the first thing wrong, even
        // where the parser found a missing one first.
        const CLI::App& chosen = Chosen(program);
        const std::vector<std::string> extra = chosen.remaining();
        if (dynamic_cast<const CLI::RequiredError*>(&error) && !extra.empty())
            return UsageError(chosen, "the following argument was not expected: " + extra.front());
        return UsageError(chosen, error.what());
    }
    return std::nullopt;
}

int RunCommand(CLI::App& program, const Command& command, const std::vector<std::string>& args) {
    std::vector<std::string> line{command.app->get_name()};
    line.insert(line.end(), args.begin(), args.end());
    if (const std::optional<int> status = Parse(program, line)) return *status;
    return command.run();
}

int Run(const std::vector<std::string>& args) {
    // Without a command: the window, merging the files named (the first
    // word names a file that is there, not a command).
    const bool files = !args.empty() && !args[0].empty() && args[0][0] != '-' &&
                       std::find(std::begin(CommandNames), std::end(CommandNames), args[0]) == std::end(CommandNames) &&
                       Platform::HostReadProblem(args[0]).empty();
    if (args.empty() || files) {
        std::vector<std::string> paths;
        for (const std::string& arg : args) paths.push_back(Platform::DrivePath(arg));
        if (OpenWindow) return OpenWindow(paths);
        std::fprintf(stderr, "plaitor: this build has no window (built without Qt)\n");
        std::fprintf(stderr, "Try 'plaitor --help'.\n");
        return 1;
    }
    std::unique_ptr<CLI::App> program = NewProgram();
    const std::shared_ptr<std::vector<std::string>> unknown = AddUnknownWords(*program);
    const Command commands[] = {AddMerge(*program, {}), AddDb(*program), AddStatus(*program), AddQueue(*program)};
    if (const std::optional<int> status = Parse(*program, args)) return *status;
    for (const Command& command : commands)
        if (command.app->parsed()) return command.run();
    if (!unknown->empty()) return UsageError(*program, "unknown command '" + unknown->front() + "'");
    return UsageError(*program, "a command is needed");
}

int Db(const std::vector<std::string>& args) {
    std::unique_ptr<CLI::App> program = NewProgram();
    return RunCommand(*program, AddDb(*program), args);
}

int Status(const std::vector<std::string>& args) {
    std::unique_ptr<CLI::App> program = NewProgram();
    return RunCommand(*program, AddStatus(*program), args);
}

int Queue(const std::vector<std::string>& args) {
    std::unique_ptr<CLI::App> program = NewProgram();
    return RunCommand(*program, AddQueue(*program), args);
}

}  // namespace Cli
