// `plaitor queue VERB PATH ...`: the interface message files from the command
// line. Each verb is one row of the table below.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "file/file.h"
#include "messages/messages.h"
#include "platform/native.h"

namespace Cli {
namespace {

struct QueueVerb {
    const char* name;
    const char* arguments;  // as shown in the usage
    const char* summary;
    std::size_t count;  // number of arguments, the path first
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
    {"write", "PATH MESSAGE", "append an entry with the message (- reads it from standard input)", 2, WriteMessage},
    {"read", "PATH", "print the top entry (nothing when there is none)", 1, ReadTop},
    {"pop", "PATH", "print the top entry and remove it", 1, Pop},
};

void PrintQueueUsage(std::FILE* out) {
    std::fprintf(out, "usage: plaitor queue VERB PATH [MESSAGE]\n\nverbs:\n");
    for (const QueueVerb& verb : verbs) {
        const std::string call = std::string(verb.name) + " " + verb.arguments;
        std::fprintf(out, "  %-20s %s\n", call.c_str(), verb.summary);
    }
    std::fprintf(out,
                 "\nPATH is a message file name as the family's programs write them: a name\n"
                 "with a drive (C:\\Queues\\inbox.txt) or a name relative to the run directory\n"
                 "(inbox.txt). A host path that starts with /, ./ or ../ is taken too.\n"
                 "Line ends of a message become CR LF; the one that ends standard input is\n"
                 "dropped. An entry is printed line by line. pop reads and removes under one\n"
                 "lock, so two pops never print the same entry. Every verb logs what it did\n"
                 "to QMB_use.log in the run directory.\n"
                 "A message file that cannot be written or read is reported on standard\n"
                 "error (\"plaitor: cannot write PATH: reason\") and the exit status is 1; the\n"
                 "file is then as it was.\n");
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The path in the system's own form: host paths become drive paths.
std::string QueuePath(const std::string& argument) {
    if (StartsWith(argument, "/") || StartsWith(argument, "./") || StartsWith(argument, "../"))
        return Platform::DrivePath(argument);
    return argument;
}

}  // namespace

int Queue(const std::vector<std::string>& args) {
    if (args.empty()) {
        PrintQueueUsage(stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        PrintQueueUsage(stdout);
        return 0;
    }
    for (const QueueVerb& verb : verbs) {
        if (args[0] != verb.name) continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        if (rest.size() != verb.count) {
            std::fprintf(stderr, "usage: plaitor queue %s %s\n", verb.name, verb.arguments);
            return 2;
        }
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
    std::fprintf(stderr, "plaitor queue: unknown verb '%s'\n\n", args[0].c_str());
    PrintQueueUsage(stderr);
    return 2;
}

}  // namespace Cli
