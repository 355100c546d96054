// Tests of the memory backend: the simulated machine that every other test
// of the system runs on.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Platform {
namespace {

const std::string RunDir = "C:\\Apps\\Plaitor";

// Every file of the machine with its bytes, by name as created.
std::map<std::string, std::string> Snapshot(const MemoryBackend& machine) {
    std::map<std::string, std::string> files;
    for (const std::string& path : machine.ListFiles()) files[path] = *machine.FileBytes(path);
    return files;
}

bool WriteAll(RawFile& file, const std::string& text) { return file.Write(text.data(), static_cast<std::int64_t>(text.size())); }

std::string ReadRest(RawFile& file) {
    std::string result;
    char buffer[3];  // small, so that reading goes on from a position
    for (;;) {
        std::int64_t got = file.Read(buffer, sizeof buffer);
        if (got <= 0) break;
        result.append(buffer, static_cast<std::size_t>(got));
    }
    return result;
}

std::string OwnName(MemoryBackend& machine, const std::string& path) {
    std::string name = "(not set)";
    machine.TestFile(path, &name);
    return name;
}

// ------------------------------------------------------------------ paths

TEST(MemoryBackendPaths, PathsIgnoreCaseAndFilesKeepTheNameTheyWereCreatedWith) {
    MemoryBackend machine;
    auto file = machine.OpenRaw(RunDir + "\\Combined.Txt", OpenMode::Write);
    ASSERT_TRUE(file);
    ASSERT_TRUE(WriteAll(*file, "abc"));
    ASSERT_TRUE(file->Close());

    for (const std::string& spelling : std::vector<std::string>{RunDir + "\\Combined.Txt", "c:\\apps\\plaitor\\COMBINED.TXT", "C:\\APPS\\PLAITOR\\combined.txt"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(machine.TestFile(spelling, nullptr), Existence::Exists);
        EXPECT_EQ(OwnName(machine, spelling), "Combined.Txt");
        EXPECT_EQ(machine.FileLength(spelling), 3);
        EXPECT_EQ(machine.FileBytes(spelling), "abc");
    }

    // Writing it again under another spelling keeps the name; a rename to
    // another spelling of the same path changes it.
    auto again = machine.OpenRaw(RunDir + "\\COMBINED.TXT", OpenMode::Write);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->Close());
    EXPECT_EQ(OwnName(machine, RunDir + "\\combined.txt"), "Combined.Txt");
    EXPECT_TRUE(machine.RenameFile(RunDir + "\\combined.txt", RunDir + "\\COMBINED.txt"));
    EXPECT_EQ(OwnName(machine, RunDir + "\\combined.txt"), "COMBINED.txt");
    EXPECT_EQ(machine.ListFiles(), std::vector<std::string>{RunDir + "\\COMBINED.txt"});
    // A missing file leaves the name alone.
    EXPECT_EQ(machine.TestFile(RunDir + "\\other.txt", nullptr), Existence::Missing);
    EXPECT_EQ(OwnName(machine, RunDir + "\\other.txt"), "(not set)");
}

TEST(MemoryBackendPaths, FoldersAreNotFilesAndTrailingBackslashesNameTheFolder) {
    MemoryBackend machine;
    EXPECT_TRUE(machine.DirectoryExists(RunDir));
    EXPECT_TRUE(machine.DirectoryExists("c:\\apps\\PLAITOR\\"));
    EXPECT_TRUE(machine.DirectoryExists("C:\\Apps"));
    EXPECT_TRUE(machine.DirectoryExists("C:"));
    EXPECT_TRUE(machine.DirectoryExists("C:\\"));
    EXPECT_FALSE(machine.DirectoryExists("D:"));
    EXPECT_EQ(machine.TestFile(RunDir, nullptr), Existence::Missing);
    EXPECT_FALSE(machine.FileLength(RunDir).has_value());
    EXPECT_FALSE(machine.LastWriteTime(RunDir).has_value());
    EXPECT_FALSE(machine.DeleteFile(RunDir));
    EXPECT_FALSE(machine.OpenRaw(RunDir, OpenMode::Read));
    EXPECT_FALSE(machine.OpenRaw(RunDir, OpenMode::Write));
    EXPECT_FALSE(machine.OpenRaw("C:\\Apps\\", OpenMode::Append));
    EXPECT_TRUE(machine.DirectoryExists(RunDir));

    machine.AddDirectory("\\\\server\\share\\logs\\old");
    EXPECT_TRUE(machine.DirectoryExists("\\\\server\\share"));
    EXPECT_TRUE(machine.DirectoryExists("\\\\SERVER\\share\\logs"));
    EXPECT_FALSE(machine.DirectoryExists("\\\\server"));

    // The set-up refuses what a file system could not hold.
    machine.PutFile(RunDir + "\\Plaitor.cfg", "");
    EXPECT_THROW(machine.AddDirectory(RunDir + "\\Plaitor.cfg\\sub"), std::logic_error);
    EXPECT_THROW(machine.PutFile("C:\\Apps", "x"), std::logic_error);
    EXPECT_THROW(machine.SetFileTime(RunDir + "\\none", FileTime{}), std::logic_error);
}

// A file or folder can be made only where its folder exists.
TEST(MemoryBackendPaths, CreationNeedsTheFolder) {
    struct Case {
        const char* path;
        bool created;
    };
    const Case files[] = {
        {"C:\\Apps\\Plaitor\\new.txt", true},
        {"c:\\apps\\new.txt", true},
        {"C:\\new.txt", true},
        {"C:\\Nowhere\\new.txt", false},
        {"C:\\Apps\\Plaitor\\Sub\\new.txt", false},
        {"D:\\new.txt", false},
        {"\\\\server\\share\\new.txt", true},
        {"\\\\other\\share\\new.txt", false},
        {"\\\\server\\share\\logs\\new.txt", true},
        {"bare.txt", true},
        {"rel\\new.txt", false},
        {"known\\new.txt", true},
        {"\\rooted.txt", true},
        {"C:\\Apps\\Plaitor\\", false},
        {"C:\\Apps\\Plaitor\\Sub", true},  // a file of that name may be made
    };
    for (OpenMode mode : {OpenMode::Write, OpenMode::Append, OpenMode::Binary}) {
        for (const Case& c : files) {
            SCOPED_TRACE(std::string(c.path) + " mode " + std::to_string(static_cast<int>(mode)));
            MemoryBackend machine;
            machine.AddDirectory("\\\\server\\share\\logs");
            machine.AddDirectory("known");
            auto file = machine.OpenRaw(c.path, mode);
            EXPECT_EQ(file != nullptr, c.created);
            EXPECT_EQ(machine.TestFile(c.path, nullptr), c.created ? Existence::Exists : Existence::Missing);
            EXPECT_EQ(machine.FileLength(c.path), c.created ? std::optional<std::int64_t>(0) : std::nullopt);
            EXPECT_EQ(machine.ListFiles().size(), c.created ? 1U : 0U);
            MemoryBackend other;
            other.AddDirectory("\\\\server\\share\\logs");
            other.AddDirectory("known");
            EXPECT_EQ(other.CreateExclusive(c.path), c.created);
            EXPECT_EQ(other.FileBytes(c.path), c.created ? std::optional<std::string>("") : std::nullopt);
        }
    }

    // Reading never creates.
    MemoryBackend machine;
    EXPECT_FALSE(machine.OpenRaw(RunDir + "\\missing.txt", OpenMode::Read));
    EXPECT_TRUE(machine.ListFiles().empty());

    // One folder at a time, each below an existing one.
    const Case folders[] = {
        {"C:\\Apps\\Plaitor\\Sub", true},
        {"C:\\Apps\\Plaitor\\Sub\\Deeper", true},  // made after the one above
        {"C:\\Apps\\Plaitor\\sub", false},         // exists already
        {"C:\\Apps\\Plaitor", false},
        {"C:\\Missing\\Sub", false},
        {"D:\\Sub", false},
        {"D:", true},  // a drive root has no folder
        {"D:\\Sub", true},
        {"loose", true},
        {"loose\\inner\\", true},
    };
    for (const Case& c : folders) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(machine.MakeDirectory(c.path), c.created);
        EXPECT_TRUE(machine.DirectoryExists(c.path) || !c.created);
    }
    EXPECT_TRUE(machine.DirectoryExists("LOOSE\\INNER"));
    EXPECT_FALSE(machine.DirectoryExists("C:\\Missing"));
    // A file is in the way of a folder, and a folder of a file.
    machine.PutFile(RunDir + "\\taken", "x");
    EXPECT_FALSE(machine.MakeDirectory(RunDir + "\\taken"));
    EXPECT_FALSE(machine.CreateExclusive(RunDir + "\\Sub"));
    EXPECT_FALSE(machine.RenameFile(RunDir + "\\taken", RunDir + "\\sub"));
    EXPECT_FALSE(machine.ReplaceFile(RunDir + "\\taken", RunDir + "\\SUB"));
    EXPECT_EQ(machine.FileBytes(RunDir + "\\taken"), "x");
}

