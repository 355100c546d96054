// The application records: registration, facts, and the readers of the
// running, installed, date, time, path, local ID and pulse records.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/data.h"
#include "format/log_format.h"
#include "format/text.h"
#include "platform/platform.h"
#include "status/status.h"
#include "status_internal.h"

namespace STATUS {
namespace {

void EnsureLocated() {
    if (StatusDatabankPath.empty()) InitStatus();
}

std::string Record(const std::string& key) { return Data::Query(StatusDatabankPath, key); }

void Write(const std::string& key, const std::string& value) { Data::Set(StatusDatabankPath, key, value); }

// A running record reads as running when its value, trimmed and in upper
// case, is "YES".
bool ReadsAsRunning(const std::string& value) { return Text::Upper(Text::Trim(value)) == "YES"; }

// The path record of the running program. On the family's home platform the
// executable lies in the run directory; elsewhere the run directory may be
// another folder (a setting, or a per-user folder when the program's folder
// is not writable), and the record exists to start the program again, so it
// names the executable's own folder: folder + "\" + name + ".EXE".
std::string OwnPathRecord() { return Platform::ExeDirectory() + "\\" + Platform::ExeName() + ".EXE"; }

// A number in plain decimal with up to 15 significant digits, a leading
// space when it is not negative and a minus sign otherwise: " 1000",
// " 1500.5", "-5", " 0.25". Never in exponent form.
std::string PulseText(double value) {
    if (!std::isfinite(value)) return value < 0 ? "-0" : " 0";
    if (value == 0) return " 0";
    char buffer[64];
    // d.dddddddddddddde+XX: the 15 significant digits and the exponent.
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    std::string digits;
    digits += buffer[0];
    digits.append(buffer + 2, 14);
    int exponent = std::atoi(buffer + 17);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string text;
    if (exponent < 0) {
        text = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
        text = digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        std::size_t point = static_cast<std::size_t>(exponent) + 1;
        text = digits.substr(0, point) + "." + digits.substr(point);
    }
    return (value < 0 ? "-" : " ") + text;
}

}  // namespace

void RegisterApplication(const std::string& app) {
    for (int attempt = 1;; ++attempt) {
        EnsureLocated();
        Write(app + " running", "Yes");
        Write(app + " last login date", File::DateText());
        Write(app + " last login time", File::TimeText());
        const std::string path = OwnPathRecord();
        Write(app + " path", path);
        Log("Registered application [" + app + "] at [" + path + "]");
        std::string readBack = Record(app + " running");
        if (ReadsAsRunning(readBack)) return;
        if (attempt >= RegisterAttempts) {
            Log("Registration was unsuccesfull [" + readBack + "]. Giving up after [" + Text::Decimal(attempt) +
                "] attempts.");
            return;
        }
        Log("Registration was unsuccesfull [" + readBack + "]. Retrying...");
        Platform::Sleep(RegisterRetryPauseMilliseconds);
    }
}

void UnregisterApplication(const std::string& app) {
    EnsureLocated();
    Write(app + " running", "No");
    Log("Unregistered application [" + app + "]");
}

void SetAdditionalInfo(const std::string& app, const std::string& fact, const std::string& value) {
    EnsureLocated();
    // Set fills a shorter value written in place up with spaces; the log
    // shows the value as written.
    std::string written = value;
    Data::Set(StatusDatabankPath, app + " " + fact, written);
    Log("Registered additional information (" + fact + ") for [" + app + "]: [" + written + "]");
}

std::string GetAdditionalInfo(const std::string& app, const std::string& fact) {
    EnsureLocated();
    std::string answer = Record(app + " " + fact);
    Log("Retrieved additional information (" + fact + ") for [" + app + "]: [" + answer + "]");
    return answer;
}

bool IsRunning(const std::string& app) {
    EnsureLocated();
    bool answer = ReadsAsRunning(Record(app + " running"));
    Log("Determined if [" + app + "] is running as [" + TrueFalse(answer) + "]");
    return answer;
}

bool IsInstalled(const std::string& app) {
    EnsureLocated();
    bool answer = !Text::Trim(Record(app + " path")).empty();
    Log("Determined if [" + app + "] is installed as [" + TrueFalse(answer) + "]");
    return answer;
}

std::string GetRunTime(const std::string& app) {
    EnsureLocated();
    std::string answer = Record(app + " last login time");
    Log("Application [" + app + "]'s run time determined to be [" + answer + "]");
    return answer;
}

std::string GetRunDate(const std::string& app) {
    EnsureLocated();
    std::string answer = Record(app + " last login date");
    Log("Application [" + app + "]'s run date determined to be [" + answer + "]");
    return answer;
}

std::string GetRunPath(const std::string& app) {
    EnsureLocated();
    std::string answer = Record(app + " path");
    Log("Application [" + app + "]'s run path determined to be [" + answer + "]");
    return answer;
}

std::string GetLocalID() {
    if (CacheLocalID && !LastLocalID.empty()) return LastLocalID;
    EnsureLocated();
    LastLocalID = Record("Local ID");
    Log("Retrieved local ID as [" + LastLocalID + "]");
    return LastLocalID;
}

std::int32_t GetPulse() {
    EnsureLocated();
    double value = Text::LeadingNumber(Record("Pulse"));
    if (value == 0) {
        Write("Pulse", "1000");
        value = 1000;
    }
    Log("Retrieved QIRO Pulse as [" + PulseText(value) + "]");
    // Out of the 32-bit range the conversion is skipped.
    return Text::RoundToInt32(value).value_or(0);
}

}  // namespace STATUS
