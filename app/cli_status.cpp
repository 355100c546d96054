// `plaitor status [APP]`: the applications recorded in the status databank.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_options.h"
#include "format/text.h"
#include "platform/ui_memory.h"
#include "status/status.h"
#include "status/survey.h"

namespace Cli {
namespace {

const char* const StatusUsage = "usage: plaitor status [APP]";

const char* const StatusDetails =
    "Lists every application recorded in the family's status databank with its\n"
    "running state, last login date and time, and path; with APP, shows that\n"
    "application's records, its facts included. Reads through the status\n"
    "registry, which appends what it does to STATUS.log in the run directory.\n";

// Without a window, the one message box of the registry (the size guard's)
// goes to standard error; the registry goes on as after OK.
class TerminalUi : public Platform::MemoryUi {
public:
    void MessageBox(const std::string& text, const std::string& title) override {
        MemoryUi::MessageBox(text, title);
        std::string shown;
        for (char c : text)
            if (c != '\r') shown += c;
        std::fprintf(stderr, "plaitor: %s:\n%s\n", title.c_str(), shown.c_str());
    }
};

// Installs the TerminalUi for the command's lifetime.
class TerminalUiScope {
public:
    TerminalUiScope() { Platform::InstallUi(&ui_); }
    ~TerminalUiScope() { Platform::InstallUi(nullptr); }
    TerminalUiScope(const TerminalUiScope&) = delete;
    TerminalUiScope& operator=(const TerminalUiScope&) = delete;

private:
    TerminalUi ui_;
};

std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i)
            line += i + 1 == row.size() ? row[i] : Padded(row[i], widths[i]) + "  ";
        std::printf("%s\n", line.c_str());
    }
}

std::string LastLogin(const std::string& app) {
    return Text::Trim(STATUS::GetRunDate(app) + " " + STATUS::GetRunTime(app));
}

int ListAll(const STATUS::StatusSurvey& survey) {
    std::vector<std::string> apps = STATUS::ApplicationNames(survey);
    if (apps.empty()) {
        std::printf("no applications recorded\n");
        return 0;
    }
    std::vector<std::vector<std::string>> rows{{"APPLICATION", "RUNNING", "LAST LOGIN", "PATH"}};
    for (const std::string& app : apps) {
        bool running = STATUS::IsRunning(app);
        rows.push_back({app, running ? "yes" : "no", LastLogin(app), STATUS::GetRunPath(app)});
    }
    PrintTable(rows);
    return 0;
}

int ShowOne(const STATUS::StatusSurvey& survey, const std::string& asked) {
    std::vector<std::string> apps = STATUS::ApplicationNames(survey);
    // The name as recorded when it is an application of the databank.
    std::string app = asked;
    for (const std::string& name : apps)
        if (Text::EqualNoCase(name, asked)) app = name;
    bool known = false;
    for (const STATUS::StatusRecord& record : survey.records) {
        std::string prefix = app + " ";
        known = known || (record.key.size() > prefix.size() &&
                          Text::EqualNoCase(std::string_view(record.key).substr(0, prefix.size()), prefix));
    }
    if (!known) {
        std::fprintf(stderr, "plaitor status: no records of '%s' in %s\n", asked.c_str(),
                     STATUS::StatusDatabankPath.c_str());
        return 1;
    }
    // An application that is not (yet) a listed one still owns its keys.
    if (STATUS::OwnerOf(app + " running", apps).empty()) apps.push_back(app);
    std::vector<std::vector<std::string>> rows{
        {"application", app},
        {"running", STATUS::IsRunning(app) ? "yes" : "no"},
        {"last login", LastLogin(app)},
        {"path", STATUS::GetRunPath(app)},
    };
    for (const std::string& fact : STATUS::FactsOf(app, survey, apps))
        rows.push_back({fact, STATUS::GetAdditionalInfo(app, fact)});
    PrintTable(rows);
    return 0;
}

// Lists every application, or shows `app`'s records; returns the exit status.
int RunStatus(const std::string& app) {
    TerminalUiScope ui;
    // The registry's log, appended to: this is no start of the program, so
    // the previous lines stay.
    STATUS::StatusLogEnabled = true;
    STATUS::InitStatus();
    STATUS::StatusSurvey survey = STATUS::SurveyStatusDatabank();
    std::printf("status databank: %s%s\n", STATUS::StatusDatabankPath.c_str(), survey.found ? "" : " (not found)");
    return app.empty() ? ListAll(survey) : ShowOne(survey, app);
}

}  // namespace

Command AddStatus(CLI::App& program) {
    CLI::App* status =
        AddCommand(program, "status", "list the family's applications and their records", StatusUsage, StatusDetails);
    auto app = std::make_shared<std::string>();
    status->add_option("APP", *app);
    return {status, [app] { return RunStatus(*app); }};
}

}  // namespace Cli
