// The maintenance program on the memory machine: what its compaction keeps
// and drops, and its registration.
#include <string>
#include <vector>

#include "mendrick.h"
#include "status/survey.h"
#include "status_fixture.h"

namespace {

using StatusTest::StatusPath;
using Strings = std::vector<std::string>;

// Runs Mendrick on the fixture's memory machine with its executable at C:\Tools\mendrick and two
// installed programs, so path records can be tested for existence.
class MendrickRun : public StatusTest::Fixture {
protected:
    void SetUp() override {
        StatusTest::Fixture::SetUp();
        // Mendrick's own process: no status log of its own.
        STATUS::StatusLogEnabled = false;
        machine.SetExe("C:\\Tools", "mendrick");
        // Only the bare file exists, so a path record of C:\Tools\mendrick.EXE is found only
        // through its form without ".EXE"; the same holds for rider.
        machine.PutFile("C:\\Tools\\mendrick", "program");
        machine.PutFile("C:\\Apps\\Plaitor\\Plaitor.EXE", "program");
        machine.PutFile("C:\\Apps\\Ghost Rider\\rider", "program");
    }
    Strings KeysInFile() {
        Strings keys;
        for (const std::string& line : StatusTest::SplitLines(StatusBytes())) {
            std::size_t equals = line.find('=');
            // Lines without an equals sign are marked "(text) ", so the expected lists show that
            // such lines survive compaction.
            keys.push_back(equals == std::string::npos ? "(text) " + line : line.substr(0, equals));
        }
        return keys;
    }
    // The log is read from C:\Apps\Plaitor, not from C:\Tools, where the executable lies.
    std::string MendrickLog() { return machine.FileBytes("C:\\Apps\\Plaitor\\Mendrick.log").value_or(""); }
};

TEST_F(MendrickRun, ProgramExistsForAnyFormOfThePathRecord) {
    machine.PutFile("C:\\Program Files\\Tool\\Tool.EXE", "program");
    // Makes the existence test for this path unknowable, which counts as found.
    machine.SetUnknown("Q:\\Unknowable\\Tool.EXE", true);
    struct Case {
        const char* record;
        bool exists;
    } cases[] = {
        {"C:\\Apps\\Plaitor\\Plaitor.EXE", true},
        {"C:\\Tools\\mendrick.EXE", true},  // only the bare file is there
        {"C:\\Tools\\mendrick.exe --register", true},
        {"\"C:\\Program Files\\Tool\\Tool.EXE\" /quiet", true},
        {"C:\\Program Files\\Tool\\Tool.EXE", true},  // unquoted, with its blank
        {"  C:\\Apps\\Plaitor\\Plaitor.EXE  ", true},
        {"Q:\\Unknowable\\Tool.EXE", true},  // cannot be tested: counts as there
        {"C:\\Gone\\Gone.EXE", false},
        {"C:\\Tools", false},  // a folder is no program
        {"   ", false},
        {"", false},
    };
    // Streaming the record names the failing case in the report.
    for (const Case& c : cases) EXPECT_EQ(Mendrick::ProgramExists(c.record), c.exists) << c.record;
}

TEST_F(MendrickRun, CompactionDropsWhatNoReaderNeedsAndKeepsTheRest) {
    // Ghost is the one dropped application: it is not running and its program is gone, so its
    // running, path, last login date and Author keys go, four in all, though Author has two lines.
    // Ghost Rider stays because its rider.EXE is found as rider, Keeper stays because it runs, and
    // Drifter, with no running record, stays too.
    StatusFile(
        "Local ID=Station 7\r\n"
        "\r\n"
        "Plaitor running=No\r\n"
        "Plaitor path=C:\\Apps\\Plaitor\\Plaitor.EXE\r\n"
        "Plaitor ID=first\r\n"
        "Plaitor ID=second\r\n"
        "   \r\n"
        "Ghost running=No\r\n"
        "Ghost path=C:\\Gone\\Ghost.EXE\r\n"
        "Ghost last login date=01-01-2001\r\n"
        "Ghost Author=Nobody\r\n"
        "Ghost Author=Nobody again\r\n"
        "Ghost Rider running=No\r\n"
        "Ghost Rider path=C:\\Apps\\Ghost Rider\\rider.EXE\r\n"
        "Ghost Rider Colour=red\r\n"
        "Keeper running=Yes\r\n"
        "Keeper path=C:\\Gone\\Keeper.EXE\r\n"
        "Keeper Note=still here\r\n"
        "Drifter path=C:\\Gone\\Drifter.EXE\r\n"
        "Empty=\r\n"
        "=orphan\r\n"
        "a comment without a key\r\n"
        "Pulse=1000\r\n");
    // Fixes the clock that gives the compaction fact its value.
    machine.SetNow({2004, 3, 12, 9, 5, 7, 0});
    EXPECT_EQ(Mendrick::Run({}), 0);

    // Blank lines, "Empty=" and "=orphan" are gone. Mendrick's records follow the old ones, then
    // come the written-back Plaitor ID and the compaction fact, written last.
    EXPECT_EQ(KeysInFile(),
              (Strings{"Local ID", "Plaitor running", "Plaitor path", "Ghost Rider running", "Ghost Rider path",
                       "Ghost Rider Colour", "Keeper running", "Keeper path", "Keeper Note", "Drifter path",
                       "(text) a comment without a key", "Pulse", "Mendrick running", "Mendrick last login date",
                       "Mendrick last login time", "Mendrick path", "Plaitor ID", "Mendrick last compaction"}));
    EXPECT_EQ(Stored("Plaitor ID"), "first");
    // Run unregisters at its end.
    EXPECT_EQ(Stored("Mendrick running"), "No");
    EXPECT_EQ(Stored("Mendrick path"), "C:\\Tools\\mendrick.EXE");
    EXPECT_EQ(Stored("Mendrick last compaction"), "03-12-2004 09:05:07");
    std::string log = MendrickLog();
    EXPECT_NE(log.find("| Compacting STATUS databank [C:\\Shared\\STATUS]\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("| Removed 4 records of applications no longer installed: [Ghost]\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("| Kept the first key line only: [Plaitor ID]\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("| Done\r\n"), std::string::npos) << log;
}

TEST_F(MendrickRun, CompactionShrinksAnOversizedDatabankBelowTheGuard) {
    std::string bytes =
        "Mendrick path=C:\\Tools\\mendrick.EXE\r\nMendrick running=No\r\n"
        "Ghost running=No\r\nGhost path=C:\\Gone\\Ghost.EXE\r\n";
    // Each note with its blank line takes over 500 bytes, so more than a hundred of them pass
    // 60000 bytes, all owned by the dropped Ghost.
    for (int i = 0; bytes.size() < 60000; ++i)
        bytes += "Ghost note " + std::to_string(i) + "=" + std::string(500, 'g') + "\r\n\r\n";
    StatusFile(bytes);
    // The same order as Run: guard off, register, compact, unregister.
    STATUS::SkipSizeGuard = true;
    STATUS::RegisterApplication(STATUS::MaintenanceApp);
    Mendrick::Compaction done = Mendrick::CompactStatusDatabank();
    STATUS::UnregisterApplication(STATUS::MaintenanceApp);
    EXPECT_TRUE(done.found);
    EXPECT_GE(done.lengthBefore, 60000);
    EXPECT_LT(done.lengthAfter, 1000);
    EXPECT_EQ(done.droppedApps, Strings{"Ghost"});
    // lengthAfter is measured after the last rewrite, so it equals the final file size.
    EXPECT_EQ(static_cast<std::int64_t>(StatusBytes().size()), done.lengthAfter);
    EXPECT_EQ(Stored("Ghost running"), "<none>");
}

TEST_F(MendrickRun, RegisterOnlyRecordsThePathAndChangesNothingElse) {
    StatusFile("Ghost running=No\r\nGhost path=C:\\Gone\\Ghost.EXE\r\n\r\n");
    EXPECT_EQ(Mendrick::Run({"--register"}), 0);
    EXPECT_EQ(Stored("Mendrick path"), "C:\\Tools\\mendrick.EXE");
    EXPECT_EQ(Stored("Mendrick running"), "No");
    EXPECT_EQ(Stored("Ghost path"), "C:\\Gone\\Ghost.EXE");
    // The blank line survives because registration alone does not compact.
    EXPECT_NE(StatusBytes().find("\r\n\r\n"), std::string::npos);
    // Installed because the path record is not empty, though Mendrick now reads as not running.
    EXPECT_TRUE(STATUS::IsInstalled(STATUS::MaintenanceApp));
}

TEST_F(MendrickRun, NeverGuardsItsOwnStart) {
    // An oversized databank: Mendrick's own registration must not wait for
    // Mendrick.
    StatusFile(Sized("Mendrick path=C:\\Tools\\mendrick.EXE\r\nMendrick running=No\r\n", 60000));
    STATUS::ResetModuleState();
    EXPECT_EQ(Mendrick::Run({}), 0);
    // With the guard skipped, an oversized databank shows no message and starts no command, not
    // even Mendrick itself.
    EXPECT_TRUE(ui.MessageBoxes().empty());
    EXPECT_TRUE(machine.StartedCommands().empty());
}

TEST_F(MendrickRun, UnknownArgumentIsAUsageError) {
    StatusFile("Other=1\r\n");
    EXPECT_EQ(Mendrick::Run({"--bogus"}), 2);
    // The usage error returns before registration, so the databank is byte for byte unchanged.
    EXPECT_EQ(StatusBytes(), "Other=1\r\n");
}

TEST_F(MendrickRun, SurveyNamesApplicationsAndTheirFacts) {
    StatusFile(
        "Tool running=Yes\r\nTool Box running=No\r\nTool Box path=x\r\nTool Author=A\r\n"
        "Tool Box Author=B\r\nTool Author=C\r\nTool Empty=\r\nLocal ID=1\r\n");
    STATUS::StatusSurvey survey = STATUS::SurveyStatusDatabank();
    ASSERT_TRUE(survey.found);
    Strings apps = STATUS::ApplicationNames(survey);
    EXPECT_EQ(apps, (Strings{"Tool", "Tool Box"}));
    // OwnerOf ignores case and prefers the longer name; "Toolbar x" has no owner because no name
    // followed by a blank begins it.
    EXPECT_EQ(STATUS::OwnerOf("TOOL BOX author", apps), "Tool Box");
    EXPECT_EQ(STATUS::OwnerOf("Tool Author", apps), "Tool");
    EXPECT_EQ(STATUS::OwnerOf("Toolbar x", apps), "");
    // Only Author is listed for each: the running and path records are not counted as facts, and
    // the empty Tool Empty record is left out.
    EXPECT_EQ(STATUS::FactsOf("Tool", survey, apps), Strings{"Author"});
    EXPECT_EQ(STATUS::FactsOf("Tool Box", survey, apps), Strings{"Author"});
    EXPECT_EQ(STATUS::FindRecord(survey, "tool author")->value, "A");
    // Tool Author has two key lines, and its value is the first, "A", not "C".
    EXPECT_EQ(STATUS::FindRecord(survey, "tool author")->keyLines, 2);
    EXPECT_EQ(STATUS::FindRecord(survey, "Tool Empty"), nullptr);
    // The only idle line here is the empty-valued Tool Empty.
    EXPECT_EQ(survey.idleLines, 1);
}

}  // namespace