// ----------------------------------------------------- file operations

// Each case starts from the same machine: a.txt ("A"), b.txt ("B") and a
// held file held.txt ("H") in the run directory, and an empty folder Sub.
TEST(MemoryBackendFiles, DeleteRenameReplaceAndExclusiveCreateFollowTheRules) {
    using Files = std::map<std::string, std::string>;
    const std::string a = RunDir + "\\a.txt", b = RunDir + "\\b.txt", held = RunDir + "\\held.txt", sub = RunDir + "\\Sub";
    const Files start{{a, "A"}, {b, "B"}, {held, "H"}};
    struct Case {
        const char* name;
        std::function<bool(MemoryBackend&)> operation;
        bool result;
        Files after;
    };
    const Case cases[] = {
        {"delete", [&](MemoryBackend& m) { return m.DeleteFile(RunDir + "\\A.TXT"); }, true, {{b, "B"}, {held, "H"}}},
        {"delete missing", [&](MemoryBackend& m) { return m.DeleteFile(RunDir + "\\c.txt"); }, false, start},
        {"delete held", [&](MemoryBackend& m) { return m.DeleteFile(held); }, false, start},
        {"rename", [&](MemoryBackend& m) { return m.RenameFile(a, RunDir + "\\C.txt"); }, true,
         {{RunDir + "\\C.txt", "A"}, {b, "B"}, {held, "H"}}},
        {"rename into a folder", [&](MemoryBackend& m) { return m.RenameFile(a, sub + "\\a.txt"); }, true,
         {{sub + "\\a.txt", "A"}, {b, "B"}, {held, "H"}}},
        {"rename onto an existing file", [&](MemoryBackend& m) { return m.RenameFile(a, RunDir + "\\B.TXT"); }, false, start},
        {"rename missing", [&](MemoryBackend& m) { return m.RenameFile(RunDir + "\\c.txt", RunDir + "\\d.txt"); }, false, start},
        {"rename held", [&](MemoryBackend& m) { return m.RenameFile(held, RunDir + "\\d.txt"); }, false, start},
        {"rename into a missing folder", [&](MemoryBackend& m) { return m.RenameFile(a, RunDir + "\\No\\a.txt"); }, false, start},
        {"rename onto a folder", [&](MemoryBackend& m) { return m.RenameFile(a, sub); }, false, start},
        {"replace existing", [&](MemoryBackend& m) { return m.ReplaceFile(a, RunDir + "\\B.TXT"); }, true, {{b, "A"}, {held, "H"}}},
        {"replace missing target", [&](MemoryBackend& m) { return m.ReplaceFile(a, sub + "\\n.txt"); }, true,
         {{sub + "\\n.txt", "A"}, {b, "B"}, {held, "H"}}},
        {"replace missing source", [&](MemoryBackend& m) { return m.ReplaceFile(RunDir + "\\c.txt", b); }, false, start},
        {"replace held target", [&](MemoryBackend& m) { return m.ReplaceFile(a, held); }, false, start},
        {"replace by held source", [&](MemoryBackend& m) { return m.ReplaceFile(held, a); }, false, start},
        {"replace into a missing folder", [&](MemoryBackend& m) { return m.ReplaceFile(a, RunDir + "\\No\\a.txt"); }, false, start},
        {"exclusive create", [&](MemoryBackend& m) { return m.CreateExclusive(RunDir + "\\lock.tmp"); }, true,
         {{a, "A"}, {b, "B"}, {held, "H"}, {RunDir + "\\lock.tmp", ""}}},
        {"exclusive create of an existing file", [&](MemoryBackend& m) { return m.CreateExclusive(RunDir + "\\A.txt"); }, false, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBackend machine;
        machine.AddDirectory(sub);
        for (const auto& [path, bytes] : start) machine.PutFile(path, bytes);
        machine.SetHeld(held, true);
        EXPECT_EQ(c.operation(machine), c.result);
        EXPECT_EQ(Snapshot(machine), c.after);
    }
}

TEST(MemoryBackendFiles, HeldFilesExistButCannotBeOpenedUntilReleased) {
    MemoryBackend machine;
    const std::string path = RunDir + "\\Status";
    machine.PutFile(path, "12345");
    machine.SetHeld("c:\\apps\\plaitor\\STATUS", true);
    EXPECT_EQ(machine.TestFile(path, nullptr), Existence::Exists);
    EXPECT_EQ(machine.FileLength(path), 5);
    EXPECT_TRUE(machine.LastWriteTime(path).has_value());
    for (OpenMode mode : {OpenMode::Read, OpenMode::Write, OpenMode::Append, OpenMode::Binary}) {
        EXPECT_FALSE(machine.OpenRaw(path, mode)) << static_cast<int>(mode);
    }
    EXPECT_EQ(machine.FileBytes(path), "12345");
    machine.SetHeld(path, false);
    EXPECT_TRUE(machine.OpenRaw(path, OpenMode::Read));
    EXPECT_TRUE(machine.DeleteFile(path));
}

TEST(MemoryBackendFiles, UnknownExistenceByPathOrSuffix) {
    MemoryBackend machine;
    machine.PutFile(RunDir + "\\a.cfg", "x");
    machine.PutFile("C:\\Temp\\DSP.Root.FileLoc.TMP", "x");
    machine.SetUnknown("A:\\floppy.txt", true);
    machine.SetUnknown(".tmp", true);
    struct Case {
        const char* path;
        Existence expected;
    };
    const Case cases[] = {
        {"a:\\FLOPPY.TXT", Existence::Unknown},
        {"C:\\Temp\\DSP.Root.FileLoc.TMP", Existence::Unknown},
        {"C:\\Temp\\missing.tmp", Existence::Unknown},
        {"C:\\Apps\\Plaitor\\a.cfg", Existence::Exists},
        {"C:\\Temp\\DSP.Root.FileLoc.TMP.x", Existence::Missing},
    };
    for (const Case& c : cases) EXPECT_EQ(machine.TestFile(c.path, nullptr), c.expected) << c.path;
    machine.SetUnknown(".TMP", false);
    EXPECT_EQ(machine.TestFile("C:\\Temp\\DSP.Root.FileLoc.TMP", nullptr), Existence::Exists);
    EXPECT_EQ(machine.TestFile("a:\\floppy.txt", nullptr), Existence::Unknown);
}

// ------------------------------------------------------------- open files

TEST(MemoryBackendOpenFiles, ModesReadWriteAppendAndBinary) {
    MemoryBackend machine;
    const std::string path = RunDir + "\\f.dat";
    machine.PutFile(path, "hello");

    // Append writes at the end, also behind what another handle added.
    auto append = machine.OpenRaw(path, OpenMode::Append);
    ASSERT_TRUE(append);
    auto binary = machine.OpenRaw(path, OpenMode::Binary);
    ASSERT_TRUE(binary);
    EXPECT_TRUE(WriteAll(*append, " you"));
    EXPECT_TRUE(binary->WriteAt(11, '!'));  // beyond the end: zero bytes fill the gap
    EXPECT_TRUE(WriteAll(*append, "?"));
    EXPECT_EQ(machine.FileBytes(path), std::string("hello you\0\0!?", 13));
    char byte = 'x';
    EXPECT_TRUE(binary->ReadAt(0, byte));
    EXPECT_EQ(byte, 'h');
    EXPECT_TRUE(binary->ReadAt(12, byte));
    EXPECT_EQ(byte, '?');
    EXPECT_FALSE(binary->ReadAt(13, byte));
    EXPECT_FALSE(binary->ReadAt(-1, byte));
    EXPECT_FALSE(binary->WriteAt(-1, 'x'));
    EXPECT_TRUE(binary->WriteAt(1, 'E'));
    EXPECT_EQ(machine.FileBytes(path), std::string("hEllo you\0\0!?", 13));

    // What a mode cannot do fails.
    char buffer[4];
    EXPECT_EQ(append->Read(buffer, 4), -1);
    EXPECT_FALSE(append->ReadAt(0, byte));
    EXPECT_FALSE(append->WriteAt(0, 'x'));
    auto reader = machine.OpenRaw(path, OpenMode::Read);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(WriteAll(*reader, "x"));
    EXPECT_FALSE(reader->WriteAt(0, 'x'));
    EXPECT_EQ(ReadRest(*reader), std::string("hEllo you\0\0!?", 13));
    EXPECT_EQ(reader->Read(buffer, 4), 0);

    // Close once; afterwards the file does nothing.
    EXPECT_TRUE(append->Close());
    EXPECT_FALSE(append->Close());
    EXPECT_FALSE(WriteAll(*append, "late"));
    EXPECT_TRUE(binary->Close());
    EXPECT_FALSE(binary->ReadAt(0, byte));
    EXPECT_TRUE(reader->Close());
    EXPECT_EQ(machine.FileBytes(path), std::string("hEllo you\0\0!?", 13));
}

TEST(MemoryBackendOpenFiles, WritesAreSeenAtOnceAndCuttingReachesEveryHandle) {
    MemoryBackend machine;
    const std::string path = RunDir + "\\log.txt";
    auto writer = machine.OpenRaw(path, OpenMode::Write);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(WriteAll(*writer, "line 1\r\n"));
    // Another process sees the partial content before the close.
    EXPECT_EQ(machine.FileBytes(path), "line 1\r\n");
    auto reader = machine.OpenRaw(path, OpenMode::Read);
    ASSERT_TRUE(reader);
    char buffer[5];
    ASSERT_EQ(reader->Read(buffer, 5), 5);
    ASSERT_TRUE(WriteAll(*writer, "line 2\r\n"));
    EXPECT_EQ(ReadRest(*reader), "1\r\nline 2\r\n");  // reads go on from the position

    // An open for writing cuts the same file: the old reader finds nothing more.
    auto reader2 = machine.OpenRaw(path, OpenMode::Read);
    ASSERT_TRUE(reader2);
    auto cutter = machine.OpenRaw(path, OpenMode::Write);
    ASSERT_TRUE(cutter);
    EXPECT_EQ(machine.FileLength(path), 0);
    EXPECT_EQ(ReadRest(*reader2), "");
    // The first writer goes on at its own position, as on a host.
    ASSERT_TRUE(WriteAll(*writer, "3"));
    EXPECT_EQ(machine.FileBytes(path), std::string(16, '\0') + "3");
}

TEST(MemoryBackendOpenFiles, ReplacedOrDeletedFilesKeepTheirOldBytesForOpenReaders) {
    MemoryBackend machine;
    const std::string databank = RunDir + "\\Plaitor.cfg", swap = RunDir + "\\swap.tmp";
    machine.PutFile(databank, "old=1\r\n");
    machine.PutFile(swap, "new=2\r\n");
    auto reader = machine.OpenRaw(databank, OpenMode::Read);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(machine.ReplaceFile(swap, databank));
    EXPECT_EQ(machine.FileBytes(databank), "new=2\r\n");
    EXPECT_FALSE(machine.FileBytes(swap).has_value());
    EXPECT_EQ(ReadRest(*reader), "old=1\r\n");
    auto fresh = machine.OpenRaw(databank, OpenMode::Read);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(machine.DeleteFile(databank));
    EXPECT_EQ(ReadRest(*fresh), "new=2\r\n");

    // A handle follows its file through a rename.
    auto writer = machine.OpenRaw(RunDir + "\\moving.txt", OpenMode::Write);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(machine.RenameFile(RunDir + "\\moving.txt", RunDir + "\\moved.txt"));
    ASSERT_TRUE(WriteAll(*writer, "after"));
    EXPECT_EQ(machine.FileBytes(RunDir + "\\moved.txt"), "after");
    EXPECT_FALSE(machine.FileBytes(RunDir + "\\moving.txt").has_value());
}

TEST(MemoryBackendOpenFiles, LastWriteTimeAndIdentityTrackEveryChange) {
    MemoryBackend machine;
    machine.SetNow(LocalTime{2004, 3, 12, 23, 59, 59, 999'999'900});
    const std::string path = RunDir + "\\x.db";
    auto file = machine.OpenRaw(path, OpenMode::Binary);
    ASSERT_TRUE(file);
    const FileTime created = *machine.LastWriteTime(path);
    EXPECT_EQ(created.nanosecond, 999'999'900);
    EXPECT_EQ(created.second, 59);

    machine.Advance(0.0000002);  // 200 ns: over midnight
    ASSERT_TRUE(file->WriteAt(0, 'a'));
    const FileTime written = *machine.LastWriteTime(path);
    EXPECT_EQ(written.day, 13);
    EXPECT_EQ(written.hour, 0);
    EXPECT_EQ(written.nanosecond, 100);
    EXPECT_EQ(written.identity, created.identity);
    EXPECT_EQ(machine.FileLength(path), 1);
    machine.Advance(1);
    ASSERT_TRUE(file->Close());
    EXPECT_EQ(machine.LastWriteTime(path)->second, 0) << "closing is no change";

    // A rename keeps the identity, a new file gets a new one, replacing gives
    // the target the source's identity, a cut keeps it.
    ASSERT_TRUE(machine.RenameFile(path, RunDir + "\\y.db"));
    EXPECT_EQ(machine.LastWriteTime(RunDir + "\\y.db")->identity, created.identity);
    EXPECT_EQ(machine.LastWriteTime(RunDir + "\\y.db")->nanosecond, 100);
    ASSERT_TRUE(machine.CreateExclusive(RunDir + "\\z.db"));
    const std::uint64_t other = machine.LastWriteTime(RunDir + "\\z.db")->identity;
    EXPECT_NE(other, created.identity);
    ASSERT_TRUE(machine.ReplaceFile(RunDir + "\\y.db", RunDir + "\\z.db"));
    EXPECT_EQ(machine.LastWriteTime(RunDir + "\\z.db")->identity, created.identity);
    machine.Advance(2.5);
    ASSERT_TRUE(machine.OpenRaw(RunDir + "\\z.db", OpenMode::Write));
    const FileTime cut = *machine.LastWriteTime(RunDir + "\\z.db");
    EXPECT_EQ(cut.identity, created.identity);
    EXPECT_EQ(cut.second, 3);
    EXPECT_EQ(cut.nanosecond, 500'000'100);
    ASSERT_TRUE(machine.CreateExclusive(RunDir + "\\w.db"));
    EXPECT_NE(machine.LastWriteTime(RunDir + "\\w.db")->identity, other);
    EXPECT_NE(machine.LastWriteTime(RunDir + "\\w.db")->identity, created.identity);

    machine.SetFileTime(RunDir + "\\z.db", FileTime{1999, 12, 31, 23, 0, 1, 7, 0});
    const FileTime set = *machine.LastWriteTime(RunDir + "\\z.db");
    EXPECT_EQ(set.year, 1999);
    EXPECT_EQ(set.nanosecond, 7);
    EXPECT_EQ(set.identity, created.identity);
}

TEST(MemoryBackendOpenFiles, AnOpenFileOutlivingItsMachineDoesNothing) {
    std::unique_ptr<RawFile> file;
    {
        MemoryBackend machine;
        file = machine.OpenRaw(RunDir + "\\left.txt", OpenMode::Binary);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->WriteAt(0, 'x'));
    }
    char byte = 0;
    EXPECT_FALSE(file->WriteAt(1, 'y'));
    EXPECT_FALSE(file->ReadAt(0, byte));
    EXPECT_FALSE(WriteAll(*file, "z"));
    EXPECT_FALSE(file->Sync());
    EXPECT_FALSE(file->Close());
}

