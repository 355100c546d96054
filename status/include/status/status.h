// The application status registry: one databank shared by the programs of
// the family, in which each records whether it runs, where it is installed,
// when it last started and further facts; guarded against growing too large
// by the family's maintenance program "Mendrick".
//
// Failures never reach the caller: readers answer empty text or false when
// the record is missing or the databank cannot be read (GetPulse: see
// there), and writers return nothing. Every record is read with Data::Query
// and written with Data::Set, with their caches, "Database_IO.log" lines,
// lock and swap-file waits, and write failures (ask Data::TakeWriteFailure).
// Diagnostics go to "STATUS.log" in the run directory while
// StatusLogEnabled is true; a log line that cannot be written is lost
// without a word (the first one of a process may also set up the File
// module's paths, which reads and may write the master databank).
//
// Module state: the variables below. StatusDatabankPath stays empty until
// InitStatus; every operation of this header that needs the databank runs
// InitStatus first while it is empty, so the first such call of a process
// may block for minutes (see InitStatus). The Data module's caches are the
// only cache of records, except the local ID (CacheLocalID).
//
// Thread-safety: one thread; nothing here is synchronised. EnsureRunning
// (and InitStatus through it) yields to the window's message loop while it
// waits, so the window's handlers may run inside these calls.
#pragma once

#include <cstdint>
#include <string>

