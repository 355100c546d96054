#include "mendrick.h"

#include <cstdio>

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

const char* const Usage =
    "usage: mendrick [--register | --help]\n\n"
    "The family's maintenance program. Without arguments it registers itself as\n"
    "\"Mendrick\" in the status databank, compacts that databank and unregisters.\n"
    "Every program of the family starts it when the databank has grown too large.\n\n"
    "  --register  only record Mendrick's path, so that the size guard finds it\n";

void Note(const std::string& message) { File::WriteLog(LogName, message); }

std::string WithoutExe(const std::string& text) {
    const std::string exe = ".EXE";
    if (text.size() <= exe.size() || !Text::EqualNoCase(std::string_view(text).substr(text.size() - exe.size()), exe))
        return {};
    return text.substr(0, text.size() - exe.size());
}

// The program part of a command line: between the quotes that open it, or
// up to the first blank.
std::string ProgramPart(const std::string& commandLine) {
    if (!commandLine.empty() && commandLine[0] == '"') {
        std::size_t close = commandLine.find('"', 1);
        return commandLine.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return commandLine.substr(0, commandLine.find_first_of(" \t"));
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (Text::EqualNoCase(n, name)) return true;
    return false;
}

std::string Value(const STATUS::StatusSurvey& survey, const std::string& key) {
    const STATUS::StatusRecord* record = STATUS::FindRecord(survey, key);
    return record ? record->value : std::string();
}

bool RegisteredAsRunning(const STATUS::StatusSurvey& survey, const std::string& app) {
    return Text::Upper(Value(survey, app + " running")) == "YES";
}

// Keys that no compaction drops: the family's own records and every record
// of an application registered as running.
bool Protected(const std::string& key, const std::vector<std::string>& runningApps) {
    if (Text::EqualNoCase(key, "Local ID") || Text::EqualNoCase(key, "Pulse")) return true;
    for (const std::string& app : runningApps) {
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
    std::vector<std::string> candidates{record, ProgramPart(record)};
    for (std::size_t i = 0, n = candidates.size(); i < n; ++i) {
        std::string bare = WithoutExe(candidates[i]);
        if (!bare.empty()) candidates.push_back(bare);
    }
    for (const std::string& candidate : candidates) {
        if (candidate.empty()) continue;
        if (Platform::TestFile(candidate) != Platform::Existence::Missing) return true;
    }
    return false;
}

Compaction CompactStatusDatabank() {
    Compaction result;
    STATUS::StatusSurvey survey = STATUS::SurveyStatusDatabank();
    result.found = survey.found;
    result.lengthBefore = survey.length;
    if (!survey.found) return result;
    const std::string& databank = STATUS::StatusDatabankPath;

    std::vector<std::string> apps = STATUS::ApplicationNames(survey);
    std::vector<std::string> runningApps;
    for (const std::string& app : apps) {
        if (RegisteredAsRunning(survey, app)) {
            runningApps.push_back(app);
            continue;
        }
        std::string path = Value(survey, app + " path");
        if (!path.empty() && !ProgramExists(path)) result.droppedApps.push_back(app);
    }

    for (const STATUS::StatusRecord& record : survey.records) {
        std::string owner = STATUS::OwnerOf(record.key, apps);
        if (!owner.empty() && Contains(result.droppedApps, owner) && !Protected(record.key, runningApps)) {
            Data::RemoveEntry(databank, record.key);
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
    STATUS::SetAdditionalInfo(STATUS::MaintenanceApp, CompactionFact, File::DateText() + " " + File::TimeText());

    result.lengthAfter = Platform::FileLength(Data::ResolveDatabankPath(databank)).value_or(0);
    return result;
}

int Run(const std::vector<std::string>& args) {
    bool registerOnly = false;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--register") {
            registerOnly = true;
            continue;
        }
        std::fprintf(stderr, "mendrick: unknown argument '%s'\n\n%s", arg.c_str(), Usage);
        return 2;
    }
    // Mendrick is the repair: its own start never waits for itself.
    STATUS::SkipSizeGuard = true;
    STATUS::RegisterApplication(STATUS::MaintenanceApp);
    if (registerOnly) {
        STATUS::UnregisterApplication(STATUS::MaintenanceApp);
        std::string path = STATUS::GetRunPath(STATUS::MaintenanceApp);
        Note("Registered path [" + path + "] in STATUS databank [" + STATUS::StatusDatabankPath + "]");
        std::printf("mendrick: registered as %s at %s in %s\n", STATUS::MaintenanceApp, path.c_str(),
                    STATUS::StatusDatabankPath.c_str());
        return 0;
    }
    Note("Compacting STATUS databank [" + STATUS::StatusDatabankPath + "]");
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
    STATUS::UnregisterApplication(STATUS::MaintenanceApp);
    Note("Done");
    return 0;
}

}  // namespace Mendrick