// ------------------------------------------------------------------ clock

TEST(MemoryBackendClock, StartsAtAFixedMomentAndAdvancesAcrossCalendarEnds) {
    {
        MemoryBackend machine;
        const LocalTime now = machine.Now();
        EXPECT_EQ((std::vector<int>{now.year, now.month, now.day, now.hour, now.minute, now.second, now.nanosecond}),
                  (std::vector<int>{2004, 3, 12, 15, 3, 8, 0}));
        EXPECT_EQ(machine.SecondsSinceMidnight(), 54188.0f);
    }
    struct Case {
        LocalTime start;
        double seconds;
        LocalTime expected;
    };
    const Case cases[] = {
        {{2004, 3, 12, 15, 3, 8, 0}, 0.25, {2004, 3, 12, 15, 3, 8, 250'000'000}},
        {{2004, 3, 12, 23, 59, 59, 500'000'000}, 0.75, {2004, 3, 13, 0, 0, 0, 250'000'000}},
        {{2004, 12, 31, 23, 59, 59, 0}, 1, {2005, 1, 1, 0, 0, 0, 0}},
        {{2004, 2, 28, 12, 0, 0, 0}, 86400, {2004, 2, 29, 12, 0, 0, 0}},
        {{2003, 2, 28, 12, 0, 0, 0}, 86400, {2003, 3, 1, 12, 0, 0, 0}},
        {{2000, 2, 28, 0, 0, 0, 0}, 86400, {2000, 2, 29, 0, 0, 0, 0}},
        {{2100, 2, 28, 0, 0, 0, 0}, 86400, {2100, 3, 1, 0, 0, 0, 0}},
        {{2004, 4, 30, 23, 0, 0, 0}, 3600, {2004, 5, 1, 0, 0, 0, 0}},
        {{2004, 1, 1, 0, 0, 0, 0}, -0.5, {2003, 12, 31, 23, 59, 59, 500'000'000}},
        {{2004, 3, 1, 0, 0, 0, 0}, -86400, {2004, 2, 29, 0, 0, 0, 0}},
        {{2004, 1, 1, 0, 0, 0, 0}, 366 * 86400.0, {2005, 1, 1, 0, 0, 0, 0}},
        {{1969, 12, 31, 23, 59, 59, 0}, 2, {1970, 1, 1, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        MemoryBackend machine;
        machine.SetNow(c.start);
        machine.Advance(c.seconds);
        const LocalTime t = machine.Now();
        const LocalTime& e = c.expected;
        EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanosecond}),
                  (std::vector<int>{e.year, e.month, e.day, e.hour, e.minute, e.second, e.nanosecond}))
            << c.start.year << "-" << c.start.month << "-" << c.start.day << " + " << c.seconds;
        EXPECT_FLOAT_EQ(machine.SecondsSinceMidnight(),
                        static_cast<float>(e.hour * 3600 + e.minute * 60 + e.second + e.nanosecond / 1e9));
    }
}

