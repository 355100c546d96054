// `plaitor db VERB ...`: the databank store from the command line. Each verb
// is one row of the table below; adding a verb adds a row.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "data/data.h"
#include "platform/native.h"

namespace Cli {
namespace {

struct DbVerb {
    const char* name;
    const char* arguments;  // as shown in the usage
    const char* summary;
    std::size_t count;      // number of arguments, the databank first
    // Runs with the arguments; the databank is in the system's own form.
    int (*run)(const std::vector<std::string>& args);
};

int Get(const std::vector<std::string>& args) {
    std::printf("%s\n", Data::Query(args[0], args[1]).c_str());
    return 0;
}

int SetValue(const std::vector<std::string>& args) {
    Data::Set(args[0], args[1], args[2]);
    return 0;
}

int Remove(const std::vector<std::string>& args) {
    Data::RemoveEntry(args[0], args[1]);
    return 0;
}

const DbVerb verbs[] = {
    {"get", "DATABANK KEY", "print the value of the key (an empty line when there is none)", 2, Get},
    {"set", "DATABANK KEY VALUE", "write the value of the key", 3, SetValue},
    {"remove", "DATABANK KEY", "remove every line of the key", 2, Remove},
};

void PrintDbUsage(std::FILE* out) {
    std::fprintf(out, "usage: plaitor db VERB DATABANK ARGUMENTS\n\nverbs:\n");
    for (const DbVerb& verb : verbs) {
        const std::string call = std::string(verb.name) + " " + verb.arguments;
        std::fprintf(out, "  %-26s %s\n", call.c_str(), verb.summary);
    }
    std::fprintf(out,
                 "\nDATABANK is a databank name as the family's programs write them: a name\n"
                 "with a drive (C:\\FileLoc) or a name relative to the run directory\n"
                 "(Plaitor.cfg). A host path that starts with /, ./ or ../ is taken too.\n"
                 "Every verb logs what it did to Database_IO.log in the run directory.\n");
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The databank name in the system's own form: host paths become drive paths.
std::string DatabankName(const std::string& argument) {
    if (StartsWith(argument, "/") || StartsWith(argument, "./") || StartsWith(argument, "../"))
        return Platform::DrivePath(argument);
    return argument;
}

}  // namespace

int Db(const std::vector<std::string>& args) {
    if (args.empty()) {
        PrintDbUsage(stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        PrintDbUsage(stdout);
        return 0;
    }
    for (const DbVerb& verb : verbs) {
        if (args[0] != verb.name) continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        if (rest.size() != verb.count) {
            std::fprintf(stderr, "usage: plaitor db %s %s\n", verb.name, verb.arguments);
            return 2;
        }
        const std::string databank = DatabankName(rest[0]);
        if (databank.empty()) {
            std::fprintf(stderr, "plaitor db: no drive holds %s\n", rest[0].c_str());
            return 1;
        }
        rest[0] = databank;
        // Appends to the run directory's log, as the window's run does after
        // its rotation; the log is not rotated here.
        Data::IOLogEnabled = true;
        return verb.run(rest);
    }
    std::fprintf(stderr, "plaitor db: unknown verb '%s'\n\n", args[0].c_str());
    PrintDbUsage(stderr);
    return 2;
}

}  // namespace Cli
