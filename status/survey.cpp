/*
 * Reads the status databank once, line by line, and answers later questions from that one pass.
 * SurveyStatusDatabank counts all lines and the idle ones, and keeps one StatusRecord per key,
 * matched without regard to case, with the first non-empty value and the number of key lines for
 * that key. FindRecord looks a key up in a survey. ApplicationNames takes names from the "
 * running" keys, and its list is what OwnerOf and FactsOf need: each key goes to the longest
 * application name it starts with.
 */
#include "status/survey.h"

#include <optional>

#include "data/data.h"
#include "format/text.h"
#include "platform/platform.h"
#include "status/status.h"

namespace STATUS {
namespace {

// The four records that registration writes for each application; FactsOf leaves them out, so only
// added facts remain.
const char* const StandardSuffixes[] = {" running", " last login date", " last login time", " path"};

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && Text::EqualNoCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           Text::EqualNoCase(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}

}  // namespace

StatusSurvey SurveyStatusDatabank() {
    // Locates the databank first if nothing has done so yet.
    if (StatusDatabankPath.empty()) InitStatus();
    StatusSurvey survey;
    const std::string path = Data::ResolveDatabankPath(StatusDatabankPath);
    int file = Platform::Open(path, Platform::OpenMode::Read);
    // A missing or unreadable databank gives a survey with found false and every count zero.
    if (file == 0) return survey;
    survey.found = true;
    // The length is 0 when the platform can give none, even though the file opened.
    survey.length = Platform::FileLength(path).value_or(0);
    std::string line;
    while (Platform::ReadLine(file, line, Platform::LineEnds::CrLfOrLf)) {
        ++survey.lines;
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            // A line without '=' counts as idle only when it is blank; other such lines count only
            // in lines.
            if (Text::Trim(line).empty()) ++survey.idleLines;
            continue;
        }
        std::string key = Text::Trim(line.substr(0, equals));
        std::string value = Text::Trim(line.substr(equals + 1));
        // Readers take an empty value for a missing one and remove its line,
        // and every rewrite drops such lines: the first key line with a
        // value is the one that counts.
        if (key.empty() || value.empty()) {
            ++survey.idleLines;
            continue;
        }
        bool seen = false;
        // Each new key is compared with every key kept so far, without regard to case, so "Tool
        // Path" and "tool path" make one record.
        for (StatusRecord& record : survey.records) {
            if (Text::EqualNoCase(record.key, key)) {
                ++record.keyLines;
                seen = true;
                break;
            }
        }
        // The first key line with a value sets the record's value and starts keyLines at 1; later
        // lines only raise the count.
        if (!seen) survey.records.push_back({key, value, 1});
    }
    Platform::CloseQuietly(file);
    return survey;
}

const StatusRecord* FindRecord(const StatusSurvey& survey, const std::string& key) {
    std::string wanted = Text::Trim(key);
    for (const StatusRecord& record : survey.records)
        if (Text::EqualNoCase(record.key, wanted)) return &record;
    return nullptr;
}

std::vector<std::string> ApplicationNames(const StatusSurvey& survey) {
    const std::string running = " running";
    std::vector<std::string> names;
    for (const StatusRecord& record : survey.records) {
        if (!EndsWithNoCase(record.key, running)) continue;
        // For example, "Keeper running" gives "Keeper". A name that differs only in case from an
        // earlier one is kept once, in its first spelling.
        std::string name = record.key.substr(0, record.key.size() - running.size());
        bool known = false;
        for (const std::string& other : names) known = known || Text::EqualNoCase(other, name);
        if (!known) names.push_back(name);
    }
    return names;
}

std::string OwnerOf(const std::string& key, const std::vector<std::string>& apps) {
    std::string owner;
    for (const std::string& app : apps)
        if (app.size() > owner.size() && StartsWithNoCase(key, app + " ")) owner = app;
    return owner;
}

std::vector<std::string> FactsOf(const std::string& app, const StatusSurvey& survey,
                                 const std::vector<std::string>& apps) {
    std::vector<std::string> facts;
    for (const StatusRecord& record : survey.records) {
        // Checking the owner, not just the prefix, keeps the keys of "Tool Box" out of the facts
        // of "Tool".
        if (!Text::EqualNoCase(OwnerOf(record.key, apps), app)) continue;
        // The fact is what follows the name and its space, e.g. "Keeper Note" gives "Note".
        std::string fact = record.key.substr(app.size() + 1);
        bool standard = false;
        // A space is put back in front of the fact to compare it with the suffixes, e.g. "running"
        // becomes " running", which is a standard record.
        for (const char* suffix : StandardSuffixes) standard = standard || Text::EqualNoCase(" " + fact, suffix);
        if (!standard) facts.push_back(fact);
    }
    return facts;
}

}  // namespace STATUS