TEST(MemoryBackendClock, ClockStepMovesTimeOnAfterEveryReading) {
    MemoryBackend machine;
    machine.SetNow(LocalTime{2004, 3, 12, 23, 59, 59, 0});
    machine.SetClockStep(0.5);
    EXPECT_EQ(machine.SecondsSinceMidnight(), 86399.0f);
    EXPECT_EQ(machine.SecondsSinceMidnight(), 86399.5f);
    const LocalTime midnight = machine.Now();
    EXPECT_EQ(midnight.day, 13);
    EXPECT_EQ(midnight.hour, 0);
    EXPECT_EQ(machine.SecondsSinceMidnight(), 0.5f);
    // File times are no reading of the clock: they do not move it.
    machine.PutFile(RunDir + "\\t", "");
    machine.PutFile(RunDir + "\\t", "x");
    EXPECT_EQ(machine.SecondsSinceMidnight(), 1.0f);
    machine.SetClockStep(0);
    EXPECT_EQ(machine.SecondsSinceMidnight(), 1.5f);
    EXPECT_EQ(machine.SecondsSinceMidnight(), 1.5f);
}

TEST(MemoryBackendClock, SleepMovesTheClockThenCallsTheHookAndScheduledActionsRunWhenDue) {
    MemoryBackend machine;
    machine.SetNow(LocalTime{2004, 3, 12, 10, 0, 0, 0});
    std::vector<std::string> events;
    machine.OnSleep([&] { events.push_back("sleep at " + std::to_string(machine.SecondsSinceMidnight())); });
    machine.ScheduleAction(0.3, [&] { events.push_back("B"); });
    machine.ScheduleAction(0.2, [&] {
        events.push_back("A");
        machine.ScheduleAction(0, [&] { events.push_back("A2"); });  // due at once: runs within the same move
    });
    machine.ScheduleAction(5, [&] { events.push_back("late"); });
    machine.Sleep(250);
    EXPECT_EQ(events, (std::vector<std::string>{"A", "A2", "sleep at 36000.250000"}));
    events.clear();
    machine.SetClockStep(0.1);
    machine.SecondsSinceMidnight();  // moves to .35: B is due
    EXPECT_EQ(events, std::vector<std::string>{"B"});
    machine.SetClockStep(0);
    machine.Advance(4.7);
    EXPECT_EQ(events, (std::vector<std::string>{"B", "late"}));
    machine.Advance(10);
    EXPECT_EQ(events.size(), 2U) << "actions run once";
}

