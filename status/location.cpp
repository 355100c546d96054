// Locating the status databank, the size guard, and starting the family's
// programs from their path records.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "data/data.h"
#include "file/file.h"
#include "format/log_format.h"
#include "format/text.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "status/status.h"
#include "status_internal.h"

namespace STATUS {

std::string StatusDatabankPath;
bool StatusLogEnabled = false;
bool SkipSizeGuard = false;
bool CacheLocalID = false;
std::string LastLocalID;

void ResetModuleState() {
    StatusDatabankPath.clear();
    StatusLogEnabled = false;
    SkipSizeGuard = false;
    CacheLocalID = false;
    LastLocalID.clear();
}

void Log(const std::string& message) {
    if (StatusLogEnabled) File::WriteLog("STATUS.log", message);
}

void RotateStatusLog(bool keep) {
    File::RotateLogFile(Platform::RunDirectory() + "\\STATUS.log", keep);
    StatusLogEnabled = true;
}

namespace {

const char* const GuardTitle = "QIRO STATUS subsystem";
const char* const GuardText =
    "The STATUS databank size has been determined to be too big (over 30k), which would otherwise cause "
    "this application to stop responding. \r\n\r\n"
    "This application will now wait until the error is repaired and then resume loading.\r\n\r\n"
    "Press OK to begin.";

// Window style of the maintenance program: minimised, without the focus.
constexpr std::int32_t MaintenanceStyle = 6;

// A limit from the environment when it holds a positive number.
double LimitFromEnvironment(const char* variable, double fallback) {
    double value = Text::LeadingNumber(Platform::GetEnv(variable));
    return (value > 0 && std::isfinite(value)) ? value : fallback;
}

// The clock value rounded to a whole second, halves to the even one.
double WholeSecond(float clock) { return Text::RoundToInt32(clock).value_or(0); }

// Time passed since the first reading of a wait, measured with the readings
// that the wait takes anyway. The clock restarts at 0 at midnight; a step
// back is taken as that restart.
struct Stopwatch {
    bool started = false;
    double last = 0;
    double seconds = 0;
};

double AddReading(Stopwatch& watch, float clock) {
    if (watch.started) {
        double step = static_cast<double>(clock) - watch.last;
        if (step < 0) step += 24 * 60 * 60;
        watch.seconds += step;
    }
    watch.started = true;
    watch.last = clock;
    return watch.seconds;
}

std::string WholeText(double seconds) { return Text::Decimal(static_cast<std::int64_t>(std::llround(seconds))); }

// EnsureRunning's wait for a started program to report itself running.
// Each pass runs from one whole second to the next tick, yielding to the
// window's message loop meanwhile, and then reads the running record afresh.
// Ends early when the started program (task, 0 when the start failed) has
// ended, and at the time limit. Returns true once the program reads as
// running.
bool WaitUntilRunning(const std::string& app, std::int64_t task) {
    const double limit = StartWaitSeconds();
    Stopwatch watch;
    double waited = 0;
    for (;;) {
        float clock = Platform::SecondsSinceMidnight();
        AddReading(watch, clock);
        double counter = WholeSecond(clock);
        Data::DecacheDatabank(app + " running");
        do {
            Platform::DoEvents();
            Platform::Sleep(StartPollMilliseconds);
            clock = Platform::SecondsSinceMidnight();
            waited = AddReading(watch, clock);
        } while (std::fabs(clock - counter) < 1);
        // The end is read before the record: a program that ended with its
        // record reading running counts as running; one that ended without
        // (never registered, or registered and unregistered between two
        // passes) ends the wait.
        bool ended = task != 0 && Platform::TaskEnded(task);
        if (IsRunning(app)) return true;
        if (ended) {
            Log(" App ended without being seen running");
            return false;
        }
        if (waited >= limit) {
            Log(" App not running after [" + WholeText(waited) + "] seconds. Giving up.");
            return false;
        }
    }
}

// The size guard's wait: polls the clock, and at every whole-second tick
// logs "Waiting..." and tests the databank's length and the maintenance
// program's running record. Ends when the databank is repaired and the
// program no longer runs, or at the time limit. Returns true when repaired.
bool WaitForRepair() {
    const double limit = SizeGuardWaitSeconds();
    Stopwatch watch;
    double counter = 0;
    for (;;) {
        float clock = Platform::SecondsSinceMidnight();
        double waited = AddReading(watch, clock);
        if (std::fabs(clock - counter) >= 1) {
            counter = WholeSecond(clock);
            Log("Waiting...");
            std::optional<std::int64_t> length = Platform::FileLength(StatusDatabankPath);
            // Both tests run at every tick, as the running record's log line
            // shows; an unreadable length counts as repaired.
            bool small = !length || *length < SizeGuardRepairedBelow;
            bool running = IsRunning(MaintenanceApp);
            if (small && !running) return true;
            if (waited >= limit) {
                Log("Gave up waiting for Mendrick after [" + WholeText(waited) + "] seconds. Resuming loading.");
                return false;
            }
        }
        Platform::Sleep(SizeGuardPollMilliseconds);
    }
}

// The folder part of a path text: everything in front of its last "\".
std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Says that a program of a path record is not started, in the log and on
// standard error.
void RefuseToStart(const std::string& app) {
    const std::string file = Data::ResolveDatabankPath(StatusDatabankPath);
    Log("Refused to start [" + app + "]: another user owns or can write the STATUS databank [" + file + "]");
    std::fprintf(stderr, "plaitor: not starting %s: another user owns or can write the STATUS databank %s\n",
                 app.c_str(), file.c_str());
}

void SizeGuard() {
    std::optional<std::int64_t> length = Platform::FileLength(StatusDatabankPath);
    if (length) Log("Databank size [" + Text::Decimal(*length) + "]");
    // An unreadable length counts as too big.
    if (length && *length <= SizeGuardLimit) return;
    // Whoever can write the databank chooses the program that would start
    // (and could make it too large on purpose): no box, no start, no wait.
    if (!StatusDatabankTrusted()) {
        RefuseToStart(MaintenanceApp);
        return;
    }
    Platform::MessageBox(GuardText, GuardTitle);
    Log("Problem. Starting Mendrick program.");
    EnsureRunning(MaintenanceApp, MaintenanceStyle);
    if (WaitForRepair()) Log("Mendrick program finnished.");
}

}  // namespace

double SizeGuardWaitSeconds() { return LimitFromEnvironment("PLAITOR_SIZE_GUARD_WAIT", DefaultSizeGuardWaitSeconds); }
double StartWaitSeconds() { return LimitFromEnvironment("PLAITOR_START_WAIT", DefaultStartWaitSeconds); }

bool StatusDatabankTrusted() {
    if (StatusDatabankPath.empty()) InitStatus();
    const std::string file = Data::ResolveDatabankPath(StatusDatabankPath);
    return !Platform::OthersCanWrite(file) && !Platform::OthersCanWrite(FolderOf(file));
}

void InitStatus() {
    StatusDatabankPath = Data::Query(Data::MasterDatabank, "STATUS");
    if (StatusDatabankPath.empty()) {
        // Not in a folder that others can write (as "/tmp"): anyone could
        // plant a databank there first. This user's private folder inside
        // it serves instead, and that is the place stored.
        std::string folder = Data::DataTempDir;
        if (Platform::OthersCanWrite(folder)) {
            folder = Platform::PrivateFolder(folder);
            if (folder.empty()) folder = Platform::RunDirectory();
        }
        StatusDatabankPath = folder + "\\STATUS";
        // A copy: the module's path never receives filler spaces.
        Data::Set(Data::MasterDatabank, "STATUS", std::string(StatusDatabankPath));
    }
    Log("Located STATUS databank in [" + StatusDatabankPath + "]");
    // Both are evaluated: the installed test runs (and logs) even when the
    // switch is set.
    bool installed = IsInstalled(MaintenanceApp);
    bool guard = installed && !SkipSizeGuard;
    if (guard) SizeGuard();
    Log("");
}

void EnsureRunning(const std::string& app, std::int32_t style) {
    if (StatusDatabankPath.empty()) InitStatus();
    Log("Supposed to make sure [" + app + "] is running...");
    if (!IsInstalled(app)) {
        Log(" App not installed");
        return;
    }
    if (!IsRunning(app)) {
        Log(" App found not to be running");
        if (!StatusDatabankTrusted()) {
            RefuseToStart(app);
            return;
        }
        std::int64_t task = StartApplication(app, style);
        if (!IsRunning(app)) {
            Log(" App not yet running, waiting...");
            if (!WaitUntilRunning(app, task)) return;
        }
    }
    Log(" App now running!");
}

std::int64_t StartApplication(const std::string& app, std::int32_t style) {
    if (StatusDatabankPath.empty()) InitStatus();
    if (!StatusDatabankTrusted()) {
        RefuseToStart(app);
        return 0;
    }
    std::string command = Data::Query(StatusDatabankPath, app + " path");
    // The stored text is the whole command line. The platform's starter runs
    // it directly (no shell in between), splitting it into program and
    // arguments as the family's home platform does.
    std::int64_t task = Platform::Shell(command, style);
    Log("Running application [" + app + "] (path is [" + command + "]) in state [" + Text::Decimal(style) + "]");
    return task;
}

void RunApplication(const std::string& app, std::int32_t style) { StartApplication(app, style); }

}  // namespace STATUS
