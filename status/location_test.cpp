// Locating the status databank, the size guard with its wait, EnsureRunning
// and RunApplication, on the memory machine and its clock.
#include <functional>
#include <string>
#include <vector>

#include "status_fixture.h"

namespace {

using StatusTest::Master;
using StatusTest::StatusPath;
using Strings = std::vector<std::string>;

// The maintenance program's path and running records: with the path record it reads as installed,
// and with its running record reading No the size guard has to start it. The tests grow this text
// to a chosen length with Sized.
const char* const MendrickRecords = "Mendrick path=C:\\Tools\\Mendrick.EXE\r\nMendrick running=No\r\n";

// A copy of the box text that location.cpp keeps in an unnamed namespace, so the test can compare
// the shown box with it.
const char* const GuardText =
    "The STATUS databank size has been determined to be too big (over 30k), which would otherwise cause "
    "this application to stop responding. \r\n\r\n"
    "This application will now wait until the error is repaired and then resume loading.\r\n\r\n"
    "Press OK to begin.";

class Location : public StatusTest::Fixture {};

// The fixture's master databank names C:\Shared\STATUS and no Mendrick records exist, so
// InitStatus logs only three lines: the location, the installed test (False), and its closing
// empty message. No size guard runs.
TEST_F(Location, FindsTheDatabankThroughTheMasterDatabank) {
    STATUS::InitStatus();
    EXPECT_EQ(STATUS::StatusDatabankPath, StatusPath);
    EXPECT_EQ(Messages(), (Strings{"Located STATUS databank in [C:\\Shared\\STATUS]",
                                   "Determined if [Mendrick] is installed as [False]", ""}));
    // The closing empty message leaves the bar and its space at the end.
    EXPECT_EQ(LogLines().back(), "03-12-2004 15:03:08| ");
}

// Without a STATUS key in the master databank, the path becomes the Data module's temporary
// directory plus "\STATUS". Data::Set then writes that path into the master databank, behind its
// existing line.
TEST_F(Location, DefaultsToTheDataTemporaryDirectoryAndWritesItBack) {
    machine.PutFile(Master, "Temporary path=C:\\Temp\r\n");
    STATUS::InitStatus();
    EXPECT_EQ(STATUS::StatusDatabankPath, "C:\\Temp\\STATUS");
    EXPECT_EQ(machine.FileBytes(Master), "Temporary path=C:\\Temp\r\nSTATUS=C:\\Temp\\STATUS\r\n");
    EXPECT_EQ(Messages().front(), "Located STATUS databank in [C:\\Temp\\STATUS]");
}

// Log checks StatusLogEnabled before File::WriteLog. With the switch off, the deleted log file
// stays absent while the databank is still located.
TEST_F(Location, WithoutTheLogNothingIsWritten) {
    STATUS::StatusLogEnabled = false;
    machine.DeleteFile(LogPath());
    STATUS::InitStatus();
    EXPECT_EQ(STATUS::StatusDatabankPath, StatusPath);
    EXPECT_FALSE(machine.FileBytes(LogPath()));
}

// The shell handler ends each started task at once. WaitUntilRunning therefore sees the task ended
// after its first pass and gives up on the start, and WaitForRepair then decides the outcome.
TEST_F(Location, GuardFiresAboveThirtyKilobytes) {
    // A maintenance program that ends at once without doing anything.
    machine.OnShell([&](const Platform::MemoryBackend::Started& s) { machine.EndTask(s.taskId); });
    for (std::size_t size : {30720u, 30721u}) {
        SCOPED_TRACE(size);
        // Clearing the path makes each InitStatus locate the databank again and run the size guard
        // anew. Boxes and starts are counted relative to the earlier cases.
        STATUS::ResetModuleState();
        STATUS::StatusLogEnabled = true;
        ClearLog();
        StatusFile(Sized(MendrickRecords, size));
        std::size_t boxes = ui.MessageBoxes().size();
        std::size_t started = machine.StartedCommands().size();
        STATUS::InitStatus();
        // At 30720 SizeGuard logs the size and returns, because the length does not exceed the
        // limit. No box is shown and nothing is started.
        if (size == 30720) {
            EXPECT_EQ(Messages(),
                      (Strings{"Located STATUS databank in [C:\\Shared\\STATUS]",
                               "Determined if [Mendrick] is installed as [True]", "Databank size [30720]", ""}));
            EXPECT_EQ(ui.MessageBoxes().size(), boxes);
            EXPECT_EQ(machine.StartedCommands().size(), started);
            continue;
        }
        // At 30721 the guard logs "Problem", and EnsureRunning starts Mendrick in style 6. The
        // task has already ended, so no " App now running!" follows. WaitForRepair's first tick
        // comes at once, because its counter starts at 0. The length is below the repair threshold
        // and Mendrick is not running, so the wait counts as repaired.
        EXPECT_EQ(
            Messages(),
            (Strings{
                "Located STATUS databank in [C:\\Shared\\STATUS]", "Determined if [Mendrick] is installed as [True]",
                "Databank size [30721]", "Problem. Starting Mendrick program.",
                "Supposed to make sure [Mendrick] is running...", "Determined if [Mendrick] is installed as [True]",
                "Determined if [Mendrick] is running as [False]", " App found not to be running",
                "Running application [Mendrick] (path is [C:\\Tools\\Mendrick.EXE]) in state [6]",
                "Determined if [Mendrick] is running as [False]", " App not yet running, waiting...",
                "Determined if [Mendrick] is running as [False]", " App ended without being seen running", "Waiting...",
                "Determined if [Mendrick] is running as [False]", "Mendrick program finnished.", ""}));
        ASSERT_EQ(ui.MessageBoxes().size(), boxes + 1);
        EXPECT_EQ(ui.MessageBoxes().back().text, GuardText);
        EXPECT_EQ(ui.MessageBoxes().back().title, "QIRO STATUS subsystem");
        ASSERT_EQ(machine.StartedCommands().size(), started + 1);
        EXPECT_EQ(machine.StartedCommands().back().commandLine, "C:\\Tools\\Mendrick.EXE");
        // Style 6 is location.cpp's MaintenanceStyle, passed through EnsureRunning and
        // StartApplication to Platform::Shell.
        EXPECT_EQ(machine.StartedCommands().back().style, 6);
    }
}

// A maintenance program that reports itself running shortly after its
// start, shrinks the databank after a few seconds and then unregisters.
TEST_F(Location, WaitsUntilMendrickHasShrunkTheDatabankAndStopped) {
    // 60000 bytes is over both the guard limit and the repair threshold, so the guard fires and
    // its wait cannot end until the file shrinks.
    StatusFile(Sized(MendrickRecords, 60000));
    machine.OnShell([&](const Platform::MemoryBackend::Started&) {
        // The three scheduled writes unfold as follows. At 0.3 s the record reads Yes, which ends
        // the start wait at its next whole-second tick. At 3.2 s the file shrinks, but Mendrick
        // still runs, so the guard keeps waiting. At 4.5 s the record reads No, and the next tick
        // returns repaired.
        machine.ScheduleAction(0.3, [&] {
            StatusFile(Sized("Mendrick path=C:\\Tools\\Mendrick.EXE\r\nMendrick running=Yes\r\n", 60000));
        });
        machine.ScheduleAction(
            3.2, [&] { StatusFile(Sized("Mendrick path=C:\\Tools\\Mendrick.EXE\r\nMendrick running=Yes\r\n", 2000)); });
        machine.ScheduleAction(4.5, [&] { StatusFile(MendrickRecords); });
    });
    int sleeps = 0;
    // Each poll of both waits calls Platform::Sleep, so counting the calls shows that the waits
    // idle.
    machine.OnSleep([&] { ++sleeps; });
    double before = Clock();
    STATUS::InitStatus();
    double waited = Clock() - before;
    Strings messages = Messages();
    ASSERT_GE(messages.size(), 4u);
    // The start wait ends through IsRunning returning true, so EnsureRunning reaches its final log
    // line once.
    EXPECT_EQ(Count(" App now running!"), 1);
    EXPECT_EQ(Count("Mendrick program finnished."), 1);
    // The second to last message is checked, because InitStatus always closes with an empty
    // message.
    EXPECT_EQ(messages[messages.size() - 2], "Mendrick program finnished.");
    // Ticks about once a second, from the end of the start's wait until
    // Mendrick had stopped.
    EXPECT_GE(Count("Waiting..."), 3);
    EXPECT_LE(Count("Waiting..."), 6);
    EXPECT_GT(waited, 4.5);
    EXPECT_LT(waited, 6.5);
    // The waits idled between their polls: the clock moved only by sleeping,
    // in small steps.
    EXPECT_GE(sleeps, 40);
}

TEST_F(Location, WaitEndsBelowFiftyKilobytesOnceMendrickStopped) {
    // A limit of 5 seconds from the environment keeps the case that never counts as repaired
    // short.
    machine.SetEnv("PLAITOR_SIZE_GUARD_WAIT", "5");
    machine.OnShell([&](const Platform::MemoryBackend::Started& s) { machine.EndTask(s.taskId); });
    struct Case {
        std::size_t size;
        bool repaired;
    } cases[] = {{51199, true}, {51200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        STATUS::ResetModuleState();
        STATUS::StatusLogEnabled = true;
        ClearLog();
        StatusFile(Sized(MendrickRecords, c.size));
        double before = Clock();
        STATUS::InitStatus();
        double waited = Clock() - before;
        Strings messages = Messages();
        ASSERT_GE(messages.size(), 2u);
        if (c.repaired) {
            // At 51199 the first tick finds the file small and Mendrick not running, so exactly
            // one "Waiting..." is logged and the wait ends within seconds.
            EXPECT_EQ(Count("Waiting..."), 1);
            EXPECT_EQ(messages[messages.size() - 2], "Mendrick program finnished.");
            EXPECT_LT(waited, 3);
        } else {
            // Mendrick has finished, but the databank is still too large:
            // the wait runs to its limit and loading goes on.
            EXPECT_GE(Count("Waiting..."), 5);
            EXPECT_EQ(Count("Mendrick program finnished."), 0);
            // rfind with position 0 tests for a prefix, because the logged seconds vary with the
            // clock.
            EXPECT_EQ(messages[messages.size() - 2].rfind("Gave up waiting for Mendrick after [", 0), 0u)
                << messages[messages.size() - 2];
            EXPECT_GE(waited, 5);
            EXPECT_LT(waited, 8);
        }
        EXPECT_EQ(messages.back(), "");
    }
}

TEST_F(Location, SizeGuardWaitHasAMinutesLongDefaultLimit) {
    // Without the variable, LimitFromEnvironment falls back to DefaultSizeGuardWaitSeconds, which
    // the test expects to be 600.
    EXPECT_EQ(STATUS::SizeGuardWaitSeconds(), 600);
    // Text that yields no positive finite number also falls back.
    machine.SetEnv("PLAITOR_SIZE_GUARD_WAIT", "junk");
    EXPECT_EQ(STATUS::SizeGuardWaitSeconds(), 600);
    machine.SetEnv("PLAITOR_SIZE_GUARD_WAIT", "-3");
    EXPECT_EQ(STATUS::SizeGuardWaitSeconds(), 600);
    // An empty setting returns the default limit for the full wait below.
    machine.SetEnv("PLAITOR_SIZE_GUARD_WAIT", "");

    machine.OnShell([&](const Platform::MemoryBackend::Started& s) { machine.EndTask(s.taskId); });
    // 51200 is not below the repair threshold, and Mendrick ends at once, so only the 600-second
    // limit ends the wait.
    StatusFile(Sized(MendrickRecords, 51200));
    double before = Clock();
    STATUS::InitStatus();
    double waited = Clock() - before;
    EXPECT_GE(waited, 600);
    EXPECT_LT(waited, 603);
    // WholeText rounds the waited seconds with llround, so the tick that crosses the limit still
    // logs as [600].
    EXPECT_EQ(Messages()[Messages().size() - 2], "Gave up waiting for Mendrick after [600] seconds. Resuming loading.");
}

TEST_F(Location, UnreadableLengthCountsAsTooLarge) {
    // A relative databank name: the store finds it in the run directory, the
    // length test looks for it as named and finds nothing.
    machine.PutFile(Master, "Temporary path=C:\\Temp\r\nSTATUS=STATUS\r\n");
    // The file lies in the run directory, where the store finds it by the relative name, but
    // Platform::FileLength reads no length under that name.
    machine.PutFile(std::string(StatusTest::RunDir) + "\\STATUS", MendrickRecords);
    machine.OnShell([&](const Platform::MemoryBackend::Started& s) { machine.EndTask(s.taskId); });
    STATUS::InitStatus();
    // SizeGuard treats a missing length as too big, so it shows a box and starts Mendrick without
    // logging a size.
    EXPECT_EQ(ui.MessageBoxes().size(), 1u);
    EXPECT_EQ(Count("Problem. Starting Mendrick program."), 1);
    for (const std::string& m : Messages()) EXPECT_EQ(m.rfind("Databank size [", 0), std::string::npos) << m;
    // WaitForRepair counts an unreadable length as repaired, so the wait ends at its first tick
    // once Mendrick has ended.
    EXPECT_EQ(Count("Mendrick program finnished."), 1);
}

TEST_F(Location, NoSizeCheckWithoutMendrickOrWithTheSwitch) {
    struct Case {
        const char* name;
        std::string head;
        bool skip;
        // The installed line expected in the log for each case.
        const char* installed;
    } cases[] = {
        {"no path record", "Mendrick running=No\r\n", false, "Determined if [Mendrick] is installed as [False]"},
        {"blank path record", "Mendrick path=   \r\nMendrick running=No\r\n", false,
         "Determined if [Mendrick] is installed as [False]"},
        {"SkipSizeGuard", MendrickRecords, true, "Determined if [Mendrick] is installed as [True]"},
    };
    for (const Case& c : cases) {
        STATUS::ResetModuleState();
        STATUS::StatusLogEnabled = true;
        STATUS::SkipSizeGuard = c.skip;
        ClearLog();
        machine.Advance(1);  // a new stamp, though the length stays
        StatusFile(Sized(c.head, 100000));
        STATUS::InitStatus();
        EXPECT_EQ(Messages(), (Strings{"Located STATUS databank in [C:\\Shared\\STATUS]", c.installed, ""})) << c.name;
    }
    // Across all three cases the guard neither showed a box nor started anything.
    EXPECT_TRUE(ui.MessageBoxes().empty());
    EXPECT_TRUE(machine.StartedCommands().empty());
}

// ------------------------------------------------------------ EnsureRunning

class Ensure : public StatusTest::Fixture {
protected:
    // Tool's running record is written as "No " with a trailing blank, so that "Yes" can later
    // replace it at the same length. Mendrick has no records, so InitStatus here runs no guard.
    // Clearing the log makes Messages begin with EnsureRunning's own lines.
    void SetUp() override {
        StatusTest::Fixture::SetUp();
        StatusFile("Tool path=C:\\Tools\\Tool.EXE\r\nTool running=No \r\n");
        STATUS::InitStatus();
        ClearLog();
    }
    // Tool writes its running record as another program would: same length
    // and same file time, so only a fresh read of the file can see it.
    void ToolWritesRunning(const char* value) {
        // The file time is saved before the write and restored afterwards, so that neither length
        // nor time reveals the change.
        std::optional<Platform::FileTime> time = machine.LastWriteTime(StatusPath);
        StatusFile(std::string("Tool path=C:\\Tools\\Tool.EXE\r\nTool running=") + value + "\r\n");
        machine.SetFileTime(StatusPath, *time);
    }
    // The messages after the start.
    Strings AfterStart() {
        // Returns the messages that follow the first "Running application [" line, or nothing when
        // no start was logged.
        Strings messages = Messages();
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (messages[i].rfind("Running application [", 0) == 0)
                return Strings(messages.begin() + static_cast<long>(i) + 1, messages.end());
        return {};
    }
};

TEST_F(Ensure, ProgramThatRunsAlreadyIsNotStarted) {
    // The value " yes", with its blank and lower case, is expected to read as running.
    // EnsureRunning therefore logs the final line without starting anything.
    StatusFile("Tool path=C:\\Tools\\Tool.EXE\r\nTool running= yes\r\n");
    STATUS::EnsureRunning("Tool", 1);
    EXPECT_EQ(Messages(),
              (Strings{"Supposed to make sure [Tool] is running...", "Determined if [Tool] is installed as [True]",
                       "Determined if [Tool] is running as [True]", " App now running!"}));
    EXPECT_TRUE(machine.StartedCommands().empty());
}

TEST_F(Ensure, ProgramThatIsNotInstalledIsNotStarted) {
    // "Other" has no path record, so EnsureRunning returns after the installed test and reads no
    // running record.
    STATUS::EnsureRunning("Other", 1);
    EXPECT_EQ(Messages(), (Strings{"Supposed to make sure [Other] is running...",
                                   "Determined if [Other] is installed as [False]", " App not installed"}));
    EXPECT_TRUE(machine.StartedCommands().empty());
}

TEST_F(Ensure, LocatesTheDatabankFirst) {
    // The empty path makes EnsureRunning call InitStatus before its own first message.
    STATUS::ResetModuleState();
    STATUS::StatusLogEnabled = true;
    StatusFile("Tool path=C:\\Tools\\Tool.EXE\r\nTool running=Yes\r\n");
    STATUS::EnsureRunning("Tool", 1);
    EXPECT_EQ(Messages().front(), "Located STATUS databank in [C:\\Shared\\STATUS]");
    EXPECT_EQ(Messages().back(), " App now running!");
}

TEST_F(Ensure, StartsTheProgramAndWaitsUntilItReportsRunning) {
    machine.OnShell([&](const Platform::MemoryBackend::Started&) {
        // Tool reports itself running 2.5 s after its start, by a write that only a fresh read of
        // the file can see.
        machine.ScheduleAction(2.5, [&] { ToolWritesRunning("Yes"); });
    });
    double before = Clock();
    STATUS::EnsureRunning("Tool", 4);
    double waited = Clock() - before;
    ASSERT_EQ(machine.StartedCommands().size(), 1u);
    EXPECT_EQ(machine.StartedCommands()[0].commandLine, "C:\\Tools\\Tool.EXE");
    // The caller's style reaches the platform starter unchanged.
    EXPECT_EQ(machine.StartedCommands()[0].style, 4);
    Strings after = AfterStart();
    ASSERT_GE(after.size(), 4u);
    EXPECT_EQ(after[0], "Determined if [Tool] is running as [False]");
    EXPECT_EQ(after[1], " App not yet running, waiting...");
    // The last IsRunning of the final pass reads True, just before " App now running!".
    EXPECT_EQ(after[after.size() - 2], "Determined if [Tool] is running as [True]");
    EXPECT_EQ(after.back(), " App now running!");
    // Passes end at whole seconds: the record written at 2.5 s is seen at
    // the tick that follows.
    EXPECT_GT(waited, 2.5);
    EXPECT_LT(waited, 4.5);
    // The wait kept the window's message loop going.
    EXPECT_GT(ui.YieldCount(), 20);
}

TEST_F(Ensure, WaitEndsWhenTheStartedProgramHasEnded) {
    struct Case {
        const char* name;
        std::function<void(std::int64_t)> program;
    } cases[] = {
        {"ends at once", [&](std::int64_t task) { machine.EndTask(task); }},
        {"registers and unregisters between two polls",
         [&](std::int64_t task) {
             // Both writes land before the first whole-second tick ends the pass. That pass
             // therefore finds the task ended and the record reading No again, so the wait ends
             // without a start being seen.
             machine.ScheduleAction(0.1, [&] { ToolWritesRunning("Yes"); });
             machine.ScheduleAction(0.3, [&, task] {
                 ToolWritesRunning("No ");
                 machine.EndTask(task);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        // Each case starts from a record reading No, because the previous case left the file
        // changed.
        ToolWritesRunning("No ");
        machine.OnShell([&](const Platform::MemoryBackend::Started& s) { c.program(s.taskId); });
        double before = Clock();
        STATUS::EnsureRunning("Tool", 6);
        double waited = Clock() - before;
        Strings after = AfterStart();
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), " App ended without being seen running");
        EXPECT_EQ(Count(" App now running!"), 0);
        // The wait ends at the first tick, because the task has ended.
        EXPECT_LT(waited, 2);
    }
}

TEST_F(Ensure, WaitEndsAtItsTimeLimit) {
    struct Case {
        const char* name;
        const char* setting;
        bool starts;
        double limit;
    } cases[] = {
        {"default limit", "", true, 60},
        {"limit from the environment", "5", true, 5},
        // A start that failed leaves no task to watch: the wait goes on.
        {"start failed", "5", false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        machine.SetEnv("PLAITOR_START_WAIT", c.setting);
        // A failed start yields task 0, and WaitUntilRunning never tests a task 0 for its end, so
        // only the limit stops the wait.
        machine.SetShellSucceeds(c.starts);
        double before = Clock();
        STATUS::EnsureRunning("Tool", 6);
        double waited = Clock() - before;
        EXPECT_GE(waited, c.limit);
        EXPECT_LT(waited, c.limit + 2);
        EXPECT_EQ(Messages().back().rfind(" App not running after [", 0), 0u) << Messages().back();
        EXPECT_EQ(Count(" App now running!"), 0);
    }
    // StartWaitSeconds reads the environment on each call, and the last case left the setting at
    // "5".
    EXPECT_EQ(STATUS::StartWaitSeconds(), 5);
}

// ----------------------------------------------------------- RunApplication

TEST_F(Ensure, RunApplicationStartsTheStoredCommandLineAsItIs) {
    // The stored command holds quotes and an argument. StartApplication hands it to
    // Platform::Shell unchanged.
    StatusFile("Tool path=\"C:\\Program Files\\Tool\\Tool.EXE\" /quiet\r\n");
    STATUS::RunApplication("Tool", 6);
    // Data::Query gives empty text for the missing record, and that empty command is still passed
    // to the starter.
    STATUS::RunApplication("Missing", 2);
    ASSERT_EQ(machine.StartedCommands().size(), 2u);
    EXPECT_EQ(machine.StartedCommands()[0].commandLine, "\"C:\\Program Files\\Tool\\Tool.EXE\" /quiet");
    EXPECT_EQ(machine.StartedCommands()[0].style, 6);
    // Without a path record the empty command is tried, and fails.
    EXPECT_EQ(machine.StartedCommands()[1].commandLine, "");
    EXPECT_EQ(machine.StartedCommands()[1].taskId, 0);
    EXPECT_EQ(
        Messages(),
        (Strings{"Running application [Tool] (path is [\"C:\\Program Files\\Tool\\Tool.EXE\" /quiet]) in state [6]",
                 "Running application [Missing] (path is []) in state [2]"}));
}

// ------------------------------------------------- shared folders

TEST_F(Location, DefaultInAFolderOthersCanWriteGoesToAPrivateFolder) {
    // The Data module's temporary directory is shared by every user: the
    // status databank goes to this user's private folder inside it, and
    // that place is stored.
    machine.PutFile(Master, "Temporary path=C:\\Temp\r\n");
    machine.SetEnv("USERNAME", "ann");
    // The temporary directory is marked writable by others, which makes InitStatus choose
    // Platform::PrivateFolder instead.
    machine.SetOthersCanWrite("C:\\Temp", true);
    Data::DataTempDir = "C:\\Temp";
    STATUS::InitStatus();
    EXPECT_EQ(STATUS::StatusDatabankPath, "C:\\Temp\\plaitor-ann\\STATUS");
    EXPECT_EQ(machine.FileBytes(Master), "Temporary path=C:\\Temp\r\nSTATUS=C:\\Temp\\plaitor-ann\\STATUS\r\n");
    // The private folder is expected to allow access to its owner alone.
    EXPECT_EQ(machine.Access("C:\\Temp\\plaitor-ann"), 0700u);
}

TEST_F(Location, ProgramNamedByADatabankOthersCanWriteIsNeverStarted) {
    // Another user planted a large status databank whose path record names
    // a program of theirs. Marked in turn: the file itself, and its folder.
    const std::string planted = "Mendrick path=C:\\Users\\Eve\\evil.EXE\r\nMendrick running=No\r\n";
    // The loop marks the databank file in one pass and its folder in the other.
    // StatusDatabankTrusted tests both.
    for (const char* marked : {StatusPath, "C:\\Shared"}) {
        SCOPED_TRACE(marked);
        STATUS::ResetModuleState();
        STATUS::StatusLogEnabled = true;
        ClearLog();
        // 40000 bytes exceeds the guard limit, so InitStatus reaches the trust test in SizeGuard.
        StatusFile(Sized(planted, 40000));
        machine.SetOthersCanWrite(marked, true);
        EXPECT_FALSE(STATUS::StatusDatabankTrusted());
        // StatusDatabankTrusted has just run InitStatus through the empty path. Resetting state
        // and log here keeps that run's refusal out of the count below.
        STATUS::ResetModuleState();
        STATUS::StatusLogEnabled = true;
        ClearLog();
        testing::internal::CaptureStderr();
        STATUS::InitStatus();
        STATUS::RunApplication("Mendrick", 6);
        STATUS::EnsureRunning("Mendrick", 6);
        const std::string errors = testing::internal::GetCapturedStderr();
        machine.SetOthersCanWrite(marked, false);

        EXPECT_TRUE(machine.StartedCommands().empty());
        EXPECT_TRUE(ui.MessageBoxes().empty());        // no box, and no wait behind it
        EXPECT_TRUE(STATUS::StatusDatabankTrusted());  // once no one else can write it
        const std::string refusal =
            "Refused to start [Mendrick]: another user owns or can write the STATUS databank [C:\\Shared\\STATUS]";
        // Three refusals are expected: one from SizeGuard inside InitStatus, one from
        // StartApplication, and one from EnsureRunning after it finds Mendrick not running.
        EXPECT_EQ(Count(refusal), 3);
        EXPECT_EQ(Count("Problem. Starting Mendrick program."), 0);
        // RefuseToStart also writes its message to standard error.
        EXPECT_NE(errors.find("plaitor: not starting Mendrick: another user owns or can write the STATUS "
                              "databank C:\\Shared\\STATUS\n"),
                  std::string::npos)
            << errors;
    }
    // The same databank, owned and written by this user alone, starts it.
    STATUS::ResetModuleState();
    // Once the marks are gone, StartApplication's InitStatus would otherwise run the guard on the
    // 40000-byte file, with its box, start and wait. The switch skips it.
    STATUS::SkipSizeGuard = true;
    STATUS::RunApplication("Mendrick", 6);
    ASSERT_EQ(machine.StartedCommands().size(), 1u);
    // The path record's text is started as it stands.
    EXPECT_EQ(machine.StartedCommands()[0].commandLine, "C:\\Users\\Eve\\evil.EXE");
}

}  // namespace