// ------------------------------------------------------------ fault injection

// One step of a scripted run, with the number of operations it counts.
struct Step {
    const char* name;
    std::function<void(MemoryBackend&, std::vector<std::unique_ptr<RawFile>>&)> run;
    int counted;
};

const std::string Db = RunDir + "\\Plaitor.cfg";
const std::string Swap = RunDir + "\\DSP.Plaitor.TMP";

std::vector<Step> Script() {
    using Files = std::vector<std::unique_ptr<RawFile>>;
    return {
        {"open read", [](MemoryBackend& m, Files& f) { f.push_back(m.OpenRaw(Db, OpenMode::Read)); }, 0},
        {"close read", [](MemoryBackend&, Files& f) { f[0]->Close(); }, 0},
        {"append to existing", [](MemoryBackend& m, Files& f) { f.push_back(m.OpenRaw(Db, OpenMode::Append)); }, 0},
        {"write", [](MemoryBackend&, Files& f) { WriteAll(*f[1], "b=2\r\n"); }, 1},
        {"sync", [](MemoryBackend&, Files& f) { f[1]->Sync(); }, 1},
        {"close written", [](MemoryBackend&, Files& f) { f[1]->Close(); }, 1},
        {"rename", [](MemoryBackend& m, Files&) { m.RenameFile(Db, Swap); }, 1},
        {"create by append", [](MemoryBackend& m, Files& f) { f.push_back(m.OpenRaw(Db, OpenMode::Append)); }, 1},
        {"write 1", [](MemoryBackend&, Files& f) { WriteAll(*f[2], "a=1\r\n"); }, 1},
        {"write 2", [](MemoryBackend&, Files& f) { WriteAll(*f[2], "b=2\r\n"); }, 1},
        {"close", [](MemoryBackend&, Files& f) { f[2]->Close(); }, 1},
        {"delete", [](MemoryBackend& m, Files&) { m.DeleteFile(Swap); }, 1},
        {"failing delete", [](MemoryBackend& m, Files&) { m.DeleteFile(Swap); }, 1},
        {"open binary", [](MemoryBackend& m, Files& f) { f.push_back(m.OpenRaw(Db, OpenMode::Binary)); }, 0},
        {"read at", [](MemoryBackend&, Files& f) { char c; f[3]->ReadAt(0, c); }, 0},
        {"write at", [](MemoryBackend&, Files& f) { f[3]->WriteAt(0, 'A'); }, 1},
        {"close binary", [](MemoryBackend&, Files& f) { f[3]->Close(); }, 1},
        {"exclusive", [](MemoryBackend& m, Files&) { m.CreateExclusive(RunDir + "\\lock"); }, 1},
        {"folder", [](MemoryBackend& m, Files&) { m.MakeDirectory(RunDir + "\\Sub"); }, 1},
        {"cut", [](MemoryBackend& m, Files& f) { f.push_back(m.OpenRaw(RunDir + "\\lock", OpenMode::Write)); }, 1},
        {"write lock", [](MemoryBackend&, Files& f) { WriteAll(*f[4], "me"); }, 1},
        {"replace", [](MemoryBackend& m, Files&) { m.ReplaceFile(RunDir + "\\lock", Db); }, 1},
        {"create by binary", [](MemoryBackend& m, Files& f) { f.push_back(m.OpenRaw(RunDir + "\\Sub\\r", OpenMode::Binary)); }, 1},
        {"sync binary", [](MemoryBackend&, Files& f) { f[5]->Sync(); }, 1},
    };
}

