/*
 * Runs the family's maintenance program. Run parses the arguments first. It then registers
 * Mendrick with the size guard switched off, and either only records the path or compacts the
 * databank before unregistering. Compaction reads one survey of the status databank and drops each
 * application that is not registered as running and whose path record names no program
 * ProgramExists can find. It then walks the surveyed records, removing those applications'
 * unprotected keys and collapsing keys that have several key lines. Every change goes through the
 * Data store, and each step is noted in the log.
 */
#include "mendrick.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "data/data.h"
#include "file/file.h"
#include "format/log_format.h"
#include "format/text.h"
#include "platform/platform.h"
#include "status/status.h"
#include "status/survey.h"

namespace Mendrick {
namespace {

const char* const LogName = "Mendrick.log";

const char* const Usage = "usage: mendrick [--register | --help | --version]";

const char* const Details =
    "The family's maintenance program. Without arguments it registers itself as\n"
    "\"Mendrick\" in the status databank, compacts that databank and unregisters.\n"
    "Every program of the family starts it when the databank has grown too large.\n";

// The help: the usage line and what the program does, then its options.
class HelpFormat : public CLI::Formatter {
public:
    HelpFormat() { column_width(16); }
    std::string make_help(const CLI::App* app, std::string /*name*/, CLI::AppFormatMode mode) const override {
        // The name argument is ignored: help always opens with the fixed Usage line and Details
        // text, followed by whatever make_groups builds from make_group.
        return std::string(Usage) + "\n\n" + Details + make_groups(app, mode);
    }
    std::string make_group(std::string /*group*/, bool positional,
                           std::vector<const CLI::Option*> options) const override {
        // Every group gets the same plain heading; the group's own name is discarded.
        std::string text = "\noptions:\n";
        for (const CLI::Option* option : options) text += make_option(option, positional);
        return text;
    }
};

// Reads the arguments. Returns the exit status when they end the program
// there (0 after --help or --version, 2 after a usage error), else nothing.
std::optional<int> ParseArguments(const std::vector<std::string>& args, bool& registerOnly) {
    CLI::App command("", "mendrick");
    command.formatter(std::make_shared<HelpFormat>());
    // Options begin with a dash on every host, as the family's programs give them.
    command.allow_windows_style_options(false);
    command.set_help_flag("-h,--help", "print this help and exit");
    command.set_version_flag("--version", std::string("mendrick ") + PLAITOR_VERSION, "print the version and exit");
    // Binds registerOnly by reference: it stays false unless the flag is given, and Run reads it
    // only after parsing returned nothing.
    command.add_flag("--register", registerOnly, "only record Mendrick's path, so that the size guard finds it");
    // The parser takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        command.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::fputs(command.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return 0;
    } catch (const CLI::ParseError& error) {
        // One line, lower case where it begins with a word.
        std::string what = error.what();
        std::replace(what.begin(), what.end(), '\n', ' ');
        // Only a capital followed by a small letter is lowered: "Could not convert" becomes "could
        // not convert", while a start such as "INI" or a one-character message stays as it is.
        if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
            std::islower(static_cast<unsigned char>(what[1])))
            what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
        std::fprintf(stderr, "mendrick: %s\nTry 'mendrick --help'.\n", what.c_str());
        return 2;
    }
    return std::nullopt;
}

void Note(const std::string& message) { File::WriteLog(LogName, message); }

std::string WithoutExe(const std::string& text) {
    const std::string exe = ".EXE";
    // Returns an empty string when there is no trailing ".EXE" in any case, or when nothing would
    // be left: "C:\Tools\mendrick.EXE" gives "C:\Tools\mendrick", while "C:\Tools" and ".exe" give
    // an empty string.
    if (text.size() <= exe.size() || !Text::EqualNoCase(std::string_view(text).substr(text.size() - exe.size()), exe))
        return {};
    return text.substr(0, text.size() - exe.size());
}

