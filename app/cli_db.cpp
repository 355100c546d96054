// `plaitor db VERB ...`: the databank store from the command line. Each verb
// is one row of the table below; adding a verb adds a row.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_options.h"
#include "data/data.h"
#include "format/text.h"
#include "platform/native.h"

namespace Cli {
namespace {

// What the first argument of a verb names.
enum class First {
    Databank,  // a databank name; host paths are taken in drive form
    Folder,    // a folder name; likewise, and a result that names a file is shown in the same form
    Text,      // a text, taken as it is
};

// What a verb does to the databank, for the report of a failed write.
enum class Writes {
    No,   // reads only: a write that failed on the way (the tidy-up of an
          // empty key line, the first run's record of the temporary folder)
          // is reported, and the verb still succeeds
    Yes,  // a write that failed fails the verb (exit 1)
};

struct DbVerb {
    const char* name;
    const char* arguments;  // as shown in the usage
    const char* summary;
    First first;
    Writes writes;
    // Runs with the arguments, a databank or folder first in the system's
    // own form; `hostForm` tells that it was given as a host path. Returns
    // the exit status (2 for an argument it cannot use).
    int (*run)(const std::vector<std::string>& args, bool hostForm);
};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsHostPath(const std::string& argument) {
    return StartsWith(argument, "/") || StartsWith(argument, "./") || StartsWith(argument, "../");
}

// A databank or folder name in the system's own form: host paths become
// drive paths (empty text when no drive holds them).
std::string DatabankName(const std::string& argument) {
    return IsHostPath(argument) ? Platform::DrivePath(argument) : argument;
}

void Print(const std::string& text) { std::printf("%s\n", text.c_str()); }

// A whole number that fits in 32 bits: an optional minus sign and digits.
std::optional<std::int32_t> WholeNumber(const std::string& text) {
    std::size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (at == text.size() || text.size() - at > 10) return std::nullopt;
    std::int64_t number = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        number = number * 10 + (text[at] - '0');
    }
    if (text[0] == '-') number = -number;
    if (number < INT32_MIN || number > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(number);
}

int NotANumber(const std::string& verb, const std::string& text) {
    std::fprintf(stderr, "plaitor db %s: not a whole number: '%s'\n", verb.c_str(), text.c_str());
    return 2;
}

// A key or value that the store refuses: said on standard error, exit 2.
int Refused(const char* verb, const std::string& reason) {
    std::fprintf(stderr, "plaitor: db %s: %s\n", verb, reason.c_str());
    return 2;
}

int Get(const std::vector<std::string>& args, bool /*hostForm*/) {
    Print(Data::Query(args[0], args[1]));
    return 0;
}

int SetValue(const std::vector<std::string>& args, bool /*hostForm*/) {
    if (const std::string refusal = Data::RefusalOf(args[1], args[2]); !refusal.empty()) return Refused("set", refusal);
    Data::Set(args[0], args[1], args[2]);
    return 0;
}

int Remove(const std::vector<std::string>& args, bool /*hostForm*/) {
    if (const std::string refusal = Data::RefusalOf(args[1], ""); !refusal.empty()) return Refused("remove", refusal);
    Data::RemoveEntry(args[0], args[1]);
    return 0;
}

int SerialFree(const std::vector<std::string>& args, bool /*hostForm*/) {
    Print(Text::Decimal(Data::FirstFreeSerial(args[0], args[1])));
    return 0;
}

int SerialAppend(const std::vector<std::string>& args, bool /*hostForm*/) {
    if (const std::string refusal = Data::RefusalOf(args[1], args[2]); !refusal.empty())
        return Refused("serial-append", refusal);
    Data::AppendSerial(args[0], args[1], args[2]);
    return 0;
}

int SerialFind(const std::vector<std::string>& args, bool /*hostForm*/) {
    Print(Data::FindSerial(args[0], args[1], args[2]));
    return 0;
}

int SerialNumber(const std::vector<std::string>& args, bool /*hostForm*/) {
    Print(Text::Decimal(Data::FindSerialNumber(args[0], args[1], args[2])));
    return 0;
}

int SerialRemove(const std::vector<std::string>& args, bool /*hostForm*/) {
    Data::RemoveSerial(args[0], args[1], args[2]);
    return 0;
}

int SerialRemoveAll(const std::vector<std::string>& args, bool /*hostForm*/) {
    Data::RemoveAllSerials(args[0], args[1]);
    return 0;
}

int SerialAdd(const std::vector<std::string>& args, bool /*hostForm*/) {
    const std::optional<std::int32_t> number = WholeNumber(args[3]);
    if (!number) return NotANumber("serial-add", args[3]);
    if (const std::string refusal = Data::RefusalOf(args[1], args[2]); !refusal.empty())
        return Refused("serial-add", refusal);
    Data::SimpleAddSerial(args[0], args[1], args[2], *number);
    return 0;
}

int Line(const std::vector<std::string>& args, bool /*hostForm*/) {
    const std::optional<std::int32_t> number = WholeNumber(args[1]);
    if (!number) return NotANumber("line", args[1]);
    const Data::KeyValueLine line = Data::QueryByLineNumber(args[0], *number);
    Print(line.Key.empty() && line.Value.empty() ? std::string() : line.Key + "=" + line.Value);
    return 0;
}

int CountLines(const std::vector<std::string>& args, bool /*hostForm*/) {
    Print(Text::Decimal(Data::CountLines(args[0])));
    return 0;
}

int FindEntry(const std::vector<std::string>& args, bool /*hostForm*/) {
    Print(Data::FindEntry(args[0], args[1]));
    return 0;
}

int FreeName(const std::vector<std::string>& args, bool hostForm) {
    std::string folder = args[0];
    const std::string name = Data::FreeNumberedName(folder);
    Print(hostForm ? Platform::HostPath(name) : name);
    return 0;
}

int NumberAfterLetters(const std::vector<std::string>& args, bool /*hostForm*/) {
    Print(Text::Decimal(Data::NumberAfterLetters(args[0])));
    return 0;
}

int Mark(const std::vector<std::string>& args, bool /*hostForm*/) {
    Data::MarkDatabank(args[0]);
    return 0;
}

int Delete(const std::vector<std::string>& args, bool /*hostForm*/) {
    Data::DeleteDatabank(args[0]);
    return 0;
}

const DbVerb verbs[] = {
    {"get", "DATABANK KEY", "print the value of the key (an empty line when there is none)", First::Databank,
     Writes::No, Get},
    {"set", "DATABANK KEY VALUE", "write the value of the key", First::Databank, Writes::Yes, SetValue},
    {"remove", "DATABANK KEY", "remove every line of the key", First::Databank, Writes::Yes, Remove},
    {"serial-free", "DATABANK BASE", "print the first free number of the list BASE1, BASE2, ...", First::Databank,
     Writes::No, SerialFree},
    {"serial-append", "DATABANK BASE VALUE", "append the value to the list under the first free number",
     First::Databank, Writes::Yes, SerialAppend},
    {"serial-find", "DATABANK BASE VALUE", "print the last key that contains BASE and holds the value", First::Databank,
     Writes::No, SerialFind},
    {"serial-number", "DATABANK BASE VALUE", "print the number of the list key that holds the value (0: none)",
     First::Databank, Writes::No, SerialNumber},
    {"serial-remove", "DATABANK BASE VALUE", "remove the value from the list; the last key moves into the hole",
     First::Databank, Writes::Yes, SerialRemove},
    {"serial-remove-all", "DATABANK BASE", "remove every key that contains BASE", First::Databank, Writes::Yes,
     SerialRemoveAll},
    {"serial-add", "DATABANK BASE VALUE NUMBER", "write BASE + NUMBER = VALUE as the last line of the databank",
     First::Databank, Writes::Yes, SerialAdd},
    {"line", "DATABANK NUMBER", "print KEY=VALUE of that line (an empty line when it holds no key)", First::Databank,
     Writes::No, Line},
    {"count-lines", "DATABANK", "print the number of lines (a blank last line does not count)", First::Databank,
     Writes::No, CountLines},
    {"find-entry", "DATABANK TEXT", "print the last key whose value contains the text", First::Databank, Writes::No,
     FindEntry},
    {"free-name", "FOLDER", "print FOLDER\\N for the smallest N that names no file", First::Folder, Writes::No,
     FreeName},
    {"number-after-letters", "TEXT", "print the number that follows the leading letters of the text", First::Text,
     Writes::No, NumberAfterLetters},
    {"mark", "DATABANK", "create the databank marked, or add the flag and time it lacks", First::Databank, Writes::Yes,
     Mark},
    {"delete", "DATABANK", "delete the databank (flag it DELETED! when its Unreal delete is YES)", First::Databank,
     Writes::Yes, Delete},
};

const char* const DbNotes =
    "DATABANK is a databank name as the family's programs write them: a name\n"
    "with a drive (C:\\FileLoc) or a name relative to the run directory\n"
    "(Plaitor.cfg). A host path that starts with /, ./ or ../ is taken too,\n"
    "for DATABANK and FOLDER alike.\n"
    "Every verb logs what it did to Database_IO.log in the run directory.";

// The names of a verb's arguments, as the usage shows them.
std::vector<std::string> ArgumentNames(const DbVerb& verb) {
    std::vector<std::string> names;
    const std::string arguments = verb.arguments;
    for (std::size_t at = 0; at < arguments.size();) {
        const std::size_t end = std::min(arguments.find(' ', at), arguments.size());
        names.push_back(arguments.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// Runs a verb with its arguments as given; returns the exit status.
int RunVerb(const DbVerb& verb, std::vector<std::string> rest) {
    const bool hostForm = verb.first != First::Text && IsHostPath(rest[0]);
    if (verb.first != First::Text) {
        const std::string named = DatabankName(rest[0]);
        if (named.empty()) {
            std::fprintf(stderr, "plaitor db: no drive holds %s\n", rest[0].c_str());
            return 1;
        }
        rest[0] = named;
    }
    // Appends to the run directory's log, as the window's run does after
    // its rotation; the log is not rotated here.
    Data::IOLogEnabled = true;
    Data::TakeWriteFailure();
    const int status = verb.run(rest, hostForm);
    if (const std::optional<Data::WriteFailure> failure = Data::TakeWriteFailure()) {
        const std::string host = Platform::HostPath(failure->Path);
        std::fprintf(stderr, "plaitor: cannot write %s: %s\n", (host.empty() ? failure->Path : host).c_str(),
                     failure->Reason.c_str());
        if (verb.writes == Writes::Yes && status == 0) return 1;
    }
    return status;
}

// A verb of the command line, its arguments where the parser puts them.
struct ParsedVerb {
    const DbVerb* verb;
    CLI::App* app;
    std::vector<std::string> arguments;
};

}  // namespace

Command AddDb(CLI::App& program) {
    CLI::App* db = AddCommand(program, "db", "read and write databanks", "usage: plaitor db VERB ARGUMENTS", "", true);
    db->footer(DbNotes);
    const std::shared_ptr<std::vector<std::string>> unknown = AddUnknownWords(*db);
    // Each verb's arguments are bound where they stay: the list is not
    // resized once the first one is.
    auto parsed = std::make_shared<std::vector<ParsedVerb>>();
    parsed->reserve(std::size(verbs));
    for (const DbVerb& verb : verbs) {
        const std::string usage = std::string("usage: plaitor db ") + verb.name + " " + verb.arguments;
        const std::vector<std::string> names = ArgumentNames(verb);
        ParsedVerb& entry = parsed->emplace_back(
            ParsedVerb{&verb, AddCommand(*db, verb.name, verb.summary, usage, std::string(verb.summary) + "\n"),
                       std::vector<std::string>(names.size())});
        for (std::size_t i = 0; i < names.size(); ++i) entry.app->add_option(names[i], entry.arguments[i])->required();
    }
    return {db, [db, unknown, parsed] {
                for (const ParsedVerb& entry : *parsed)
                    if (entry.app->parsed()) return RunVerb(*entry.verb, entry.arguments);
                if (!unknown->empty()) return UsageError(*db, "unknown verb '" + unknown->front() + "'");
                return UsageError(*db, "a verb is needed");
            }};
}

}  // namespace Cli