// The machine as it is after each prefix of the script, folders included.
struct Scene {
    std::map<std::string, std::string> files;
    bool sub;
    bool operator==(const Scene&) const = default;
};

Scene Capture(MemoryBackend& m) { return Scene{Snapshot(m), m.DirectoryExists(RunDir + "\\Sub")}; }

// Set-up is not counted.
void Prepare(MemoryBackend& machine) { machine.PutFile(Db, "a=1\r\n"); }

TEST(MemoryBackendFaults, OperationsAreCountedAsTheyChangeFiles) {
    MemoryBackend machine;
    Prepare(machine);
    std::vector<std::unique_ptr<RawFile>> files;
    std::int64_t expected = 0;
    for (const Step& step : Script()) {
        step.run(machine, files);
        expected += step.counted;
        EXPECT_EQ(machine.OperationCount(), expected) << step.name;
    }
    EXPECT_EQ(Snapshot(machine), (std::map<std::string, std::string>{{Db, "me"}, {RunDir + "\\Sub\\r", ""}}));
    machine.StopAtOperation(0);
    EXPECT_EQ(machine.OperationCount(), 0) << "the count starts again";
}

TEST(MemoryBackendFaults, StopAtOperationKLeavesWhatTheFirstKMinusOneDid) {
    // The reference run: the machine after each counted operation.
    std::vector<Scene> after;  // after[j]: j operations done
    {
        MemoryBackend machine;
        Prepare(machine);
        std::vector<std::unique_ptr<RawFile>> files;
        after.push_back(Capture(machine));
        for (const Step& step : Script()) {
            step.run(machine, files);
            if (step.counted != 0) after.push_back(Capture(machine));
        }
    }
    const std::int64_t n = static_cast<std::int64_t>(after.size()) - 1;
    ASSERT_EQ(n, 19);

    for (std::int64_t k = 1; k <= n; ++k) {
        SCOPED_TRACE("stop at " + std::to_string(k));
        MemoryBackend machine;
        Prepare(machine);
        machine.StopAtOperation(k);
        std::vector<std::unique_ptr<RawFile>> files;
        std::int64_t stoppedAt = 0;
        try {
            for (const Step& step : Script()) step.run(machine, files);
        } catch (const Stopped& stopped) {
            stoppedAt = stopped.operation;
        }
        ASSERT_EQ(stoppedAt, k);
        EXPECT_EQ(machine.OperationCount(), k - 1);
        EXPECT_EQ(Capture(machine), after[static_cast<std::size_t>(k - 1)]);

        // The process is dead: further changes throw again and change nothing,
        // closing quietly fails, dropping files is safe.
        EXPECT_THROW(machine.DeleteFile(Db), Stopped);
        EXPECT_THROW(machine.OpenRaw(RunDir + "\\another", OpenMode::Write), Stopped);
        for (auto& file : files) {
            if (file) {
                EXPECT_NO_THROW(file->Close());
            }
        }
        EXPECT_EQ(Capture(machine), after[static_cast<std::size_t>(k - 1)]);

        // Another process goes on where the dead one left the files.
        machine.SimulateProcessDeath();
        EXPECT_EQ(machine.OperationCount(), 0);
        EXPECT_TRUE(machine.CreateExclusive(RunDir + "\\next"));
        EXPECT_EQ(machine.OperationCount(), 1);
    }
}