namespace STATUS {

// ------------------------------------------------------------ module state
// Start values: empty texts, false.
extern std::string StatusDatabankPath;  // the status databank's name or path; set by InitStatus
extern bool StatusLogEnabled;           // write "STATUS.log"; set by RotateStatusLog
extern bool SkipSizeGuard;              // InitStatus leaves out the size guard
extern bool CacheLocalID;               // GetLocalID answers from LastLocalID
extern std::string LastLocalID;         // the local ID GetLocalID read last

// Puts the variables above back to their start values; the Data and File
// modules' state stays. For tests and tools.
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
// The two functions read the variable each time they are called (the
// leading number of its text; a text that does not start with a positive
// number gives the default).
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

// Rotates "STATUS.log" in the run directory: with `keep` the old log
// becomes "STATUS.log.x" (replacing an older copy), without it the old log
// is deleted. Then StatusLogEnabled is true, whatever the file steps did.
void RotateStatusLog(bool keep);

// ------------------------------------------ location, size guard, starting

// Locates the status databank and runs the size guard. Returns nothing; it
// may be called again, and then does all of it again.
//
// Location: StatusDatabankPath becomes the master databank's "STATUS" as
// stored (a name or a path; the Data module resolves it). When that is
// empty: "STATUS" in the Data module's temporary directory, or in this
// user's private folder inside it when others can write that folder (the
// run directory when none can be had), and that place is written back to
// the master databank (a failure there: Data::TakeWriteFailure). Logs
// "Located STATUS databank in [PATH]".
//
// Size guard, when "Mendrick" is installed (its path record is not blank;
// that test is made and logged even with SkipSizeGuard) and SkipSizeGuard is
// false: the length of the file at StatusDatabankPath as stored (not
// resolved: a relative name is looked for as named) is logged as "Databank
// size [N]" when it can be read; up to SizeGuardLimit the guard ends there.
// Longer, or a length that cannot be read, and the databank is trusted
// (StatusDatabankTrusted):
//   - a modal message box ("QIRO STATUS subsystem") through the installed
//     window: in the window it waits, without a time limit, until the user
//     presses OK; where no window is installed it returns at once;
//   - "Mendrick" is started with EnsureRunning (minimised, without the
//     focus), which waits up to StartWaitSeconds for it to run;
//   - a wait that sleeps SizeGuardPollMilliseconds at a time, without
//     yielding to the window, and at every whole-second tick logs
//     "Waiting...", reads the file's length and "Mendrick"'s running
//     record. It ends when
//     the file is shorter than SizeGuardRepairedBelow (or its length cannot
//     be read) and "Mendrick" no longer runs ("Mendrick program
//     finnished."), or after SizeGuardWaitSeconds ("Gave up waiting for
//     Mendrick after [N] seconds. Resuming loading.").
// So InitStatus may take the user's time at the box plus about 11 minutes
// by default, besides the Data module's waits. An untrusted databank gets
// no box, no start and no wait: the refusal is logged and written to
// standard error, and loading goes on. Ends with an empty log line.
void InitStatus();

// Whether programs named by the status databank's path records may be
// started: false when a user other than this one (and the administrator)
// owns or can write the databank file or its folder, since any such user
// could make this program start a program of theirs; true on hosts without
// owners. The size guard, EnsureRunning and RunApplication start nothing
// then; each says so in "STATUS.log" and on standard error, and the size
// guard goes on loading without its message box and wait. Runs InitStatus
// first while StatusDatabankPath is empty; otherwise reads no record and
// logs nothing.
bool StatusDatabankTrusted();

// Makes sure that the program recorded as `app` runs. Logs "Supposed to
// make sure [APP] is running...". A program that is not installed (no path
// record) is left alone (" App not installed"); one recorded as running is
// left as it is (" App now running!"). Otherwise, when the databank is
// trusted, its path record is started in the window style (as
// RunApplication) and, unless it reads as running at once, waited for: in
// passes of about a second, each of which empties the Data caches of its
// running record, yields to the window's message loop and sleeps
// StartPollMilliseconds in turn until the next whole-second tick, and then
// reads the record afresh. The wait ends when the record reads as running
// (" App now running!"), when the started program has ended (" App ended
// without being seen running"), or after StartWaitSeconds (" App not
// running after [N] seconds. Giving up."): about a minute by default. A
// start that failed leaves no program to watch, so the wait then lasts the
// whole limit. Returns nothing; the log tells how it ended.
void EnsureRunning(const std::string& app, std::int32_t style);

// Starts the command line stored in the path record of `app` in the window
// style (Platform::Shell; an empty record too) and returns at once, without
// waiting for the program. Logs "Running application [APP] (path is
// [COMMAND]) in state [STYLE]" whether or not the start succeeded; a start
// that failed is not reported otherwise. An untrusted databank: nothing is
// started, and the refusal is logged and written to standard error.
void RunApplication(const std::string& app, std::int32_t style);

// ---------------------------------------------------------------- records
// The records of an application are the keys app + " running", " last
// login date", " last login time", " path" and app + " " + fact. Each
// operation runs InitStatus first while StatusDatabankPath is empty, reads
// or writes its records through the Data module (lock and swap-file waits;
// a failed write is recorded for Data::TakeWriteFailure and not reported
// here) and logs one line in "STATUS.log" (RegisterApplication more;
// GetLocalID answered from LastLocalID none).

// Writes "Yes" to the running record, today's date, the time now, and the
// path record (the executable's folder + "\" + its name + ".EXE"), logs
// "Registered application [APP] at [PATH]", and reads the running record
// back. When it does not read as running, logs "Registration was
// unsuccesfull [VALUE]. Retrying...", pauses RegisterRetryPauseMilliseconds
// and writes all four again, up to RegisterAttempts times in all (so at
// most about a second of pauses); then logs "Registration was unsuccesfull
// [VALUE]. Giving up after [N] attempts." and returns (no result).
void RegisterApplication(const std::string& app);
// Writes "No" to the running record; logs "Unregistered application [APP]".
void UnregisterApplication(const std::string& app);
// Writes the value to the record app + " " + fact; the log line shows the
// value as written (a shorter value written in place is filled up with
// spaces).
void SetAdditionalInfo(const std::string& app, const std::string& fact, const std::string& value);
// The value of the record app + " " + fact; empty text when there is none.
std::string GetAdditionalInfo(const std::string& app, const std::string& fact);
// True when the running record, trimmed, is "YES" in any case.
bool IsRunning(const std::string& app);
// True when the path record is not blank.
bool IsInstalled(const std::string& app);
// The last login time, last login date and path records as stored; empty
// text when missing.
std::string GetRunTime(const std::string& app);
std::string GetRunDate(const std::string& app);
std::string GetRunPath(const std::string& app);
// The "Local ID" record; empty text when missing. Always kept in
// LastLocalID; with CacheLocalID a non-empty LastLocalID answers without
// reading, locating or logging.
std::string GetLocalID();
// The "Pulse" record's leading number, rounded halves to even; 0 when it
// does not fit in 32 bits. A record that reads as 0 (missing, not a number,
// or zero) is written as "1000" and 1000 is answered; that write can fail
// like any other (Data::TakeWriteFailure) and 1000 is answered still.
std::int32_t GetPulse();

}  // namespace STATUS
