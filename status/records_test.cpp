// The application records and their log lines.
#include <string>
#include <vector>

#include "status_fixture.h"

namespace {

using StatusTest::StatusPath;
using Strings = std::vector<std::string>;

class Records : public StatusTest::Fixture {
protected:
    void SetUp() override {
        StatusTest::Fixture::SetUp();
        STATUS::InitStatus();
        // Emptying the log after InitStatus means each test's Messages begin with its own calls;
        // the re-registration test resets module state to see the locating line again.
        ClearLog();
    }
    // Replaces the databank a second later, so that its stamp changes even
    // when its length does not.
    void Replace(const std::string& bytes) {
        machine.Advance(1);
        StatusFile(bytes);
    }
};

// The date is written month first (3, 12 gives "03-12-2004"), and the records are written in this
// order, each ending in CR LF.
TEST_F(Records, RegistrationWritesTheFourRecordsAndReadsBack) {
    machine.SetNow({2004, 3, 12, 9, 5, 7, 0});
    STATUS::RegisterApplication("Plaitor");
    EXPECT_EQ(StatusBytes(),
              "Plaitor running=Yes\r\n"
              "Plaitor last login date=03-12-2004\r\n"
              "Plaitor last login time=09:05:07\r\n"
              "Plaitor path=C:\\Apps\\Plaitor\\Plaitor.EXE\r\n");
    EXPECT_EQ(Messages(), (Strings{"Registered application [Plaitor] at [C:\\Apps\\Plaitor\\Plaitor.EXE]"}));
}

// The path is built from the executable's folder and its file name plus ".EXE", not from the
// application name: "Mendrick" stores "mendrick.EXE".
TEST_F(Records, PathRecordNamesTheExecutablesOwnFolder) {
    // Where the run directory is not the executable's folder (a setting, or
    // a per-user folder), the record still names the program to start.
    machine.SetExe("Z:\\usr\\local\\bin", "mendrick");
    STATUS::RegisterApplication("Mendrick");
    EXPECT_EQ(Stored("Mendrick path"), "Z:\\usr\\local\\bin\\mendrick.EXE");
    EXPECT_EQ(Messages(), (Strings{"Registered application [Mendrick] at [Z:\\usr\\local\\bin\\mendrick.EXE]"}));
}

TEST_F(Records, ReRegistrationOverwritesAndLocatesFirst) {
    StatusFile(
        "Plaitor running=No\r\nPlaitor last login date=01-01-2001\r\n"
        "Plaitor last login time=01:01:01\r\nPlaitor path=D:\\Old\\Plaitor.EXE\r\n");
    // After the reset the databank must be located again, so "Located" comes before "Registered";
    // the log switch is set again so those lines are written.
    STATUS::ResetModuleState();
    STATUS::StatusLogEnabled = true;
    STATUS::RegisterApplication("Plaitor");
    EXPECT_EQ(Stored("Plaitor running"), "Yes");
    // With no SetNow, the date and time are the memory machine's own clock. Each old value is
    // replaced, not added to.
    EXPECT_EQ(Stored("Plaitor last login date"), "03-12-2004");
    EXPECT_EQ(Stored("Plaitor last login time"), "15:03:08");
    EXPECT_EQ(Stored("Plaitor path"), "C:\\Apps\\Plaitor\\Plaitor.EXE");
    EXPECT_EQ(Messages().front(), "Located STATUS databank in [C:\\Shared\\STATUS]");
    EXPECT_EQ(Messages().back(), "Registered application [Plaitor] at [C:\\Apps\\Plaitor\\Plaitor.EXE]");
}

// Trace: attempt 1 fails and the first pause follows; attempt 2 fails and the second pause frees
// the file; attempt 3 reads back "Yes". Every attempt logs "Registered" before its read-back.
TEST_F(Records, RegistrationRetriesWhenTheWriteDoesNotArrive) {
    // The databank is held by another program: nothing can be written or
    // read. Without caches the read-back reads the file.
    Data::NoCache = true;
    StatusFile("Plaitor running=No\r\n");
    machine.SetHeld(StatusPath, true);
    int pauses = 0;
    machine.OnSleep([&] {
        // Released during the second pause.
        if (++pauses == 2) machine.SetHeld(StatusPath, false);
    });
    STATUS::RegisterApplication("Plaitor");
    const std::string registered = "Registered application [Plaitor] at [C:\\Apps\\Plaitor\\Plaitor.EXE]";
    const std::string retrying = "Registration was unsuccesfull []. Retrying...";
    EXPECT_EQ(Messages(), (Strings{registered, retrying, registered, retrying, registered}));
    EXPECT_EQ(Stored("Plaitor running"), "Yes");
}

// The file is never freed. Each attempt logs two lines, and only the last one gives up. There is a
// pause only between attempts, e.g. 4 pauses for 5 attempts, measured on the memory clock.
TEST_F(Records, RegistrationGivesUpAfterItsAttempts) {
    Data::NoCache = true;
    StatusFile("Plaitor running=No\r\n");
    machine.SetHeld(StatusPath, true);
    double before = Clock();
    STATUS::RegisterApplication("Plaitor");
    double paused = Clock() - before;
    Strings messages = Messages();
    ASSERT_EQ(messages.size(), 2u * STATUS::RegisterAttempts);
    for (int attempt = 0; attempt + 1 < STATUS::RegisterAttempts; ++attempt)
        EXPECT_EQ(messages[2 * attempt + 1], "Registration was unsuccesfull []. Retrying...");
    EXPECT_EQ(messages.back(), "Registration was unsuccesfull []. Giving up after [5] attempts.");
    EXPECT_NEAR(paused, (STATUS::RegisterAttempts - 1) * STATUS::RegisterRetryPauseMilliseconds / 1000.0, 0.01);
}

// Only the running record is written; no date, time or path records are created for an unknown
// application.
TEST_F(Records, UnregistrationWritesNoEvenForAStranger) {
    STATUS::UnregisterApplication("Stranger");
    EXPECT_EQ(StatusBytes(), "Stranger running=No\r\n");
    EXPECT_EQ(Messages(), (Strings{"Unregistered application [Stranger]"}));
}

// The stored value is trimmed and compared with "Yes" without regard to case; other words that
// mean yes, an empty value and a missing record all give false.
TEST_F(Records, IsRunningOnlyForYesInAnyCase) {
    struct Case {
        const char* value;  // nullptr: no record
        bool running;
    } cases[] = {{"Yes", true}, {"YES", true},   {"yes", true}, {"  yEs  ", true}, {"Y", false},
                 {"1", false},  {"True", false}, {"No", false}, {"", false},       {nullptr, false}};
    for (const Case& c : cases) {
        // With nullptr the databank holds no Tool record at all, only an unrelated key.
        Replace(c.value ? std::string("Tool running=") + c.value + "\r\n" : std::string("Other=1\r\n"));
        ClearLog();
        EXPECT_EQ(STATUS::IsRunning("Tool"), c.running) << (c.value ? c.value : "(none)");
        EXPECT_EQ(Messages(), (Strings{std::string("Determined if [Tool] is running as [") +
                                       (c.running ? "True" : "False") + "]"}));
    }
}

// The only test is that the trimmed path is not empty, so "nonsense" counts as installed and
// blanks do not.
TEST_F(Records, IsInstalledForAnyNonEmptyPath) {
    struct Case {
        const char* value;
        bool installed;
    } cases[] = {{"C:\\Tools\\Tool.EXE", true}, {"nonsense", true}, {"   ", false}, {nullptr, false}};
    for (const Case& c : cases) {
        Replace(c.value ? std::string("Tool path=") + c.value + "\r\n" : std::string("Other=1\r\n"));
        ClearLog();
        EXPECT_EQ(STATUS::IsInstalled("Tool"), c.installed) << (c.value ? c.value : "(none)");
        EXPECT_EQ(Messages(), (Strings{std::string("Determined if [Tool] is installed as [") +
                                       (c.installed ? "True" : "False") + "]"}));
    }
}

// The fact key is matched without regard to case ("colour" finds "Tool Colour"). An unknown
// application gives "" and is still logged.
TEST_F(Records, ReadersReturnTheRecordsUnchangedAndLogThem) {
    StatusFile(
        "Tool last login time=09:05:07\r\nTool last login date=03-12-2004\r\n"
        "Tool path=C:\\Tools\\Tool.EXE\r\nTool Colour=dark red\r\n");
    EXPECT_EQ(STATUS::GetRunTime("Tool"), "09:05:07");
    EXPECT_EQ(STATUS::GetRunDate("Tool"), "03-12-2004");
    EXPECT_EQ(STATUS::GetRunPath("Tool"), "C:\\Tools\\Tool.EXE");
    EXPECT_EQ(STATUS::GetAdditionalInfo("Tool", "colour"), "dark red");
    EXPECT_EQ(STATUS::GetRunPath("Nobody"), "");
    EXPECT_EQ(Messages(), (Strings{"Application [Tool]'s run time determined to be [09:05:07]",
                                   "Application [Tool]'s run date determined to be [03-12-2004]",
                                   "Application [Tool]'s run path determined to be [C:\\Tools\\Tool.EXE]",
                                   "Retrieved additional information (colour) for [Tool]: [dark red]",
                                   "Application [Nobody]'s run path determined to be []"}));
}

TEST_F(Records, FactsShareTheKeysOfTheStandardRecords) {
    STATUS::RegisterApplication("Tool");
    ClearLog();
    STATUS::SetAdditionalInfo("Tool", "Author", "Someone");
    STATUS::SetAdditionalInfo("Tool", "running", "No");
    // The stored value is "No " padded, and it is trimmed before the comparison, so IsRunning
    // gives false.
    EXPECT_FALSE(STATUS::IsRunning("Tool"));
    EXPECT_EQ(Stored("Tool Author"), "Someone");
    EXPECT_EQ(Messages(), (Strings{"Registered additional information (Author) for [Tool]: [Someone]",
                                   // "No" was written in place of "Yes" and filled up to its room.
                                   "Registered additional information (running) for [Tool]: [No ]",
                                   "Determined if [Tool] is running as [False]"}));
}

// Five calls and four log lines: the cached answer is returned without reading the file or
// logging.
TEST_F(Records, LocalIdIsReadEveryTimeUnlessCached) {
    Replace("Other=1\r\n");
    EXPECT_EQ(STATUS::GetLocalID(), "");
    STATUS::CacheLocalID = true;
    // While the record is empty, the cache does not answer.
    EXPECT_EQ(STATUS::GetLocalID(), "");
    Replace("Local ID=Station 7\r\n");
    EXPECT_EQ(STATUS::GetLocalID(), "Station 7");
    Replace("Local ID=Station 8\r\n");
    EXPECT_EQ(STATUS::GetLocalID(), "Station 7");  // from LastLocalID, nothing logged
    STATUS::CacheLocalID = false;
    // With the cache off, the file is read again and gives the newer value.
    EXPECT_EQ(STATUS::GetLocalID(), "Station 8");
    EXPECT_EQ(Messages(), (Strings{"Retrieved local ID as []", "Retrieved local ID as []",
                                   "Retrieved local ID as [Station 7]", "Retrieved local ID as [Station 8]"}));
}

// Missing, empty, non-numeric and zero values fall back to 1000, which is written back. Otherwise
// the leading number is truncated toward zero ("1500.5" gives 1500, "0.25" gives 0). The number is
// logged as read, with a space before non-negative values.
TEST_F(Records, PulseReadsTheLeadingNumber) {
    struct Case {
        const char* stored;  // nullptr: no record
        std::int32_t pulse;
        const char* logged;
        const char* storedAfter;
    } cases[] = {
        {nullptr, 1000, " 1000", "1000"},
        {"", 1000, " 1000", "1000"},
        {"fast", 1000, " 1000", "1000"},
        {"0", 1000, " 1000", "1000"},
        {"-5", -5, "-5", "-5"},
        {"1500.5", 1500, " 1500.5", "1500.5"},
        {"2500.5 beats", 2500, " 2500.5", "2500.5 beats"},
        {"  250", 250, " 250", "250"},
        {"0.25", 0, " 0.25", "0.25"},
        {"1e12", 0, " 1000000000000", "1e12"},  // outside 32 bits: not converted
    };
    for (const Case& c : cases) {
        std::string content = c.stored ? std::string("Pulse=") + c.stored + "\r\n" : std::string("Other=1\r\n");
        Replace(content);
        ClearLog();
        EXPECT_EQ(STATUS::GetPulse(), c.pulse) << (c.stored ? c.stored : "(none)");
        // The last log line holds the number that was read, not the integer returned.
        EXPECT_EQ(Messages().back(), std::string("Retrieved QIRO Pulse as [") + c.logged + "]");
        EXPECT_EQ(Stored("Pulse"), c.storedAfter);
        // A valid pulse is not written again.
        if (c.pulse != 1000) {
            EXPECT_EQ(StatusBytes(), content);
        }
    }
}

}  // namespace