TEST(MemoryBackendFaults, FilesOfADeadProcessDoNothingAndItsLocksAreReleased) {
    MemoryBackend machine;
    const std::string path = RunDir + "\\QMB_use.log";
    auto writer = machine.OpenRaw(path, OpenMode::Append);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(WriteAll(*writer, "first\r\n"));
    const int lock = machine.LockPath(path);
    ASSERT_NE(lock, 0);
    machine.StopAtOperation(1);  // counts from here: the next write
    EXPECT_THROW(WriteAll(*writer, "second\r\n"), Stopped);
    machine.SimulateProcessDeath();

    EXPECT_FALSE(WriteAll(*writer, "third\r\n"));
    EXPECT_FALSE(writer->Sync());
    EXPECT_FALSE(writer->Close());
    EXPECT_EQ(machine.FileBytes(path), "first\r\n");
    EXPECT_EQ(machine.OperationCount(), 0) << "nothing of the dead process is counted";
    EXPECT_NE(machine.LockPath(path), 0);
    // A file opened after the death works.
    auto next = machine.OpenRaw(path, OpenMode::Append);
    ASSERT_TRUE(next);
    EXPECT_TRUE(WriteAll(*next, "next\r\n"));
    EXPECT_TRUE(next->Close());
    EXPECT_EQ(machine.FileBytes(path), "first\r\nnext\r\n");
}

