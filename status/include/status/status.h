// The application status registry: one databank shared by the programs of
// the family, in which each records whether it runs, where it is installed,
// when it last started and further facts; guarded against growing too large
// by the family's maintenance program "Mendrick".
//
// Failures never reach the caller. Diagnostics go to "STATUS.log" in the run
// directory while StatusLogEnabled is true. Thread-safety: one thread.
#pragma once

#include <cstdint>
#include <string>

namespace STATUS {

// ------------------------------------------------------------ module state
extern std::string StatusDatabankPath;  // set by InitStatus
extern bool StatusLogEnabled;           // write "STATUS.log"; set by RotateStatusLog
extern bool SkipSizeGuard;              // leave out the size guard
extern bool CacheLocalID;               // GetLocalID answers from LastLocalID
extern std::string LastLocalID;

// Puts every module variable back to its start value. For tests and tools.
void ResetModuleState();

// ------------------------------------------------------ names and limits
// The family's maintenance program, as its records name it.
inline constexpr const char* MaintenanceApp = "Mendrick";
// The size guard fires when the status databank is longer than this...
inline constexpr std::int64_t SizeGuardLimit = 30 * 1024;
// ...and its wait ends only when the databank is shorter than this.
inline constexpr std::int64_t SizeGuardRepairedBelow = 50 * 1024;

// Time limits. The wait of InitStatus and the wait of EnsureRunning each end
// after a time limit, with a log line, and the caller goes on. A limit is
// read in seconds from an environment variable at the start of each wait when
// that holds a positive number; otherwise the default applies:
//   PLAITOR_SIZE_GUARD_WAIT  InitStatus's wait for "Mendrick" (10 minutes)
//   PLAITOR_START_WAIT       EnsureRunning's wait for a started program (1 minute)
inline constexpr double DefaultSizeGuardWaitSeconds = 600;
inline constexpr double DefaultStartWaitSeconds = 60;
double SizeGuardWaitSeconds();
double StartWaitSeconds();

// Idle between two polls: the size guard's wait sleeps this long between
// clock readings (its window does not respond anyway); EnsureRunning's wait
// yields to the message loop and then sleeps this long, so the window stays
// responsive and no core is burnt.
inline constexpr int SizeGuardPollMilliseconds = 100;
inline constexpr int StartPollMilliseconds = 20;

// RegisterApplication tries this many times, pausing between attempts, and
// then logs that it gives up.
inline constexpr int RegisterAttempts = 5;
inline constexpr int RegisterRetryPauseMilliseconds = 200;

// Rotates "STATUS.log" and switches it on.
void RotateStatusLog(bool keep);

// ------------------------------------------ location, size guard, starting
// Locates the status databank (the master databank's "STATUS"; when that
// is empty, "STATUS" in the Data module's temporary directory, or in this
// user's private folder inside it when others can write that folder; the
// place is stored) and runs the size guard.
void InitStatus();

// Whether programs named by the status databank's path records may be
// started: false when a user other than this one (and the administrator)
// owns or can write the databank file or its folder, since any such user
// could make this program start a program of theirs. The size guard,
// EnsureRunning and RunApplication start nothing then; each says so in
// "STATUS.log" and on standard error, and the size guard goes on loading
// without its message box and wait.
bool StatusDatabankTrusted();
void EnsureRunning(const std::string& app, std::int32_t style);
void RunApplication(const std::string& app, std::int32_t style);

// ---------------------------------------------------------------- records
void RegisterApplication(const std::string& app);
void UnregisterApplication(const std::string& app);
void SetAdditionalInfo(const std::string& app, const std::string& fact, const std::string& value);
std::string GetAdditionalInfo(const std::string& app, const std::string& fact);
bool IsRunning(const std::string& app);
bool IsInstalled(const std::string& app);
std::string GetRunTime(const std::string& app);
std::string GetRunDate(const std::string& app);
std::string GetRunPath(const std::string& app);
std::string GetLocalID();
std::int32_t GetPulse();

}  // namespace STATUS
