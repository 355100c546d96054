// `plaitor queue VERB PATH ...`: the interface message files from the command
// line. Each verb is one row of the table below.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_options.h"
#include "file/file.h"
#include "messages/messages.h"
#include "platform/native.h"

namespace Cli {
namespace {

struct QueueVerb {
    const char* name;
    const char* arguments;  // as shown in the usage
    const char* summary;
    // Runs with the arguments; the path is in the system's own form.
    int (*run)(const std::vector<std::string>& args);
};

// Text from a terminal or a pipe in the system's line ends: a LF that follows
// no CR becomes CR LF.
std::string WithCrLf(const std::string& text) {
    std::string converted;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) converted += '\r';
        converted += text[i];
    }
    return converted;
}

// An entry as read, printed with the terminal's line ends.
void PrintEntry(const std::string& entry) {
    std::string shown;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry.compare(i, 2, "\r\n") == 0) continue;  // the LF that follows is printed
        shown += entry[i];
    }
    std::fwrite(shown.data(), 1, shown.size(), stdout);
}

// A path as the user knows it: the host's own form where there is one.
std::string Shown(const std::string& path) {
    const std::string host = Platform::HostPath(path);
    return host.empty() ? path : host;
}

// Reports what a verb could not do; returns the exit status.
int Reported(int status) {
    const std::optional<File::MessageFileFailure> failure = File::TakeFailure();
    if (!failure) return status;
    std::fprintf(stderr, "plaitor: cannot %s %s: %s\n", failure->Writing ? "write" : "read",
                 Shown(failure->Path).c_str(), failure->Reason.c_str());
    return 1;
}

int WriteMessage(const std::vector<std::string>& args) {
    std::string message = args[1];
    if (message == "-") {
        message.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        // The line end that closes the input is not part of the message.
        if (!message.empty() && message.back() == '\n') message.pop_back();
        if (!message.empty() && message.back() == '\r') message.pop_back();
    }
    message = WithCrLf(message);
    if (message.find_first_not_of(' ') == std::string::npos) {
        std::fprintf(stderr, "plaitor queue: an empty message is not written\n");
        return 1;
    }
    File::WriteEntry(args[0], message);
    return Reported(0);
}

// A missing message file is an empty queue; a folder, or a file in a folder
// that does not exist, is no queue at all.
bool Readable(const std::string& name) {
    const std::string path = File::ResolveInterfacePath(name);
    const Platform::PathKind kind = Platform::KindOf(path);
    const char* problem = nullptr;
    if (kind == Platform::PathKind::Directory)
        problem = "Is a directory";
    else if (kind == Platform::PathKind::Missing && !Platform::DirectoryExists(path.substr(0, path.rfind('\\'))))
        problem = "No such file or directory";
    if (!problem) return true;
    std::fprintf(stderr, "plaitor: cannot read %s: %s\n", Shown(path).c_str(), problem);
    return false;
}

int ReadTop(const std::vector<std::string>& args) {
    if (!Readable(args[0])) return 1;
    const std::string entry = File::ReadTopEntry(args[0]);
    const int status = Reported(0);
    if (status == 0) PrintEntry(entry);
    return status;
}

int Pop(const std::vector<std::string>& args) {
    if (!Readable(args[0])) return 1;
    // An entry that could not be removed is not printed: it is still the top
    // one, and the next pop gives it.
    const std::string entry = File::TakeTopEntry(args[0]);
    const int status = Reported(0);
    if (status == 0) PrintEntry(entry);
    return status;
}

const QueueVerb verbs[] = {
    {"write", "PATH MESSAGE", "append an entry with the message (- reads it from standard input)", WriteMessage},
    {"read", "PATH", "print the top entry (nothing when there is none)", ReadTop},
    {"pop", "PATH", "print the top entry and remove it", Pop},
};

const char* const QueueNotes =
    "PATH is a message file name as the family's programs write them: a name\n"
    "with a drive (C:\\Queues\\inbox.txt) or a name relative to the run directory\n"
    "(inbox.txt). A host path that starts with /, ./ or ../ is taken too.\n"
    "Line ends of a message become CR LF; the one that ends standard input is\n"
    "dropped. An entry is printed line by line. pop reads and removes under one\n"
    "lock, so two pops never print the same entry. Every verb logs what it did\n"
    "to QMB_use.log in the run directory.\n"
    "A message file that cannot be written or read is reported on standard\n"
    "error (\"plaitor: cannot write PATH: reason\") and the exit status is 1; the\n"
    "file is then as it was.";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The path in the system's own form: host paths become drive paths.
std::string QueuePath(const std::string& argument) {
    if (StartsWith(argument, "/") || StartsWith(argument, "./") || StartsWith(argument, "../"))
        return Platform::DrivePath(argument);
    return argument;
}

// Runs a verb with its arguments as given; returns the exit status.
int RunVerb(const QueueVerb& verb, std::vector<std::string> rest) {
    if (rest[0].find_first_not_of(' ') == std::string::npos) {
        std::fprintf(stderr, "plaitor queue: PATH is empty\n");
        return 2;
    }
    const std::string path = QueuePath(rest[0]);
    if (path.empty()) {
        std::fprintf(stderr, "plaitor queue: no drive holds %s\n", rest[0].c_str());
        return 1;
    }
    rest[0] = path;
    // Appends to the run directory's log, as the window's run does after
    // its rotation; the log is not rotated here.
    File::InterfaceLogEnabled = true;
    return verb.run(rest);
}

// A verb of the command line, its arguments where the parser puts them.
struct ParsedVerb {
    const QueueVerb* verb;
    CLI::App* app;
    std::string path;
    std::string message;
};

}  // namespace

Command AddQueue(CLI::App& program) {
    CLI::App* queue = AddCommand(program, "queue", "write, read and remove messages of a message file",
                                 "usage: plaitor queue VERB PATH [MESSAGE]", "", true);
    queue->footer(QueueNotes);
    const std::shared_ptr<std::vector<std::string>> unknown = AddUnknownWords(*queue);
    // Each verb's arguments are bound where they stay: the list is not
    // resized once the first one is.
    auto parsed = std::make_shared<std::vector<ParsedVerb>>();
    parsed->reserve(std::size(verbs));
    for (const QueueVerb& verb : verbs) {
        const std::string usage = std::string("usage: plaitor queue ") + verb.name + " " + verb.arguments;
        ParsedVerb& entry = parsed->emplace_back(ParsedVerb{
            &verb, AddCommand(*queue, verb.name, verb.summary, usage, std::string(verb.summary) + "\n"), {}, {}});
        entry.app->add_option("PATH", entry.path)->required();
        if (std::string(verb.arguments).find("MESSAGE") != std::string::npos)
            entry.app->add_option("MESSAGE", entry.message)->required();
    }
    return {queue, [queue, unknown, parsed] {
                for (const ParsedVerb& entry : *parsed) {
                    if (!entry.app->parsed()) continue;
                    std::vector<std::string> rest{entry.path};
                    if (entry.app->get_option_no_throw("MESSAGE")) rest.push_back(entry.message);
                    return RunVerb(*entry.verb, rest);
                }
                if (!unknown->empty()) return UsageError(*queue, "unknown verb '" + unknown->front() + "'");
                return UsageError(*queue, "a verb is needed");
            }};
}

}  // namespace Cli