// The program part of a command line: between the quotes that open it, or
// up to the first blank.
std::string ProgramPart(const std::string& commandLine) {
    if (!commandLine.empty() && commandLine[0] == '"') {
        std::size_t close = commandLine.find('"', 1);
        // An opening quote without a closing one yields everything after the quote.
        return commandLine.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    // Without a blank or tab, find_first_of gives npos and the whole line is the program part.
    return commandLine.substr(0, commandLine.find_first_of(" \t"));
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (Text::EqualNoCase(n, name)) return true;
    return false;
}

std::string Value(const STATUS::StatusSurvey& survey, const std::string& key) {
    const STATUS::StatusRecord* record = STATUS::FindRecord(survey, key);
    // A key the survey does not hold reads as empty, so a missing path record never marks an
    // application as gone.
    return record ? record->value : std::string();
}

bool RegisteredAsRunning(const STATUS::StatusSurvey& survey, const std::string& app) {
    return Text::Upper(Value(survey, app + " running")) == "YES";
}

// Keys that no compaction drops: the family's own records and every record
// of an application registered as running.
bool Protected(const std::string& key, const std::vector<std::string>& runningApps) {
    // Local ID and Pulse are read by every program through GetLocalID and GetPulse, so they
    // survive even when OwnerOf assigns them to a dropped application.
    if (Text::EqualNoCase(key, "Local ID") || Text::EqualNoCase(key, "Pulse")) return true;
    for (const std::string& app : runningApps) {
        // The trailing blank keeps a running "Tool" from protecting "Toolbar x", but it still
        // protects every "Tool Box ..." key, since those also begin with "Tool ".
        std::string prefix = app + " ";
        if (key.size() >= prefix.size() && Text::EqualNoCase(std::string_view(key).substr(0, prefix.size()), prefix))
            return true;
    }
    return false;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

bool ProgramExists(const std::string& pathRecord) {
    std::string record = Text::Trim(pathRecord);
    if (record.empty()) return false;
    // Up to four candidates: the trimmed record, its program part, and each of these without
    // ".EXE". For "C:\Tools\mendrick.exe --register" the only bare form comes from the program
    // part: "C:\Tools\mendrick".
    std::vector<std::string> candidates{record, ProgramPart(record)};
    // n is fixed at 2 so the bare forms pushed inside the loop are not stripped again; indexing
    // keeps push_back from invalidating the loop.
    for (std::size_t i = 0, n = candidates.size(); i < n; ++i) {
        std::string bare = WithoutExe(candidates[i]);
        if (!bare.empty()) candidates.push_back(bare);
    }
    for (const std::string& candidate : candidates) {
        if (candidate.empty()) continue;
        // Only a definite Missing rules a candidate out, so a path whose existence cannot be
        // tested never drops its application.
        if (Platform::TestFile(candidate) != Platform::Existence::Missing) return true;
    }
    return false;
}

Compaction CompactStatusDatabank() {
    Compaction result;
    // One survey serves the whole compaction; the loop below reads keys, values and key-line
    // counts from it, not from the file it is changing.
    STATUS::StatusSurvey survey = STATUS::SurveyStatusDatabank();
    result.found = survey.found;
    result.lengthBefore = survey.length;
    if (!survey.found) return result;
    const std::string& databank = STATUS::StatusDatabankPath;

    std::vector<std::string> apps = STATUS::ApplicationNames(survey);
    std::vector<std::string> runningApps;
    for (const std::string& app : apps) {
        // A running application is never dropped, whatever its path record says, and its name
        // feeds Protected.
        if (RegisteredAsRunning(survey, app)) {
            runningApps.push_back(app);
            continue;
        }
        std::string path = Value(survey, app + " path");
        // An application with no path record, or whose program can still be found, keeps its
        // records.
        if (!path.empty() && !ProgramExists(path)) result.droppedApps.push_back(app);
    }

    for (const STATUS::StatusRecord& record : survey.records) {
        // OwnerOf prefers the longer name, so "Ghost Rider Colour" belongs to Ghost Rider and
        // survives when Ghost is dropped.
        std::string owner = STATUS::OwnerOf(record.key, apps);
        if (!owner.empty() && Contains(result.droppedApps, owner) && !Protected(record.key, runningApps)) {
            Data::RemoveEntry(databank, record.key);
            // Each key counts once however many key lines it had; this count is what the log
            // reports.
            result.removedKeys.push_back(record.key);
        } else if (record.keyLines > 1) {
            // The store's removal drops every key line of the key; the first
            // one's value is then written back, once.
            Data::RemoveEntry(databank, record.key);
            Data::Set(databank, record.key, record.value);
            result.collapsedKeys.push_back(record.key);
        }
    }

    // Renewing Mendrick's own fact rewrites the databank at least once, and
    // every rewrite of the store drops blank lines and empty key lines.
    Data::RemoveEntry(databank, std::string(STATUS::MaintenanceApp) + " " + CompactionFact);
    // Removing the fact first makes Set write it as a new key rather than in place over an older
    // value.
    STATUS::SetAdditionalInfo(STATUS::MaintenanceApp, CompactionFact, File::DateText() + " " + File::TimeText());

    // Measured after the last rewrite; a length that cannot be read gives 0.
    result.lengthAfter = Platform::FileLength(Data::ResolveDatabankPath(databank)).value_or(0);
    return result;
}

int Run(const std::vector<std::string>& args) {
    bool registerOnly = false;
    // Help, version and usage errors return before registration, so they leave the databank as it
    // was.
    if (const std::optional<int> status = ParseArguments(args, registerOnly)) return *status;
    // Mendrick is the repair: its own start never waits for itself.
    STATUS::SkipSizeGuard = true;
    STATUS::RegisterApplication(STATUS::MaintenanceApp);
    if (registerOnly) {
        // Unregistering at once leaves the path and last login records with running set to No,
        // which is all a size guard needs to find Mendrick.
        STATUS::UnregisterApplication(STATUS::MaintenanceApp);
        std::string path = STATUS::GetRunPath(STATUS::MaintenanceApp);
        Note("Registered path [" + path + "] in STATUS databank [" + STATUS::StatusDatabankPath + "]");
        std::printf("mendrick: registered as %s at %s in %s\n", STATUS::MaintenanceApp, path.c_str(),
                    STATUS::StatusDatabankPath.c_str());
        return 0;
    }
    Note("Compacting STATUS databank [" + STATUS::StatusDatabankPath + "]");
    // Mendrick stays registered as running for the whole compaction, as CompactStatusDatabank
    // requires.
    Compaction done = CompactStatusDatabank();
    if (!done.found) {
        Note("STATUS databank not found");
    } else {
        Note("Size [" + Text::Decimal(done.lengthBefore) + "] -> [" + Text::Decimal(done.lengthAfter) + "] bytes");
        if (!done.droppedApps.empty())
            Note("Removed " + Text::Decimal(static_cast<std::int64_t>(done.removedKeys.size())) +
                 " records of applications no longer installed: [" + Joined(done.droppedApps) + "]");
        if (!done.collapsedKeys.empty()) Note("Kept the first key line only: [" + Joined(done.collapsedKeys) + "]");
    }
    // Waiting size guards see Mendrick stop only once compaction is over; a missing databank still
    // ends with status 0.
    STATUS::UnregisterApplication(STATUS::MaintenanceApp);
    Note("Done");
    return 0;
}

}  // namespace Mendrick