// A Close that would be the stopping operation while an exception unwinds
// the stack fails quietly instead of ending the program.
TEST(MemoryBackendFaults, CloseDuringUnwindingNeverThrows) {
    MemoryBackend machine;
    struct Guard {
        RawFile* file;
        ~Guard() { file->Close(); }
    };
    auto file = machine.OpenRaw(RunDir + "\\g.txt", OpenMode::Write);
    ASSERT_TRUE(file);
    machine.StopAtOperation(1);
    bool reached = false;
    try {
        Guard guard{file.get()};
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
        reached = true;
    }
    EXPECT_TRUE(reached);
    EXPECT_THROW(machine.DeleteFile(RunDir + "\\g.txt"), Stopped) << "the Close stopped the process";
}

// ---------------------------------------------------------- locks and shell

TEST(MemoryBackendLocks, ASecondLockOfAHeldPathFailsAtOnce) {
    MemoryBackend machine;
    const int first = machine.LockPath(RunDir + "\\Plaitor.cfg");
    ASSERT_NE(first, 0);
    EXPECT_EQ(machine.LockPath("c:\\apps\\plaitor\\PLAITOR.CFG"), 0);
    const int other = machine.LockPath(RunDir + "\\other");
    EXPECT_NE(other, 0);
    EXPECT_NE(other, first);
    machine.UnlockPath(first);
    machine.UnlockPath(9999);  // unknown ids are ignored
    const int again = machine.LockPath(RunDir + "\\Plaitor.cfg");
    EXPECT_NE(again, 0);
    EXPECT_EQ(machine.LockPath(RunDir + "\\other"), 0);
}

TEST(MemoryBackendShell, StartedCommandsAreRecordedWithTaskIds) {
    MemoryBackend machine;
    std::vector<std::string> seen;
    machine.OnShell([&](const MemoryBackend::Started& s) { seen.push_back(s.commandLine); });
    EXPECT_EQ(machine.Shell("Start C:\\Apps\\Plaitor\\Combined.txt", StyleMinimisedNoFocus), 1);
    EXPECT_EQ(machine.Shell("C:\\Tools\\Mendrick.exe", StyleNormalFocus), 2);
    EXPECT_EQ(machine.Shell("  ", StyleHidden), 0);
    machine.SetShellSucceeds(false);
    EXPECT_EQ(machine.Shell("C:\\Tools\\Mendrick.exe", StyleMinimisedNoFocus), 0);
    EXPECT_EQ(machine.Shell("again", StyleMinimisedNoFocus), 0) << "failing stays until switched back";
    machine.SetShellSucceeds(true);
    EXPECT_EQ(machine.Shell("third", StyleHidden), 3);

    const auto& started = machine.StartedCommands();
    ASSERT_EQ(started.size(), 6U);
    EXPECT_EQ(started[0].commandLine, "Start C:\\Apps\\Plaitor\\Combined.txt");
    EXPECT_EQ(started[0].style, 6);
    EXPECT_EQ(started[0].taskId, 1);
    EXPECT_EQ(started[2].taskId, 0);
    EXPECT_EQ(started[3].commandLine, "C:\\Tools\\Mendrick.exe");
    EXPECT_EQ(started[3].style, 6);
    EXPECT_EQ(started[3].taskId, 0);
    EXPECT_EQ(started[5].taskId, 3);
    EXPECT_EQ(seen.size(), 6U);
    EXPECT_EQ(seen[1], "C:\\Tools\\Mendrick.exe");

    EXPECT_FALSE(machine.TaskEnded(1));
    EXPECT_FALSE(machine.TaskEnded(2));
    machine.EndTask(2);
    EXPECT_TRUE(machine.TaskEnded(2));
    EXPECT_FALSE(machine.TaskEnded(1));
    EXPECT_TRUE(machine.TaskEnded(0));
    EXPECT_TRUE(machine.TaskEnded(42));
}

TEST(MemoryBackendEnvironment, VariablesRunDirectoryAndExecutable) {
    MemoryBackend machine;
    EXPECT_EQ(machine.RunDirectory(), "C:\\Apps\\Plaitor");
    EXPECT_EQ(machine.ExeDirectory(), "C:\\Apps\\Plaitor");
    EXPECT_EQ(machine.ExeName(), "Plaitor");
    EXPECT_EQ(machine.GetEnv("TEMP"), "");
    machine.SetEnv("Temp", "C:\\Temp");
    EXPECT_EQ(machine.GetEnv("TEMP"), "C:\\Temp");
    EXPECT_EQ(machine.GetEnv("temp"), "C:\\Temp");
    EXPECT_EQ(machine.GetEnv("TMP"), "");
    machine.SetEnv("TEMP", "");
    EXPECT_EQ(machine.GetEnv("Temp"), "");

    machine.SetRunDirectory("D:\\Work\\RunDir");
    EXPECT_EQ(machine.RunDirectory(), "D:\\Work\\RunDir");
    EXPECT_TRUE(machine.DirectoryExists("D:\\Work\\RunDir"));
    EXPECT_EQ(machine.ExeDirectory(), "D:\\Work\\RunDir") << "follows the run directory until set";
    machine.SetExe("E:\\Bin", "Tool");
    EXPECT_EQ(machine.ExeDirectory(), "E:\\Bin");
    EXPECT_EQ(machine.ExeName(), "Tool");
    EXPECT_EQ(machine.RunDirectory(), "D:\\Work\\RunDir");
}

}  // namespace
}  // namespace Platform
