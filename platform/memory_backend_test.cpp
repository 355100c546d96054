// Tests of the memory backend: the simulated machine that every other test
// of the system runs on.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Platform {
namespace {

// Pins down, case by case, how MemoryBackend behaves as an in-memory machine: path lookup that
// ignores letter case, the rules for creating, renaming, replacing and deleting files, open
// handles and their modes, a settable clock with scheduled actions, time zones, stopping or
// failing the n-th operation, power loss back to the last sync, disk room, access bits, locks,
// standard output, started commands, the environment and file watches. Most tests build a fresh
// machine and arrange it with set-up calls such as PutFile, AddDirectory, SetHeld and SetAccess.
// They then act through the calls a program would make and compare the machine with Snapshot or
// direct queries. A few tests install the machine with InstallBackend so that the Platform free
// functions reach it. RunDir is the run directory of a fresh machine and exists as a folder from
// the start.
const std::string RunDir = "C:\\Apps\\Plaitor";

// Every file of the machine with its bytes, by name as created.
std::map<std::string, std::string> Snapshot(const MemoryBackend& machine) {
    std::map<std::string, std::string> files;
    // ListFiles gives each file under the spelling it was created with, so the map keys show name
    // changes as well as contents. FileBytes is dereferenced without a check because every listed
    // file is expected to have bytes. Comparing whole maps catches stray and missing files as well
    // as wrong bytes.
    for (const std::string& path : machine.ListFiles()) files[path] = *machine.FileBytes(path);
    return files;
}

// The whole text goes to one Write call, so success means Write accepted all of it. The full-disk
// tests rely on this: a short write that lands only its first bytes still returns false.
bool WriteAll(RawFile& file, const std::string& text) {
    return file.Write(text.data(), static_cast<std::int64_t>(text.size()));
}

std::string ReadRest(RawFile& file) {
    std::string result;
    char buffer[3];  // small, so that reading goes on from a position
    for (;;) {
        // Read returns 0 at the end of the file and -1 when the handle may not read. Either ends
        // the loop, so a refused read gives an empty string rather than a failure.
        std::int64_t got = file.Read(buffer, sizeof buffer);
        if (got <= 0) break;
        result.append(buffer, static_cast<std::size_t>(got));
    }
    return result;
}

std::string OwnName(MemoryBackend& machine, const std::string& path) {
    // TestFile writes its stored name into the second argument only for a file that exists. For a
    // missing path this sentinel comes back unchanged, as the last check of the first test shows.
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

    // Each spelling differs from the created one only in letter case, and all of them reach the
    // same three-byte file. The name TestFile reports is only the last part of the path, as it was
    // first written, whichever spelling asked.
    for (const std::string& spelling : std::vector<std::string>{
             RunDir + "\\Combined.Txt", "c:\\apps\\plaitor\\COMBINED.TXT", "C:\\APPS\\PLAITOR\\combined.txt"}) {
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
    // The open for Write cut the existing file but did not recreate it, so the created spelling
    // survives. A write-open under another spelling is not a rename.
    EXPECT_EQ(OwnName(machine, RunDir + "\\combined.txt"), "Combined.Txt");
    // A rename onto the exact same spelling is refused elsewhere with File exists. A rename that
    // changes only letter case succeeds and replaces the stored name, which ListFiles then reports
    // with the full new path.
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
    // A drive root counts as a folder with or without its trailing backslash, while an unknown
    // drive letter is no folder at all. D: can still be made later with MakeDirectory.
    EXPECT_TRUE(machine.DirectoryExists("C:"));
    EXPECT_TRUE(machine.DirectoryExists("C:\\"));
    EXPECT_FALSE(machine.DirectoryExists("D:"));
    // A folder path is not a file to any file query or change. TestFile says Missing, length and
    // time are empty, DeleteFile refuses, and no mode opens it, not even a creating one. The final
    // DirectoryExists shows that none of these attempts removed the folder.
    EXPECT_EQ(machine.TestFile(RunDir, nullptr), Existence::Missing);
    EXPECT_FALSE(machine.FileLength(RunDir).has_value());
    EXPECT_FALSE(machine.LastWriteTime(RunDir).has_value());
    EXPECT_FALSE(machine.DeleteFile(RunDir));
    EXPECT_FALSE(machine.OpenRaw(RunDir, OpenMode::Read));
    EXPECT_FALSE(machine.OpenRaw(RunDir, OpenMode::Write));
    EXPECT_FALSE(machine.OpenRaw("C:\\Apps\\", OpenMode::Append));
    EXPECT_TRUE(machine.DirectoryExists(RunDir));

    // AddDirectory makes every missing folder along the path, so adding old also makes share and
    // logs. The server-and-share pair is the shortest prefix that counts as a folder on such a
    // path.
    machine.AddDirectory("\\\\server\\share\\logs\\old");
    EXPECT_TRUE(machine.DirectoryExists("\\\\server\\share"));
    EXPECT_TRUE(machine.DirectoryExists("\\\\SERVER\\share\\logs"));
    EXPECT_FALSE(machine.DirectoryExists("\\\\server"));

    // The set-up refuses what a file system could not hold.
    machine.PutFile(RunDir + "\\Plaitor.cfg", "");
    // Set-up calls throw std::logic_error instead of returning false when asked for what a file
    // system could not hold: a folder below a file, a file where a folder stands, or a time for a
    // file that is not there. A wrong arrangement therefore stops the test at once.
    EXPECT_THROW(machine.AddDirectory(RunDir + "\\Plaitor.cfg\\sub"), std::logic_error);
    EXPECT_THROW(machine.PutFile("C:\\Apps", "x"), std::logic_error);
    EXPECT_THROW(machine.SetFileTime(RunDir + "\\none", FileTime{}), std::logic_error);
}

// A file or folder can be made only where its folder exists.
TEST(MemoryBackendPaths, CreationNeedsTheFolder) {
    // Holds one path and whether creating it succeeds. The same table serves every creating open
    // mode and CreateExclusive.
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
            // Every case gets a fresh machine with the same two extra folders, so a file made in
            // one case cannot help a later case succeed.
            MemoryBackend machine;
            machine.AddDirectory("\\\\server\\share\\logs");
            machine.AddDirectory("known");
            auto file = machine.OpenRaw(c.path, mode);
            EXPECT_EQ(file != nullptr, c.created);
            EXPECT_EQ(machine.TestFile(c.path, nullptr), c.created ? Existence::Exists : Existence::Missing);
            // A newly made file is empty, not missing, and is the only file of the machine. A
            // refused path leaves no file behind in any mode.
            EXPECT_EQ(machine.FileLength(c.path), c.created ? std::optional<std::int64_t>(0) : std::nullopt);
            EXPECT_EQ(machine.ListFiles().size(), c.created ? 1U : 0U);
            // A second fresh machine checks that CreateExclusive agrees with OpenRaw on every
            // path, and that what it makes is an empty file rather than nothing.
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
    // The failed read-open of a missing file leaves the machine with no files at all.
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
    // All cases share one machine and run in order, so each depends on the earlier ones. Deeper
    // needs the Sub just made, and sub meets that Sub whatever its letter case. D:\Sub fails until
    // D: itself has been made as a new drive root.
    for (const Case& c : folders) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(machine.MakeDirectory(c.path), c.created);
        // Only a success is checked against DirectoryExists, because a refusal may be for a folder
        // that already exists, such as the run directory.
        EXPECT_TRUE(machine.DirectoryExists(c.path) || !c.created);
    }
    // The folder made from a path with a trailing backslash exists under its name without it, in
    // any letter case. The refused C:\Missing\Sub did not make its parent on the way.
    EXPECT_TRUE(machine.DirectoryExists("LOOSE\\INNER"));
    EXPECT_FALSE(machine.DirectoryExists("C:\\Missing"));
    // A file is in the way of a folder, and a folder of a file.
    machine.PutFile(RunDir + "\\taken", "x");
    EXPECT_FALSE(machine.MakeDirectory(RunDir + "\\taken"));
    EXPECT_FALSE(machine.CreateExclusive(RunDir + "\\Sub"));
    // Sub spelled in other letter cases is still the folder. Neither a rename nor a replace may
    // put the file there, and the file keeps its one byte.
    EXPECT_FALSE(machine.RenameFile(RunDir + "\\taken", RunDir + "\\sub"));
    EXPECT_FALSE(machine.ReplaceFile(RunDir + "\\taken", RunDir + "\\SUB"));
    EXPECT_EQ(machine.FileBytes(RunDir + "\\taken"), "x");
}

// ----------------------------------------------------- file operations

// Each case starts from the same machine: a.txt ("A"), b.txt ("B") and a
// held file held.txt ("H") in the run directory, and an empty folder Sub.
TEST(MemoryBackendFiles, DeleteRenameReplaceAndExclusiveCreateFollowTheRules) {
    using Files = std::map<std::string, std::string>;
    const std::string a = RunDir + "\\a.txt", b = RunDir + "\\b.txt", held = RunDir + "\\held.txt",
                      sub = RunDir + "\\Sub";
    const Files start{{a, "A"}, {b, "B"}, {held, "H"}};
    // Describes one named change to the machine. operation returns the result of the call, and
    // after lists every file with its bytes once the change ran, keyed by the spelling each file
    // carries.
    struct Case {
        const char* name;
        std::function<bool(MemoryBackend&)> operation;
        bool result;
        Files after;
    };
    // Lookups ignore letter case, so A.TXT deletes a.txt and B.TXT names b.txt. A rename stores
    // the new spelling C.txt, while a replace leaves the target under its own key b with the
    // source's bytes. Cases whose after is start show that a refused change leaves every file as
    // it was.
    const Case cases[] = {
        {"delete", [&](MemoryBackend& m) { return m.DeleteFile(RunDir + "\\A.TXT"); }, true, {{b, "B"}, {held, "H"}}},
        {"delete missing", [&](MemoryBackend& m) { return m.DeleteFile(RunDir + "\\c.txt"); }, false, start},
        {"delete held", [&](MemoryBackend& m) { return m.DeleteFile(held); }, false, start},
        {"rename",
         [&](MemoryBackend& m) { return m.RenameFile(a, RunDir + "\\C.txt"); },
         true,
         {{RunDir + "\\C.txt", "A"}, {b, "B"}, {held, "H"}}},
        {"rename into a folder",
         [&](MemoryBackend& m) { return m.RenameFile(a, sub + "\\a.txt"); },
         true,
         {{sub + "\\a.txt", "A"}, {b, "B"}, {held, "H"}}},
        {"rename onto an existing file", [&](MemoryBackend& m) { return m.RenameFile(a, RunDir + "\\B.TXT"); }, false,
         start},
        {"rename missing", [&](MemoryBackend& m) { return m.RenameFile(RunDir + "\\c.txt", RunDir + "\\d.txt"); },
         false, start},
        {"rename held", [&](MemoryBackend& m) { return m.RenameFile(held, RunDir + "\\d.txt"); }, false, start},
        {"rename into a missing folder", [&](MemoryBackend& m) { return m.RenameFile(a, RunDir + "\\No\\a.txt"); },
         false, start},
        {"rename onto itself", [&](MemoryBackend& m) { return m.RenameFile(a, a); }, false, start},
        {"rename onto a folder", [&](MemoryBackend& m) { return m.RenameFile(a, sub); }, false, start},
        {"replace existing",
         [&](MemoryBackend& m) { return m.ReplaceFile(a, RunDir + "\\B.TXT"); },
         true,
         {{b, "A"}, {held, "H"}}},
        {"replace missing target",
         [&](MemoryBackend& m) { return m.ReplaceFile(a, sub + "\\n.txt"); },
         true,
         {{sub + "\\n.txt", "A"}, {b, "B"}, {held, "H"}}},
        {"replace missing source", [&](MemoryBackend& m) { return m.ReplaceFile(RunDir + "\\c.txt", b); }, false,
         start},
        {"replace held target", [&](MemoryBackend& m) { return m.ReplaceFile(a, held); }, false, start},
        {"replace by held source", [&](MemoryBackend& m) { return m.ReplaceFile(held, a); }, false, start},
        {"replace into a missing folder", [&](MemoryBackend& m) { return m.ReplaceFile(a, RunDir + "\\No\\a.txt"); },
         false, start},
        {"exclusive create",
         [&](MemoryBackend& m) { return m.CreateExclusive(RunDir + "\\lock.tmp"); },
         true,
         {{a, "A"}, {b, "B"}, {held, "H"}, {RunDir + "\\lock.tmp", ""}}},
        {"exclusive create of an existing file",
         [&](MemoryBackend& m) { return m.CreateExclusive(RunDir + "\\A.txt"); }, false, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh machine. Sub is empty and Snapshot lists only files, so a
        // move into Sub shows up only as a changed key.
        MemoryBackend machine;
        machine.AddDirectory(sub);
        for (const auto& [path, bytes] : start) machine.PutFile(path, bytes);
        // A held file cannot take part in a delete, a rename or a replace on either side, as the
        // held cases show.
        machine.SetHeld(held, true);
        EXPECT_EQ(c.operation(machine), c.result);
        EXPECT_EQ(Snapshot(machine), c.after);
    }
}

TEST(MemoryBackendFiles, HeldFilesExistButCannotBeOpenedUntilReleased) {
    MemoryBackend machine;
    const std::string path = RunDir + "\\Status";
    machine.PutFile(path, "12345");
    // SetHeld finds the file under a spelling in other letter case, like the other path lookups.
    machine.SetHeld("c:\\apps\\plaitor\\STATUS", true);
    EXPECT_EQ(machine.TestFile(path, nullptr), Existence::Exists);
    EXPECT_EQ(machine.FileLength(path), 5);
    EXPECT_TRUE(machine.LastWriteTime(path).has_value());
    // Holding blocks every open mode, reading included, while the queries above still see the file
    // and its five bytes.
    for (OpenMode mode : {OpenMode::Read, OpenMode::Write, OpenMode::Append, OpenMode::Binary}) {
        EXPECT_FALSE(machine.OpenRaw(path, mode)) << static_cast<int>(mode);
    }
    EXPECT_EQ(machine.FileBytes(path), "12345");
    // Releasing the file restores opens and deletion; the refused opens before it left the bytes
    // untouched.
    machine.SetHeld(path, false);
    EXPECT_TRUE(machine.OpenRaw(path, OpenMode::Read));
    EXPECT_TRUE(machine.DeleteFile(path));
}

TEST(MemoryBackendFiles, UnknownExistenceByPathOrSuffix) {
    MemoryBackend machine;
    machine.PutFile(RunDir + "\\a.cfg", "x");
    machine.PutFile("C:\\Temp\\DSP.Root.FileLoc.TMP", "x");
    // SetUnknown takes either a full path, matched in any letter case, or a suffix such as .tmp.
    // The suffix is matched against the end of any path, whether or not a file is there.
    machine.SetUnknown("A:\\floppy.txt", true);
    machine.SetUnknown(".tmp", true);
    struct Case {
        const char* path;
        Existence expected;
    };
    // An Unknown marking wins over an existing file, as the second case shows. The last path only
    // contains the suffix and does not end in it, so its answer is plainly Missing.
    const Case cases[] = {
        {"a:\\FLOPPY.TXT", Existence::Unknown},
        {"C:\\Temp\\DSP.Root.FileLoc.TMP", Existence::Unknown},
        {"C:\\Temp\\missing.tmp", Existence::Unknown},
        {"C:\\Apps\\Plaitor\\a.cfg", Existence::Exists},
        {"C:\\Temp\\DSP.Root.FileLoc.TMP.x", Existence::Missing},
    };
    for (const Case& c : cases) EXPECT_EQ(machine.TestFile(c.path, nullptr), c.expected) << c.path;
    // Clearing with .TMP removes the .tmp marking, so suffixes compare without letter case. The
    // file the marking hid is reported again, while the separate full-path marking stays.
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
    // An appending handle and a binary handle of the same file are open at the same time, to show
    // that each sees the other's changes.
    auto binary = machine.OpenRaw(path, OpenMode::Binary);
    ASSERT_TRUE(binary);
    EXPECT_TRUE(WriteAll(*append, " you"));
    EXPECT_TRUE(binary->WriteAt(11, '!'));  // beyond the end: zero bytes fill the gap
    // hello plus " you" makes 9 bytes. The byte written at 11 leaves zeros at 9 and 10 and makes
    // 12 bytes. This append then lands at 12, the current end, not at 9 where its own last write
    // stopped, giving 13 bytes.
    EXPECT_TRUE(WriteAll(*append, "?"));
    EXPECT_EQ(machine.FileBytes(path), std::string("hello you\0\0!?", 13));
    char byte = 'x';
    EXPECT_TRUE(binary->ReadAt(0, byte));
    EXPECT_EQ(byte, 'h');
    EXPECT_TRUE(binary->ReadAt(12, byte));
    EXPECT_EQ(byte, '?');
    // Index 13 equals the length, so it is past the last byte, and a negative offset is refused
    // for reading and writing alike. A WriteAt inside the file replaces one byte and keeps the
    // length at 13.
    EXPECT_FALSE(binary->ReadAt(13, byte));
    EXPECT_FALSE(binary->ReadAt(-1, byte));
    EXPECT_FALSE(binary->WriteAt(-1, 'x'));
    EXPECT_TRUE(binary->WriteAt(1, 'E'));
    EXPECT_EQ(machine.FileBytes(path), std::string("hEllo you\0\0!?", 13));

    // What a mode cannot do fails.
    char buffer[4];
    // An Append handle neither reads nor uses positions. Read reports -1 here, not 0, which would
    // mean the end of the file.
    EXPECT_EQ(append->Read(buffer, 4), -1);
    EXPECT_FALSE(append->ReadAt(0, byte));
    EXPECT_FALSE(append->WriteAt(0, 'x'));
    auto reader = machine.OpenRaw(path, OpenMode::Read);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(WriteAll(*reader, "x"));
    EXPECT_FALSE(reader->WriteAt(0, 'x'));
    // The reader opened at offset 0 and returns all 13 bytes, the two zero bytes included. At the
    // end, Read gives the end-of-file answer 0, not the -1 of a refused read.
    EXPECT_EQ(ReadRest(*reader), std::string("hEllo you\0\0!?", 13));
    EXPECT_EQ(reader->Read(buffer, 4), 0);

    // Close once; afterwards the file does nothing.
    EXPECT_TRUE(append->Close());
    // A second Close fails, and a closed handle refuses writes and positioned reads. The late
    // write left the bytes as they were.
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
    // The reader takes the first five bytes, "line ". The writer then adds a second line, so the
    // rest read from offset 5 is the tail of the first line plus all of the second.
    ASSERT_EQ(reader->Read(buffer, 5), 5);
    ASSERT_TRUE(WriteAll(*writer, "line 2\r\n"));
    EXPECT_EQ(ReadRest(*reader), "1\r\nline 2\r\n");  // reads go on from the position

    // An open for writing cuts the same file: the old reader finds nothing more.
    auto reader2 = machine.OpenRaw(path, OpenMode::Read);
    ASSERT_TRUE(reader2);
    // Opening for Write cuts the file to length 0 at once, for every handle. reader2, still at
    // offset 0, finds nothing to read.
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
    // The reader is opened before the replace and is read only after it.
    auto reader = machine.OpenRaw(databank, OpenMode::Read);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(machine.ReplaceFile(swap, databank));
    EXPECT_EQ(machine.FileBytes(databank), "new=2\r\n");
    EXPECT_FALSE(machine.FileBytes(swap).has_value());
    // The old reader still gets the bytes the file had when it was opened. A handle stays with its
    // file, not with the name, so a replaced or deleted file lives on for it.
    EXPECT_EQ(ReadRest(*reader), "old=1\r\n");
    auto fresh = machine.OpenRaw(databank, OpenMode::Read);
    ASSERT_TRUE(fresh);
    // Deleting the name while a reader is open is allowed, and the reader still gets the bytes of
    // the file it opened.
    ASSERT_TRUE(machine.DeleteFile(databank));
    EXPECT_EQ(ReadRest(*fresh), "new=2\r\n");

    // A handle follows its file through a rename.
    auto writer = machine.OpenRaw(RunDir + "\\moving.txt", OpenMode::Write);
    ASSERT_TRUE(writer);
    // The writer created moving.txt. After the rename its write goes into the same file, which is
    // now found only as moved.txt.
    ASSERT_TRUE(machine.RenameFile(RunDir + "\\moving.txt", RunDir + "\\moved.txt"));
    ASSERT_TRUE(WriteAll(*writer, "after"));
    EXPECT_EQ(machine.FileBytes(RunDir + "\\moved.txt"), "after");
    EXPECT_FALSE(machine.FileBytes(RunDir + "\\moving.txt").has_value());
}

TEST(MemoryBackendOpenFiles, LastWriteTimeAndIdentityTrackEveryChange) {
    MemoryBackend machine;
    // The clock starts 100 ns before midnight, so the creation stamp taken at the open shows
    // second 59 and nanosecond 999,999,900.
    machine.SetNow(LocalTime{2004, 3, 12, 23, 59, 59, 999'999'900});
    const std::string path = RunDir + "\\x.db";
    auto file = machine.OpenRaw(path, OpenMode::Binary);
    ASSERT_TRUE(file);
    const FileTime created = *machine.LastWriteTime(path);
    EXPECT_EQ(created.nanosecond, 999'999'900);
    EXPECT_EQ(created.second, 59);

    machine.Advance(0.0000002);  // 200 ns: over midnight
    // After Advance, 999,999,900 + 200 = 1,000,000,100 ns, which carries one second and with it
    // the minute, the hour and the day. The write therefore stamps the next day at 00:00:00 plus
    // 100 ns and keeps the file's identity.
    ASSERT_TRUE(file->WriteAt(0, 'a'));
    const FileTime written = *machine.LastWriteTime(path);
    EXPECT_EQ(written.day, 13);
    EXPECT_EQ(written.hour, 0);
    EXPECT_EQ(written.nanosecond, 100);
    EXPECT_EQ(written.identity, created.identity);
    EXPECT_EQ(machine.FileLength(path), 1);
    // The clock moves on a second before the close, yet the stamp stays at second 0.
    machine.Advance(1);
    ASSERT_TRUE(file->Close());
    EXPECT_EQ(machine.LastWriteTime(path)->second, 0) << "closing is no change";

    // A rename keeps the identity, a new file gets a new one, replacing gives
    // the target the source's identity, a cut keeps it.
    ASSERT_TRUE(machine.RenameFile(path, RunDir + "\\y.db"));
    EXPECT_EQ(machine.LastWriteTime(RunDir + "\\y.db")->identity, created.identity);
    // The rename moves neither the identity nor the time stamp.
    EXPECT_EQ(machine.LastWriteTime(RunDir + "\\y.db")->nanosecond, 100);
    ASSERT_TRUE(machine.CreateExclusive(RunDir + "\\z.db"));
    const std::uint64_t other = machine.LastWriteTime(RunDir + "\\z.db")->identity;
    EXPECT_NE(other, created.identity);
    // After the replace, z.db carries the identity that y.db had, not the one it had itself.
    ASSERT_TRUE(machine.ReplaceFile(RunDir + "\\y.db", RunDir + "\\z.db"));
    EXPECT_EQ(machine.LastWriteTime(RunDir + "\\z.db")->identity, created.identity);
    // The clock stood at 00:00:01 plus 100 ns. 2.5 more seconds make 00:00:03 plus 500,000,100 ns,
    // which is the stamp the cut gets, and the cut keeps the identity.
    machine.Advance(2.5);
    ASSERT_TRUE(machine.OpenRaw(RunDir + "\\z.db", OpenMode::Write));
    const FileTime cut = *machine.LastWriteTime(RunDir + "\\z.db");
    EXPECT_EQ(cut.identity, created.identity);
    EXPECT_EQ(cut.second, 3);
    EXPECT_EQ(cut.nanosecond, 500'000'100);
    ASSERT_TRUE(machine.CreateExclusive(RunDir + "\\w.db"));
    EXPECT_NE(machine.LastWriteTime(RunDir + "\\w.db")->identity, other);
    EXPECT_NE(machine.LastWriteTime(RunDir + "\\w.db")->identity, created.identity);

    // SetFileTime takes the calendar fields from the value, down to nanosecond 7, but leaves the
    // file's identity as it was.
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
    // Each call of the orphaned handle reports failure: writes, reads, the sync and the close
    // alike.
    EXPECT_FALSE(file->WriteAt(1, 'y'));
    EXPECT_FALSE(file->ReadAt(0, byte));
    EXPECT_FALSE(WriteAll(*file, "z"));
    EXPECT_FALSE(file->Sync());
    EXPECT_FALSE(file->Close());
}

// ------------------------------------------------------------------ clock

TEST(MemoryBackendClock, StartsAtAFixedMomentAndAdvancesAcrossCalendarEnds) {
    {
        // A fresh machine starts at a fixed moment, 15:03:08 with no nanoseconds.
        MemoryBackend machine;
        const LocalTime now = machine.Now();
        EXPECT_EQ((std::vector<int>{now.year, now.month, now.day, now.hour, now.minute, now.second, now.nanosecond}),
                  (std::vector<int>{2004, 3, 12, 15, 3, 8, 0}));
        // 15 * 3600 + 3 * 60 + 8 = 54188 seconds since midnight, which a float holds exactly.
        EXPECT_EQ(machine.SecondsSinceMidnight(), 54188.0f);
    }
    struct Case {
        LocalTime start;
        double seconds;
        LocalTime expected;
    };
    // Each start moves by the given seconds. Nanoseconds carry into seconds and across a day and a
    // year end, and a leap day exists only in leap years, a century year only when divisible by
    // 400. A 30-day month rolls into the next, negative steps go back across a year end and a leap
    // day, and a step from just before the Unix epoch crosses it.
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
        // SecondsSinceMidnight is a float, so it is compared with a float tolerance against the
        // expected time of day, with the nanoseconds as a fraction.
        EXPECT_FLOAT_EQ(machine.SecondsSinceMidnight(),
                        static_cast<float>(e.hour * 3600 + e.minute * 60 + e.second + e.nanosecond / 1e9));
    }
}

TEST(MemoryBackendClock, ClockStepMovesTimeOnAfterEveryReading) {
    MemoryBackend machine;
    machine.SetNow(LocalTime{2004, 3, 12, 23, 59, 59, 0});
    // With a step set, each reading of the clock returns the current time and then moves it on by
    // the step. The readings go 86399.0, then 86399.5; then Now reads exactly midnight of the next
    // day and moves the clock to 0.5.
    machine.SetClockStep(0.5);
    EXPECT_EQ(machine.SecondsSinceMidnight(), 86399.0f);
    EXPECT_EQ(machine.SecondsSinceMidnight(), 86399.5f);
    const LocalTime midnight = machine.Now();
    EXPECT_EQ(midnight.day, 13);
    EXPECT_EQ(midnight.hour, 0);
    // 0.5 is read and the clock moves to 1.0. The two PutFile calls stamp files without reading
    // the clock, so the next reading still returns 1.0.
    EXPECT_EQ(machine.SecondsSinceMidnight(), 0.5f);
    // File times are no reading of the clock: they do not move it.
    machine.PutFile(RunDir + "\\t", "");
    machine.PutFile(RunDir + "\\t", "x");
    EXPECT_EQ(machine.SecondsSinceMidnight(), 1.0f);
    // Setting the step back to 0 does not undo the move made by the last reading, so 1.5 is read.
    // From then on, readings no longer move the clock.
    machine.SetClockStep(0);
    EXPECT_EQ(machine.SecondsSinceMidnight(), 1.5f);
    EXPECT_EQ(machine.SecondsSinceMidnight(), 1.5f);
}

TEST(MemoryBackendClock, SleepMovesTheClockThenCallsTheHookAndScheduledActionsRunWhenDue) {
    MemoryBackend machine;
    machine.SetNow(LocalTime{2004, 3, 12, 10, 0, 0, 0});
    std::vector<std::string> events;
    // The hook runs after the clock has moved and reads it itself: 10 hours is 36000 seconds, plus
    // the 0.25 of the sleep.
    machine.OnSleep([&] { events.push_back("sleep at " + std::to_string(machine.SecondsSinceMidnight())); });
    machine.ScheduleAction(0.3, [&] { events.push_back("B"); });
    // Delays count in seconds from the moment an action is scheduled. Of the four actions, only A
    // at 0.2 falls within the 250 ms sleep, and the A2 it schedules with no delay runs in the same
    // move, before the hook.
    machine.ScheduleAction(0.2, [&] {
        events.push_back("A");
        machine.ScheduleAction(0, [&] { events.push_back("A2"); });  // due at once: runs within the same move
    });
    machine.ScheduleAction(5, [&] { events.push_back("late"); });
    machine.Sleep(250);
    EXPECT_EQ(events, (std::vector<std::string>{"A", "A2", "sleep at 36000.250000"}));
    events.clear();
    // With a step of 0.1, the next reading returns 0.25 first. The move that follows runs B during
    // the reading itself.
    machine.SetClockStep(0.1);
    machine.SecondsSinceMidnight();  // moves to .35: B is due
    EXPECT_EQ(events, std::vector<std::string>{"B"});
    machine.SetClockStep(0);
    // 0.35 + 4.7 = 5.05 passes the 5-second action. The further advance runs nothing, because each
    // action runs once.
    machine.Advance(4.7);
    EXPECT_EQ(events, (std::vector<std::string>{"B", "late"}));
    machine.Advance(10);
    EXPECT_EQ(events.size(), 2U) << "actions run once";
}

// ------------------------------------------------------------ time zones

// A made-up zone: one hour east of UTC, two from its change of 2026-03-29
// 01:00 UTC on.
constexpr std::int64_t ZoneChange = 1774746000;
// Gives the offset in seconds east of UTC for an instant given in seconds since the Unix epoch.
// The change instant itself already gets the later offset.
int ShiftingZone(std::int64_t utcSeconds) { return utcSeconds < ZoneChange ? 3600 : 7200; }

TEST(MemoryBackendTimeZone, AFreshMachineIsOnUtcAndSetLocalZoneGivesTheOffsetOfEachInstant) {
    // A fresh machine answers offset 0 for any instant, including one before the Unix epoch.
    MemoryBackend machine;
    for (std::int64_t at : {std::int64_t{0}, ZoneChange - 1, ZoneChange, std::int64_t{-86400}})
        EXPECT_EQ(machine.LocalUtcOffset(at), 0) << at;
    // Now is read before the zone is set, so the two readings can be compared field by field,
    // leaving out the nanoseconds.
    const LocalTime before = machine.Now();
    machine.SetLocalZone(ShiftingZone);
    EXPECT_EQ(machine.LocalUtcOffset(ZoneChange - 1), 3600);
    EXPECT_EQ(machine.LocalUtcOffset(ZoneChange), 7200);
    const LocalTime after = machine.Now();
    EXPECT_EQ((std::vector<int>{after.year, after.month, after.day, after.hour, after.minute, after.second}),
              (std::vector<int>{before.year, before.month, before.day, before.hour, before.minute, before.second}))
        << "the clock is a local time as set: the zone does not move it";
    // Refused set-ups throw std::logic_error: a null local zone, an empty zone name and a null
    // zone function. The zone set before them stays in force.
    EXPECT_THROW(machine.SetLocalZone(nullptr), std::logic_error);
    EXPECT_THROW(machine.AddTimeZone("", ShiftingZone), std::logic_error);
    EXPECT_THROW(machine.AddTimeZone("Test/None", nullptr), std::logic_error);
    EXPECT_EQ(machine.LocalUtcOffset(ZoneChange), 7200) << "a refused set-up changes nothing";
}

TEST(MemoryBackendTimeZone, UseTimeZoneChoosesAnAddedZoneOrUtcAndAnUnknownNameChangesNothing) {
    MemoryBackend machine;
    struct Installed {
        // Installs the machine for the Platform free functions and takes it out again when the
        // scope ends, also when an assertion leaves the test early.
        explicit Installed(Backend* backend) { InstallBackend(backend); }
        ~Installed() { InstallBackend(nullptr); }
    } installed(&machine);
    // The local zone starts one hour west of UTC. Adding named zones keeps it in force until
    // UseTimeZone chooses one of them.
    machine.SetLocalZone([](std::int64_t) { return -3600; });
    machine.AddTimeZone("Test/Shifting", ShiftingZone);
    machine.AddTimeZone("Test/West", [](std::int64_t) { return -(5 * 3600 + 30 * 60); });
    EXPECT_EQ(Platform::LocalUtcOffset(ZoneChange), -3600) << "adding a zone does not choose it";
    // Each choice in turn, through the platform layer: whether the name is
    // known, then the offsets just before and at the change.
    struct Choice {
        std::string name;
        bool known;
        int before, at;
    };
    // The choices run in order on one machine. An unknown name, a name in other letter case or an
    // empty name leaves the zone chosen before in force, and UTC is known without being added.
    // Test/West gives -(5 * 3600 + 30 * 60) = -19800 at both instants.
    const Choice choices[] = {
        {"Test/Shifting", true, 3600, 7200},
        {"No/Such_Zone", false, 3600, 7200},
        {"test/shifting", false, 3600, 7200},  // names are compared exactly
        {"", false, 3600, 7200},
        {"Test/West", true, -19800, -19800},
        {"UTC", true, 0, 0},
        {"Test/Shifting", true, 3600, 7200},
    };
    for (const Choice& c : choices) {
        // The marker set first shows that a known name leaves the error untouched, while an
        // unknown name writes No such file or directory.
        SetLastError("none");
        EXPECT_EQ(Platform::UseTimeZone(c.name), c.known) << "\"" << c.name << "\"";
        EXPECT_EQ(Platform::LastError(), c.known ? "none" : "No such file or directory") << "\"" << c.name << "\"";
        EXPECT_EQ(Platform::LocalUtcOffset(ZoneChange - 1), c.before) << "\"" << c.name << "\"";
        EXPECT_EQ(Platform::LocalUtcOffset(ZoneChange), c.at) << "\"" << c.name << "\"";
    }
    // A zone added again under its name replaces the first, for a later choice.
    machine.AddTimeZone("Test/West", [](std::int64_t) { return -7 * 3600; });
    EXPECT_EQ(Platform::LocalUtcOffset(ZoneChange), 7200);
    EXPECT_TRUE(Platform::UseTimeZone("Test/West"));
    EXPECT_EQ(Platform::LocalUtcOffset(ZoneChange), -7 * 3600);
}

// ------------------------------------------------------------ fault injection

// One step of a scripted run, with the number of operations it counts.
struct Step {
    const char* name;
    // Receives the machine and the handles opened so far. Steps index the vector by position, so
    // the order of the script fixes which handle f[0] to f[5] is.
    std::function<void(MemoryBackend&, std::vector<std::unique_ptr<RawFile>>&)> run;
    // How much OperationCount grows when the step runs, either 0 or 1.
    int counted;
};

const std::string Db = RunDir + "\\Plaitor.cfg";
// The name the database is renamed to and later deleted under.
const std::string Swap = RunDir + "\\DSP.Plaitor.TMP";

// Drives one database through the operations whose counting is pinned down. Opening an existing
// file for reading, appending or binary access counts nothing, and neither does a read or the
// close of a read handle. In this script, writes, syncs, closes of written handles, creations,
// renames, deletes (even a failing one), folders, cuts and replaces each count one. f[0] reads,
// f[1] appends to the existing file, f[2] recreates it by append after the rename, f[3] opens it
// for binary access, f[4] cuts the lock file and f[5] creates Sub\r.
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
        {"read at",
         [](MemoryBackend&, Files& f) {
             char c;
             f[3]->ReadAt(0, c);
         },
         0},
        {"write at", [](MemoryBackend&, Files& f) { f[3]->WriteAt(0, 'A'); }, 1},
        {"close binary", [](MemoryBackend&, Files& f) { f[3]->Close(); }, 1},
        {"exclusive", [](MemoryBackend& m, Files&) { m.CreateExclusive(RunDir + "\\lock"); }, 1},
        {"folder", [](MemoryBackend& m, Files&) { m.MakeDirectory(RunDir + "\\Sub"); }, 1},
        {"cut", [](MemoryBackend& m, Files& f) { f.push_back(m.OpenRaw(RunDir + "\\lock", OpenMode::Write)); }, 1},
        {"write lock", [](MemoryBackend&, Files& f) { WriteAll(*f[4], "me"); }, 1},
        {"replace", [](MemoryBackend& m, Files&) { m.ReplaceFile(RunDir + "\\lock", Db); }, 1},
        {"create by binary",
         [](MemoryBackend& m, Files& f) { f.push_back(m.OpenRaw(RunDir + "\\Sub\\r", OpenMode::Binary)); }, 1},
        {"sync binary", [](MemoryBackend&, Files& f) { f[5]->Sync(); }, 1},
    };
}

// The machine as it is after each prefix of the script, folders included.
struct Scene {
    // Snapshot lists only files, so whether Sub exists is kept beside them, because making it is a
    // counted step.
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
    // The lock file, holding me, replaced the database and Swap was deleted. Only the database and
    // the empty file made in Sub remain.
    EXPECT_EQ(Snapshot(machine), (std::map<std::string, std::string>{{Db, "me"}, {RunDir + "\\Sub\\r", ""}}));
    // Setting a stop restarts the count from zero.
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
        // after[0] is the machine before any step. A state is kept only after a counted step, so
        // after[j] is the machine once j operations are done.
        after.push_back(Capture(machine));
        for (const Step& step : Script()) {
            step.run(machine, files);
            if (step.counted != 0) after.push_back(Capture(machine));
        }
    }
    // The 19 counted steps of the script give 20 states.
    const std::int64_t n = static_cast<std::int64_t>(after.size()) - 1;
    ASSERT_EQ(n, 19);

    // Stopping at k throws Stopped from the k-th counted operation before that operation takes
    // effect. The machine must then look exactly as after k - 1 operations, with that many
    // counted.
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
            // Stopped carries the number of the operation it prevented.
            stoppedAt = stopped.operation;
        }
        ASSERT_EQ(stoppedAt, k);
        EXPECT_EQ(machine.OperationCount(), k - 1);
        EXPECT_EQ(Capture(machine), after[static_cast<std::size_t>(k - 1)]);

        // The process is dead: further changes throw again and change nothing,
        // closing quietly fails, dropping files is safe.
        EXPECT_THROW(machine.DeleteFile(Db), Stopped);
        EXPECT_THROW(machine.OpenRaw(RunDir + "\\another", OpenMode::Write), Stopped);
        // Closing after the stop must not throw, even where a close would be a counted operation,
        // so a destructor that closes cannot end the program.
        for (auto& file : files) {
            if (file) {
                EXPECT_NO_THROW(file->Close());
            }
        }
        EXPECT_EQ(Capture(machine), after[static_cast<std::size_t>(k - 1)]);

        // Another process goes on where the dead one left the files.
        machine.SimulateProcessDeath();
        // Simulating the death lifts the stop and starts the count again, so the next process's
        // first change is operation 1 and lands.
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
    // A lock id of 0 means refused; this lock is held by the process that is about to die.
    const int lock = machine.LockPath(path);
    ASSERT_NE(lock, 0);
    machine.StopAtOperation(1);  // counts from here: the next write
    EXPECT_THROW(WriteAll(*writer, "second\r\n"), Stopped);
    machine.SimulateProcessDeath();

    // Handles of the dead process do nothing: the write, the sync and the close all fail. Neither
    // the stopped second line nor the third reached the file.
    EXPECT_FALSE(WriteAll(*writer, "third\r\n"));
    EXPECT_FALSE(writer->Sync());
    EXPECT_FALSE(writer->Close());
    EXPECT_EQ(machine.FileBytes(path), "first\r\n");
    EXPECT_EQ(machine.OperationCount(), 0) << "nothing of the dead process is counted";
    // The dead process's lock was released, so the path can be locked again.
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
        // Runs Close while the runtime_error below unwinds the stack. If Close threw Stopped then,
        // std::terminate would end the test program.
        ~Guard() { file->Close(); }
    };
    auto file = machine.OpenRaw(RunDir + "\\g.txt", OpenMode::Write);
    ASSERT_TRUE(file);
    // The next counted operation is the Close in the guard's destructor, because the open that
    // made the file was counted before the stop was set.
    machine.StopAtOperation(1);
    bool reached = false;
    try {
        Guard guard{file.get()};
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
        reached = true;
    }
    EXPECT_TRUE(reached);
    // The Close was the stopping operation. It failed quietly, yet the machine treats the process
    // as stopped, so the next change throws.
    EXPECT_THROW(machine.DeleteFile(RunDir + "\\g.txt"), Stopped) << "the Close stopped the process";
}

// ------------------------------------------------------------ failing the n-th

using Fault = MemoryBackend::Fault;

// A machine with the open files of a scripted run.
struct Rig {
    MemoryBackend machine;
    std::vector<std::unique_ptr<RawFile>> files;
    // A missing file reads as the marker (missing), so comparisons with an expected string need no
    // optional.
    std::string Bytes(const std::string& path) const { return machine.FileBytes(path).value_or("(missing)"); }
    // Asks KindOf, which reports a held file as a file and a folder as a folder, so only a file
    // counts here.
    bool Exists(const std::string& path) { return machine.KindOf(path) == PathKind::File; }
};

// Builds the paths f0, f1 and so on in the run directory. f0 is the replace target and f11 to f13
// are the rename targets.
std::string At(int i) { return RunDir + "\\f" + std::to_string(i); }

// One kind of operation, tried three times (i = 1, 2, 3): `act` does exactly
// one operation of the kind (and maybe others of other kinds); `tookPlace`,
// when given, tells right after it whether its effect is there.
struct FaultCase {
    const char* name;
    Fault kind;
    // Arranges the rig before the failure is set, so what it does is not counted against the kind.
    // It is null when nothing is needed.
    std::function<void(Rig&)> setUp;
    std::function<bool(Rig&, int)> act;
    // Null where the effect of the operation cannot be seen in the files, as for a sync or a
    // close.
    std::function<bool(Rig&, int)> tookPlace;
};

// Builds one case per operation that can be made to fail, each with its fault kind. Write,
// WriteAt, WriteSpanAt and Truncate count as Write, Sync as Flush, Close as Close, and RenameFile
// and ReplaceFile as Rename. Every creating open and CreateExclusive count as Create. Each attempt
// i touches a different byte, offset, length or path (WriteAt at i, spans at 2, 4 and 6, truncates
// to 5, 4 and 3), so tookPlace can tell which attempts landed.
std::vector<FaultCase> FaultCases() {
    const std::string file = RunDir + "\\data.bin";
    // Returns a set-up that puts the file with the given bytes and opens it, so the handle is
    // files[0] for every act.
    auto openFile = [file](OpenMode mode, const std::string& bytes) {
        return [file, mode, bytes](Rig& r) {
            r.machine.PutFile(file, bytes);
            r.files.push_back(r.machine.OpenRaw(file, mode));
        };
    };
    // Puts f1 to f3 with the bytes n1 to n3; these files are the sources of the renames and
    // replaces.
    auto putThree = [](Rig& r) {
        for (int i = 1; i <= 3; ++i) r.machine.PutFile(At(i), "n" + std::to_string(i));
    };
    // The file stays open: its close would be one more operation.
    auto opens = [](OpenMode mode) {
        return [mode](Rig& r, int i) {
            r.files.push_back(r.machine.OpenRaw(At(i), mode));
            return r.files.back() != nullptr;
        };
    };
    // A creation took place when a file now stands at the path.
    auto created = [](Rig& r, int i) { return r.Exists(At(i)); };
    return {
        {"Write", Fault::Write, openFile(OpenMode::Append, ""),
         [](Rig& r, int i) { return WriteAll(*r.files[0], std::string(1, static_cast<char>('0' + i))); },
         [file](Rig& r, int i) { return r.Bytes(file).find(static_cast<char>('0' + i)) != std::string::npos; }},
        {"WriteAt", Fault::Write, openFile(OpenMode::Binary, "......"),
         [](Rig& r, int i) { return r.files[0]->WriteAt(i, 'x'); },
         [file](Rig& r, int i) { return r.Bytes(file)[static_cast<std::size_t>(i)] == 'x'; }},
        {"WriteSpanAt", Fault::Write, openFile(OpenMode::Binary, ".........."),
         [](Rig& r, int i) { return r.files[0]->WriteSpanAt(2 * i, "xy", 2); },
         [file](Rig& r, int i) { return r.Bytes(file).substr(static_cast<std::size_t>(2 * i), 2) == "xy"; }},
        {"Truncate", Fault::Write, openFile(OpenMode::Binary, "abcdef"),
         [](Rig& r, int i) { return r.files[0]->Truncate(6 - i); },
         [file](Rig& r, int i) { return r.machine.FileLength(file) == 6 - i; }},
        {"Sync", Fault::Flush, openFile(OpenMode::Write, ""),
         [](Rig& r, int i) { return WriteAll(*r.files[0], std::to_string(i)) && r.files[0]->Sync(); }, nullptr},
        {"Close", Fault::Close, nullptr,
         [](Rig& r, int i) {
             auto f = r.machine.OpenRaw(At(i), OpenMode::Write);
             return f != nullptr && WriteAll(*f, "x") && f->Close();
         },
         nullptr},
        {"RenameFile", Fault::Rename, putThree, [](Rig& r, int i) { return r.machine.RenameFile(At(i), At(i + 10)); },
         [](Rig& r, int i) { return !r.Exists(At(i)) && r.Bytes(At(i + 10)) == "n" + std::to_string(i); }},
        {"ReplaceFile", Fault::Rename, putThree, [](Rig& r, int i) { return r.machine.ReplaceFile(At(i), At(0)); },
         [](Rig& r, int i) { return !r.Exists(At(i)) && r.Bytes(At(0)) == "n" + std::to_string(i); }},
        {"open for Write", Fault::Create, nullptr, opens(OpenMode::Write), created},
        {"open for Append", Fault::Create, nullptr, opens(OpenMode::Append), created},
        {"open for Binary", Fault::Create, nullptr, opens(OpenMode::Binary), created},
        {"open for CreateNew", Fault::Create, nullptr, opens(OpenMode::CreateNew), created},
        {"CreateExclusive", Fault::Create, nullptr, [](Rig& r, int i) { return r.machine.CreateExclusive(At(i)); },
         created},
    };
}

// The operation count of each step in a run without faults.
std::vector<std::int64_t> CountsWithoutFaults(const FaultCase& c) {
    // Runs the three attempts with no failure set, checks that each succeeds and takes effect, and
    // keeps OperationCount after each. The faulty runs below must reach the same counts.
    Rig rig;
    if (c.setUp) c.setUp(rig);
    std::vector<std::int64_t> counts;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(c.act(rig, i)) << "without faults";
        if (c.tookPlace) {
            EXPECT_TRUE(c.tookPlace(rig, i)) << "without faults";
        }
        counts.push_back(rig.machine.OperationCount());
    }
    return counts;
}

TEST(MemoryBackendFailNth, TheNthOperationOfEachKindFailsWithItsReasonAndDoesNotTakePlace) {
    for (const FaultCase& c : FaultCases()) {
        const std::vector<std::int64_t> counts = CountsWithoutFaults(c);
        for (bool sticky : {false, true}) {
            for (int n = 1; n <= 3; ++n) {
                SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n) + (sticky ? " sticky" : ""));
                Rig rig;
                if (c.setUp) c.setUp(rig);
                const std::string reason = "fault " + std::to_string(n);
                rig.machine.FailNth(c.kind, n, reason, sticky);
                for (int i = 1; i <= 3; ++i) {
                    // Without sticky, only attempt n fails; with sticky, every attempt from n on
                    // fails.
                    const bool fails = i == n || (sticky && i > n);
                    // The marker shows that a failure writes its own reason; a success is not
                    // checked against it.
                    SetLastError("stale");
                    EXPECT_EQ(c.act(rig, i), !fails) << "attempt " << i;
                    if (fails) {
                        EXPECT_EQ(LastError(), reason) << "attempt " << i;
                    }
                    if (c.tookPlace) {
                        EXPECT_EQ(c.tookPlace(rig, i), !fails) << "attempt " << i;
                    }
                    // A failed operation is still an operation for the stop.
                    EXPECT_EQ(rig.machine.OperationCount(), counts[static_cast<std::size_t>(i - 1)]) << "attempt " << i;
                }
                // FailNth restarted the count of the kind, and each act does exactly one operation
                // of that kind. After three attempts the count is therefore 3, failed attempts
                // included.
                EXPECT_EQ(rig.machine.CountOf(c.kind), 3);
            }
        }
    }
}

TEST(MemoryBackendFailNth, CountsAreKeptPerKindAndRestartWithEachFailNth) {
    MemoryBackend machine;
    auto f = machine.OpenRaw(RunDir + "\\a", OpenMode::Write);  // a Create
    ASSERT_TRUE(f);
    ASSERT_TRUE(WriteAll(*f, "a"));
    ASSERT_TRUE(WriteAll(*f, "b"));
    ASSERT_TRUE(f->Sync());
    ASSERT_TRUE(f->Close());
    ASSERT_TRUE(machine.RenameFile(RunDir + "\\a", RunDir + "\\b"));
    // One creating open, two writes, one sync, one close and one rename, each counted under its
    // own kind.
    EXPECT_EQ(machine.CountOf(Fault::Create), 1);
    EXPECT_EQ(machine.CountOf(Fault::Write), 2);
    EXPECT_EQ(machine.CountOf(Fault::Flush), 1);
    EXPECT_EQ(machine.CountOf(Fault::Close), 1);
    EXPECT_EQ(machine.CountOf(Fault::Rename), 1);

    // Reads, and syncs and closes of files open for reading, count for none.
    auto r = machine.OpenRaw(RunDir + "\\b", OpenMode::Read);
    ASSERT_TRUE(r);
    // A read handle's sync and close succeed and count under no kind.
    EXPECT_TRUE(r->Sync());
    EXPECT_TRUE(r->Close());
    EXPECT_EQ(machine.CountOf(Fault::Flush), 1);
    EXPECT_EQ(machine.CountOf(Fault::Close), 1);

    // Failing the second write, with the default reason and not sticky, restarts the Write count
    // from 2 to 0.
    machine.FailNth(Fault::Write, 2);
    EXPECT_EQ(machine.CountOf(Fault::Write), 0);
    EXPECT_EQ(machine.CountOf(Fault::Rename), 1) << "other kinds keep their count";
    auto g = machine.OpenRaw(RunDir + "\\b", OpenMode::Append);
    ASSERT_TRUE(g);
    EXPECT_TRUE(WriteAll(*g, "c"));
    SetLastError("stale");
    // d is the second write since the restart and fails with the default reason. c before it and e
    // after it land, giving abce.
    EXPECT_FALSE(WriteAll(*g, "d"));
    EXPECT_EQ(LastError(), "Input/output error") << "the default reason";
    EXPECT_TRUE(WriteAll(*g, "e"));
    EXPECT_EQ(machine.FileBytes(RunDir + "\\b"), "abce");

    // n = 0 switches a sticky failure off.
    machine.FailNth(Fault::Write, 1, "No space left on device", true);
    // From the first write on, every write fails until FailNth with n = 0 turns the failure off.
    EXPECT_FALSE(WriteAll(*g, "f"));
    EXPECT_FALSE(WriteAll(*g, "g"));
    machine.FailNth(Fault::Write, 0);
    EXPECT_TRUE(WriteAll(*g, "h"));
    EXPECT_EQ(machine.FileBytes(RunDir + "\\b"), "abceh");
}

TEST(MemoryBackendFailNth, AStopComesFirstAndAFailureOutlivesTheProcess) {
    MemoryBackend machine;
    auto f = machine.OpenRaw(RunDir + "\\a", OpenMode::Write);
    ASSERT_TRUE(f);
    // Both are set for the same write. The stop wins: the write throws and is not counted as a
    // Write.
    machine.FailNth(Fault::Write, 1, "fault", true);
    machine.StopAtOperation(1);
    EXPECT_THROW(WriteAll(*f, "x"), Stopped);
    EXPECT_EQ(machine.CountOf(Fault::Write), 0) << "an operation that a stop prevents is not counted as a failure";
    machine.SimulateProcessDeath();
    auto g = machine.OpenRaw(RunDir + "\\a", OpenMode::Append);
    ASSERT_TRUE(g);
    // The sticky failure survives the death of the process. The new process's first write fails,
    // is counted once and leaves the file empty.
    EXPECT_FALSE(WriteAll(*g, "y")) << "the disk is the same disk";
    EXPECT_EQ(machine.OperationCount(), 1) << "the failed write";
    EXPECT_EQ(machine.CountOf(Fault::Write), 1);
    EXPECT_EQ(machine.FileBytes(RunDir + "\\a"), "");
}

// ------------------------------------------------------------- power loss

struct LossCase {
    const char* name;
    std::function<void(MemoryBackend&)> run;
    // Missing files are absent from the map, as in Snapshot.
    std::map<std::string, std::string> after;  // every file after the loss
};

const std::string Target = RunDir + "\\T.dbk";
const std::string Fresh = RunDir + "\\T.dbk.1.new";

// Writes a file with the given bytes; syncs it before closing when asked.
void WriteFile(MemoryBackend& m, const std::string& path, OpenMode mode, const std::string& bytes, bool sync) {
    auto f = m.OpenRaw(path, mode);
    // An ASSERT in a void helper returns from the helper only; the failure is still recorded for
    // the test.
    ASSERT_TRUE(f);
    ASSERT_TRUE(WriteAll(*f, bytes));
    if (sync) {
        ASSERT_TRUE(f->Sync());
    }
    ASSERT_TRUE(f->Close());
}

TEST(MemoryBackendPowerLoss, FilesGoBackToWhatTheirLastSyncLeft) {
    // Each case starts from Target holding old and ends with a power loss. Writes and in-place
    // spans last only up to the last successful sync of their file, while cuts, truncates,
    // renames, deletions and creations last at once. A replace puts the source's synced bytes
    // under the target's name, which is why replacing with a never-synced file leaves the target
    // empty.
    const LossCase cases[] = {
        {"set-up counts as synced", [](MemoryBackend&) {}, {{Target, "old"}}},
        {"an append without sync is lost",
         [](MemoryBackend& m) { WriteFile(m, Target, OpenMode::Append, "+more", false); },
         {{Target, "old"}}},
        {"an append with sync stays",
         [](MemoryBackend& m) { WriteFile(m, Target, OpenMode::Append, "+more", true); },
         {{Target, "old+more"}}},
        {"bytes after the last sync are lost",
         [](MemoryBackend& m) {
             auto f = m.OpenRaw(Target, OpenMode::Append);
             ASSERT_TRUE(f);
             ASSERT_TRUE(WriteAll(*f, "+1"));
             // +1 is synced and +2 is not, so the loss keeps old+1.
             ASSERT_TRUE(f->Sync());
             ASSERT_TRUE(WriteAll(*f, "+2"));
         },
         {{Target, "old+1"}}},
        {"a new file never synced is empty",
         [](MemoryBackend& m) { WriteFile(m, Fresh, OpenMode::CreateNew, "new", false); },
         {{Target, "old"}, {Fresh, ""}}},
        {"a replace without a sync before it leaves the target empty",
         [](MemoryBackend& m) {
             WriteFile(m, Fresh, OpenMode::CreateNew, "new", false);
             ASSERT_TRUE(m.ReplaceFile(Fresh, Target));
         },
         {{Target, ""}}},
        {"a replace after a sync leaves the new bytes",
         [](MemoryBackend& m) {
             WriteFile(m, Fresh, OpenMode::CreateNew, "new", true);
             ASSERT_TRUE(m.ReplaceFile(Fresh, Target));
         },
         {{Target, "new"}}},
        {"a cut is durable at once",
         [](MemoryBackend& m) { WriteFile(m, Target, OpenMode::Write, "rewritten", false); },
         {{Target, ""}}},
        {"a truncate is durable at once",
         [](MemoryBackend& m) {
             auto f = m.OpenRaw(Target, OpenMode::Binary);
             ASSERT_TRUE(f);
             ASSERT_TRUE(f->Truncate(1));
             ASSERT_TRUE(f->WriteSpanAt(1, "LD", 2));
         },
         {{Target, "o"}}},
        {"a span written in place is lost without sync",
         [](MemoryBackend& m) {
             auto f = m.OpenRaw(Target, OpenMode::Binary);
             ASSERT_TRUE(f);
             ASSERT_TRUE(f->WriteSpanAt(0, "N", 1));
             ASSERT_TRUE(f->Sync());
             ASSERT_TRUE(f->WriteSpanAt(1, "EW", 2));
         },
         {{Target, "Nld"}}},
        {"a failed sync makes nothing durable",
         [](MemoryBackend& m) {
             auto f = m.OpenRaw(Target, OpenMode::Append);
             ASSERT_TRUE(f);
             ASSERT_TRUE(WriteAll(*f, "+x"));
             m.FailNth(Fault::Flush, 1);
             ASSERT_FALSE(f->Sync());
         },
         {{Target, "old"}}},
        {"renames and deletions stay",
         [](MemoryBackend& m) {
             m.PutFile(Fresh, "other");
             ASSERT_TRUE(m.RenameFile(Target, RunDir + "\\moved"));
             ASSERT_TRUE(m.DeleteFile(Fresh));
             ASSERT_TRUE(m.CreateExclusive(RunDir + "\\lock"));
         },
         {{RunDir + "\\moved", "old"}, {RunDir + "\\lock", ""}}},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBackend machine;
        // PutFile counts as synced, so old is what survives when nothing else happens.
        machine.PutFile(Target, "old");
        c.run(machine);
        machine.SimulatePowerLoss();
        EXPECT_EQ(Snapshot(machine), c.after);
        // A power loss ends every process, so the count starts again from zero.
        EXPECT_EQ(machine.OperationCount(), 0);
    }
}

TEST(MemoryBackendPowerLoss, TheProcessDiesWithItsFilesAndLocks) {
    MemoryBackend machine;
    // The open for Write cuts the file at once and that cut lasts; abc is never synced.
    auto f = machine.OpenRaw(Target, OpenMode::Write);
    ASSERT_TRUE(f);
    ASSERT_TRUE(WriteAll(*f, "abc"));
    ASSERT_NE(machine.LockPath(Target), 0);
    machine.SimulatePowerLoss();
    EXPECT_FALSE(WriteAll(*f, "def"));
    EXPECT_FALSE(f->Sync());
    EXPECT_EQ(machine.FileBytes(Target), "");
    // The lock of the ended process is gone.
    EXPECT_NE(machine.LockPath(Target), 0);
}

// A rewrite stopped at every operation and then hit by a power loss must
// leave the old or the new bytes: a writer that syncs before the replace
// passes, one that leaves the sync out is found.
TEST(MemoryBackendPowerLoss, AStopAtEveryStepThenAPowerLossFindsAMissingSync) {
    for (bool syncs : {true, false}) {
        SCOPED_TRACE(syncs ? "with sync" : "without sync");
        // Makes the new file, writes it, syncs it when asked, closes it and replaces the target,
        // returning at the first failure. The run counts 5 operations with the sync and 4 without
        // it.
        auto rewrite = [syncs](MemoryBackend& m) {
            auto f = m.OpenRaw(Fresh, OpenMode::CreateNew);
            if (!f || !WriteAll(*f, "new bytes") || (syncs && !f->Sync()) || !f->Close()) return;
            m.ReplaceFile(Fresh, Target);
        };
        std::int64_t steps = 0;
        {
            MemoryBackend machine;
            machine.PutFile(Target, "old bytes");
            rewrite(machine);
            // The reference run without stops gives the number of counted operations.
            steps = machine.OperationCount();
            ASSERT_EQ(machine.FileBytes(Target), "new bytes");
        }
        std::set<std::string> seen;
        // k = steps + 1 lies past the last operation, so that run finishes unstopped before the
        // loss. Every earlier k stops one step of the rewrite.
        for (std::int64_t k = 1; k <= steps + 1; ++k) {
            MemoryBackend machine;
            machine.PutFile(Target, "old bytes");
            machine.StopAtOperation(k);
            try {
                rewrite(machine);
            } catch (const Stopped&) {}
            machine.SimulatePowerLoss();
            seen.insert(machine.FileBytes(Target).value_or("(missing)"));
        }
        // With the sync, the target is always whole, holding either the old bytes or the new ones.
        // Without it, a replace that happened leaves an empty target after the loss.
        if (syncs) {
            EXPECT_EQ(seen, (std::set<std::string>{"old bytes", "new bytes"}));
        } else {
            EXPECT_TRUE(seen.count("")) << "the missing sync is seen";
        }
    }
}

// ---------------------------------------------------------------- full disk

struct SpaceCase {
    const char* name;
    std::int64_t space;
    std::function<bool(MemoryBackend&)> act;  // on Target, put as "abc"
    bool succeeds;
    std::optional<std::string> bytes;  // of Target after
    std::int64_t left;
};

TEST(MemoryBackendSpace, WritesTakeRoomAndCutsGiveItBack) {
    auto open = [](MemoryBackend& m, OpenMode mode) { return m.OpenRaw(Target, mode); };
    // Target holds abc and SetSpaceLeft is applied after it, so the room left counts only what
    // each act does. An append of four bytes with room 2 lands de and fails. A span at 1 grows abc
    // by one byte and needs 1 byte of room, while a span at 2 needs 2, lands XY and fails. A
    // truncate to 5 needs 2 and, unlike a write, lands whole or not at all.
    const SpaceCase cases[] = {
        {"an append that fits", 4,
         [&](MemoryBackend& m) {
             auto f = open(m, OpenMode::Append);
             return WriteAll(*f, "defg");
         },
         true, "abcdefg", 0},
        {"an append that does not fit writes what does", 2,
         [&](MemoryBackend& m) {
             auto f = open(m, OpenMode::Append);
             return WriteAll(*f, "defg");
         },
         false, "abcde", 0},
        {"an overwrite in place takes no room", 0,
         [&](MemoryBackend& m) {
             auto f = open(m, OpenMode::Binary);
             return f->WriteSpanAt(0, "XYZ", 3);
         },
         true, "XYZ", 0},
        {"a span over the end takes room for its growth only", 1,
         [&](MemoryBackend& m) {
             auto f = open(m, OpenMode::Binary);
             return f->WriteSpanAt(1, "XYZ", 3);
         },
         true, "aXYZ", 0},
        {"a span over the end that does not fit", 1,
         [&](MemoryBackend& m) {
             auto f = open(m, OpenMode::Binary);
             return f->WriteSpanAt(2, "XYZ", 3);
         },
         false, "abXY", 0},
        {"one byte beyond a full disk", 0,
         [&](MemoryBackend& m) {
             auto f = open(m, OpenMode::Binary);
             return f->WriteAt(3, 'd');
         },
         false, "abc", 0},
        {"a truncate that grows takes room", 3,
         [&](MemoryBackend& m) {
             auto f = open(m, OpenMode::Binary);
             return f->Truncate(5);
         },
         true, std::string("abc\0\0", 5), 1},
        {"a truncate that cannot grow changes nothing", 1,
         [&](MemoryBackend& m) {
             auto f = open(m, OpenMode::Binary);
             return f->Truncate(5);
         },
         false, "abc", 1},
        {"a truncate that cuts gives room back", 0,
         [&](MemoryBackend& m) {
             auto f = open(m, OpenMode::Binary);
             return f->Truncate(1);
         },
         true, "a", 2},
        {"an open for Write gives the old bytes back", 0,
         [&](MemoryBackend& m) {
             auto f = open(m, OpenMode::Write);
             return WriteAll(*f, "xyz");
         },
         true, "xyz", 0},
        {"a delete gives the bytes back", 0, [](MemoryBackend& m) { return m.DeleteFile(Target); }, true, std::nullopt,
         3},
        {"a replace gives the old target's bytes back", 0,
         [](MemoryBackend& m) {
             m.PutFile(Fresh, "n");
             return m.ReplaceFile(Fresh, Target);
         },
         true, "n", 3},
        {"a rename takes no room", 0, [](MemoryBackend& m) { return m.RenameFile(Target, Fresh); }, true, std::nullopt,
         0},
    };
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBackend machine;
        machine.PutFile(Target, "abc");
        machine.SetSpaceLeft(c.space);
        SetLastError("stale");
        EXPECT_EQ(c.act(machine), c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(LastError(), "No space left on device");
        }
        EXPECT_EQ(machine.FileBytes(Target), c.bytes);
        EXPECT_EQ(machine.SpaceLeft(), c.left);
    }
}

TEST(MemoryBackendSpace, AFullDiskStaysFullUntilRoomIsGivenBackAndNothingMeansNoLimit) {
    MemoryBackend machine;
    // There is no limit until one is set: SpaceLeft is empty and any write fits.
    EXPECT_EQ(machine.SpaceLeft(), std::nullopt);
    auto big = machine.OpenRaw(RunDir + "\\big", OpenMode::Write);
    ASSERT_TRUE(big);
    EXPECT_TRUE(WriteAll(*big, std::string(1 << 20, 'x')));

    machine.SetSpaceLeft(5);
    auto log = machine.OpenRaw(RunDir + "\\log", OpenMode::Append);
    ASSERT_TRUE(log);
    // With five bytes of room, 12345 lands and the write fails; the next write finds no room at
    // all.
    EXPECT_FALSE(WriteAll(*log, "1234567"));
    EXPECT_FALSE(WriteAll(*log, "8")) << "still full";
    EXPECT_EQ(machine.FileBytes(RunDir + "\\log"), "12345");
    // Cutting big gives its bytes back even though they were written before any limit, so the room
    // becomes 0 + (1 << 20).
    EXPECT_TRUE(big->Truncate(0));
    EXPECT_EQ(machine.SpaceLeft(), 1 << 20);
    EXPECT_TRUE(WriteAll(*log, "67"));

    // A power loss gives back the room of the bytes it drops.
    const std::int64_t before = *machine.SpaceLeft();
    machine.SimulatePowerLoss();
    EXPECT_EQ(machine.FileBytes(RunDir + "\\log"), "");
    // log was never synced, so the loss drops its seven bytes, 12345 plus 67, and the room grows
    // by 7.
    EXPECT_EQ(machine.SpaceLeft(), before + 7);

    machine.SetSpaceLeft(std::nullopt);
    auto again = machine.OpenRaw(RunDir + "\\log", OpenMode::Append);
    ASSERT_TRUE(again);
    EXPECT_TRUE(WriteAll(*again, std::string(3 << 20, 'y')));
}

// ------------------------------------------------------------ access bits

TEST(MemoryBackendAccess, NewFilesAndFoldersHaveDefaultBitsAndFilesKeepTheirOwn) {
    MemoryBackend machine;
    machine.PutFile(Target, "old");
    // New files get 0644 and folders get 0755.
    EXPECT_EQ(machine.Access(Target), 0644U);
    EXPECT_EQ(machine.Access(RunDir), 0755U);
    EXPECT_EQ(machine.Access(RunDir + "\\none"), std::nullopt);
    // SetAccess on a missing path throws like the other set-up calls. The lookup that follows
    // ignores letter case.
    EXPECT_THROW(machine.SetAccess(RunDir + "\\none", 0600), std::logic_error);
    machine.SetAccess(Target, 0600);
    EXPECT_EQ(machine.Access("c:\\apps\\plaitor\\t.DBK"), 0600U);

    // A rename keeps the bits; a replacing file brings its own, unless they
    // are copied from the file it replaces.
    ASSERT_TRUE(machine.RenameFile(Target, Fresh));
    // The rename carries the access bits along with the file.
    EXPECT_EQ(machine.Access(Fresh), 0600U);
    ASSERT_TRUE(machine.RenameFile(Fresh, Target));
    WriteFile(machine, Fresh, OpenMode::CreateNew, "new", true);
    EXPECT_EQ(machine.Access(Fresh), 0644U);
    ASSERT_TRUE(machine.ReplaceFile(Fresh, Target));
    // A replace installs the source file itself, so the target takes the source's 0644 and loses
    // its 0600.
    EXPECT_EQ(machine.Access(Target), 0644U) << "the replacing file's bits";

    machine.SetAccess(Target, 0640);
    WriteFile(machine, Fresh, OpenMode::CreateNew, "newer", true);
    // CopyAccess copies from its first path to its second. Done before the replace, it lets the
    // new file keep the old 0640.
    EXPECT_TRUE(machine.CopyAccess(Target, Fresh));
    ASSERT_TRUE(machine.ReplaceFile(Fresh, Target));
    EXPECT_EQ(machine.Access(Target), 0640U);

    SetLastError("stale");
    EXPECT_FALSE(machine.CopyAccess(RunDir + "\\none", Target));
    EXPECT_EQ(LastError(), "No such file or directory");
    // A missing target also fails, and the source's bits stay as they were.
    EXPECT_FALSE(machine.CopyAccess(Target, RunDir + "\\none"));
    EXPECT_EQ(machine.Access(Target), 0640U);
}

TEST(MemoryBackendAccess, OpensNeedTheOwnersBits) {
    struct Case {
        unsigned bits;
        OpenMode mode;
        bool opens;
    };
    // Read needs the owner's read bit 0400, Write and Append need the write bit 0200, and Binary
    // needs both. 0200 alone allows an append but not a read or a binary open.
    const Case cases[] = {
        {0644, OpenMode::Read, true},    {0644, OpenMode::Write, true},   {0644, OpenMode::Append, true},
        {0644, OpenMode::Binary, true},  {0444, OpenMode::Read, true},    {0444, OpenMode::Write, false},
        {0444, OpenMode::Append, false}, {0444, OpenMode::Binary, false}, {0200, OpenMode::Read, false},
        {0200, OpenMode::Append, true},  {0200, OpenMode::Binary, false}, {0000, OpenMode::Read, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + " mode " + std::to_string(static_cast<int>(c.mode)));
        MemoryBackend machine;
        machine.PutFile(Target, "old");
        machine.SetAccess(Target, c.bits);
        SetLastError("stale");
        auto f = machine.OpenRaw(Target, c.mode);
        EXPECT_EQ(f != nullptr, c.opens);
        if (!c.opens) {
            EXPECT_EQ(LastError(), "Permission denied");
        }
        // Only a Write open that succeeds cuts the file; a refused one leaves old in place.
        EXPECT_EQ(machine.FileBytes(Target), c.opens && c.mode == OpenMode::Write ? "" : "old");
    }
}

TEST(MemoryBackendAccess, AFolderWithoutTheOwnersWriteBitRefusesChangesOfItsEntries) {
    const std::string folder = RunDir + "\\ReadOnly";
    const std::string inside = folder + "\\D.dbk";
    // Each change adds, removes or renames an entry of folder, from either side of a rename or a
    // replace.
    const std::function<bool(MemoryBackend&)> changes[] = {
        [&](MemoryBackend& m) { return m.OpenRaw(folder + "\\new", OpenMode::Write) != nullptr; },
        [&](MemoryBackend& m) { return m.OpenRaw(folder + "\\new", OpenMode::CreateNew) != nullptr; },
        [&](MemoryBackend& m) { return m.CreateExclusive(folder + "\\new"); },
        [&](MemoryBackend& m) { return m.MakeDirectory(folder + "\\Sub"); },
        [&](MemoryBackend& m) { return m.DeleteFile(inside); },
        [&](MemoryBackend& m) { return m.RenameFile(inside, RunDir + "\\out"); },
        [&](MemoryBackend& m) { return m.RenameFile(Target, folder + "\\in"); },
        [&](MemoryBackend& m) { return m.ReplaceFile(Target, inside); },
        [&](MemoryBackend& m) { return m.ReplaceFile(inside, Target); },
    };
    int i = 0;
    for (const auto& change : changes) {
        SCOPED_TRACE("change " + std::to_string(++i));
        MemoryBackend machine;
        machine.PutFile(inside, "in");
        machine.PutFile(Target, "out");
        EXPECT_TRUE(change(machine)) << "allowed while the folder is writable";

        MemoryBackend locked;
        locked.PutFile(inside, "in");
        locked.PutFile(Target, "out");
        // 0555 takes away the owner's write bit of the folder.
        locked.SetAccess(folder, 0555);
        const auto before = Snapshot(locked);
        SetLastError("stale");
        EXPECT_FALSE(change(locked));
        EXPECT_EQ(LastError(), "Permission denied");
        // The refused change left every file as it was and created no folder.
        EXPECT_EQ(Snapshot(locked), before);
        EXPECT_FALSE(locked.DirectoryExists(folder + "\\Sub"));
    }
}

// ----------------------------------------------------- shared folders

TEST(MemoryBackendSharedFolders, OthersCanWriteWhatIsMarkedOrWhatItsBitsLetThem) {
    MemoryBackend machine;
    machine.AddDirectory("C:\\Temp");
    machine.PutFile(Target, "x");
    // Neither the folder nor the file is writable by others on a fresh machine.
    EXPECT_FALSE(machine.OthersCanWrite("C:\\Temp"));
    EXPECT_FALSE(machine.OthersCanWrite(Target));
    machine.SetOthersCanWrite("c:\\temp\\", true);
    EXPECT_TRUE(machine.OthersCanWrite("C:\\Temp"));
    machine.SetAccess(Target, 0666);
    // 0666 includes the others' write bit 0002, while 0604 gives others read only.
    EXPECT_TRUE(machine.OthersCanWrite(Target));
    machine.SetAccess(Target, 0604);
    EXPECT_FALSE(machine.OthersCanWrite(Target));
    // Marking a path where nothing stands has no effect.
    machine.SetOthersCanWrite(RunDir + "\\missing", true);
    EXPECT_FALSE(machine.OthersCanWrite(RunDir + "\\missing")) << "nothing is there";
    machine.SetOthersCanWrite("C:\\Temp", false);
    EXPECT_FALSE(machine.OthersCanWrite("C:\\Temp"));
}

TEST(MemoryBackendSharedFolders, PrivateFolderIsTheFolderItselfOrTheUsersOwnInsideIt) {
    struct Case {
        const char* name;
        std::function<void(MemoryBackend&)> setUp;
        std::string folder;
        std::string result;
        std::string reason;  // when the result is empty
    };
    const std::string temp = "C:\\Temp";
    // The result is the folder itself when no one else may write it. Otherwise it is a subfolder
    // named after USERNAME, with a fixed name used when USERNAME is empty. That subfolder is
    // accepted when it exists and others cannot write it. It is refused with Permission denied
    // when others can write it or when it cannot be made, and with File exists when a file stands
    // there.
    const Case cases[] = {
        {"a folder no one else writes", [](MemoryBackend&) {}, temp, temp, ""},
        {"a shared folder", [&](MemoryBackend& m) { m.SetOthersCanWrite(temp, true); }, temp, temp + "\\plaitor-bob",
         ""},
        {"a shared folder named with a backslash", [&](MemoryBackend& m) { m.SetOthersCanWrite(temp, true); },
         temp + "\\", temp + "\\plaitor-bob", ""},
        {"a folder everyone may write by its bits", [&](MemoryBackend& m) { m.SetAccess(temp, 01777); }, temp,
         temp + "\\plaitor-bob", ""},
        {"no user name",
         [&](MemoryBackend& m) {
             m.SetOthersCanWrite(temp, true);
             m.SetEnv("USERNAME", "");
         },
         temp, temp + "\\plaitor-user", ""},
        {"the private folder exists already",
         [&](MemoryBackend& m) {
             m.SetOthersCanWrite(temp, true);
             m.AddDirectory(temp + "\\plaitor-bob");
         },
         temp, temp + "\\plaitor-bob", ""},
        {"a file planted at its name",
         [&](MemoryBackend& m) {
             m.SetOthersCanWrite(temp, true);
             m.PutFile(temp + "\\plaitor-bob", "");
         },
         temp, "", "File exists"},
        {"a planted folder others can write",
         [&](MemoryBackend& m) {
             m.SetOthersCanWrite(temp, true);
             m.AddDirectory(temp + "\\plaitor-bob");
             m.SetOthersCanWrite(temp + "\\plaitor-bob", true);
         },
         temp, "", "Permission denied"},
        {"a planted folder with open bits",
         [&](MemoryBackend& m) {
             m.SetOthersCanWrite(temp, true);
             m.AddDirectory(temp + "\\plaitor-bob");
             m.SetAccess(temp + "\\plaitor-bob", 0777);
         },
         temp, "", "Permission denied"},
        {"a shared folder one cannot create in",
         [&](MemoryBackend& m) {
             m.SetOthersCanWrite(temp, true);
             m.SetAccess(temp, 0555);
         },
         temp, "", "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBackend machine;
        machine.AddDirectory(temp);
        machine.SetEnv("USERNAME", "bob");
        c.setUp(machine);
        // Whether the private folder existed before decides whether its bits and the operation
        // count can be checked.
        const bool existed = machine.DirectoryExists(c.result);
        SetLastError("stale");
        EXPECT_EQ(machine.PrivateFolder(c.folder), c.result);
        if (c.result.empty()) {
            EXPECT_EQ(LastError(), c.reason);
        } else if (c.result != c.folder) {
            EXPECT_TRUE(machine.DirectoryExists(c.result));
            EXPECT_FALSE(machine.OthersCanWrite(c.result));
            if (!existed) {
                // Only a folder made by this call is checked: it gets 0700 and its creation is the
                // one counted operation.
                EXPECT_EQ(machine.Access(c.result), 0700U);
                EXPECT_EQ(machine.OperationCount(), 1) << "its creation is an operation";
            }
        }
    }
}

// ------------------------------------------------------------------ locks

TEST(MemoryBackendLocks, SharedHoldersExcludeOnlyAnExclusiveOne) {
    struct Case {
        std::vector<LockKind> others;  // held by other processes
        LockKind wanted;
        bool granted;
    };
    // Shared holders admit further shared locks only. An exclusive holder admits nothing, and an
    // exclusive request succeeds only where no one holds the path.
    const Case cases[] = {
        {{}, LockKind::Shared, true},
        {{}, LockKind::Exclusive, true},
        {{LockKind::Shared}, LockKind::Shared, true},
        {{LockKind::Shared, LockKind::Shared}, LockKind::Shared, true},
        {{LockKind::Shared}, LockKind::Exclusive, false},
        {{LockKind::Shared, LockKind::Shared}, LockKind::Exclusive, false},
        {{LockKind::Exclusive}, LockKind::Shared, false},
        {{LockKind::Exclusive}, LockKind::Exclusive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("others hold " + std::to_string(c.others.size()) + ", exclusive wanted " +
                     std::to_string(c.wanted == LockKind::Exclusive));
        MemoryBackend machine;
        // Other processes take their locks first. The path needs no file, only its folder.
        for (LockKind kind : c.others) ASSERT_NE(machine.LockAsAnotherProcess(Target, kind), 0);
        SetLastError("stale");
        const int id = machine.LockPath("c:\\apps\\plaitor\\t.dbk", c.wanted);
        EXPECT_EQ(id != 0, c.granted);
        if (!c.granted) {
            EXPECT_EQ(LastError(), "Resource temporarily unavailable");
        }
        // Another process meets this one's lock by the same rules.
        if (id != 0) {
            EXPECT_EQ(machine.LockAsAnotherProcess(Target, LockKind::Shared) != 0, c.wanted == LockKind::Shared);
            EXPECT_EQ(machine.LockAsAnotherProcess(Target, LockKind::Exclusive), 0);
        }
        EXPECT_NE(machine.LockPath(RunDir + "\\other", LockKind::Exclusive), 0) << "another path is free";
    }
}

TEST(MemoryBackendLocks, ThisProcessTakesOneLockOfAPathAtATime) {
    for (LockKind first : {LockKind::Shared, LockKind::Exclusive}) {
        for (LockKind second : {LockKind::Shared, LockKind::Exclusive}) {
            MemoryBackend machine;
            // Any second lock of the same path by this process is refused, whatever the two kinds,
            // with its own reason.
            ASSERT_NE(machine.LockPath(Target, first), 0);
            SetLastError("stale");
            EXPECT_EQ(machine.LockPath(Target, second), 0);
            EXPECT_EQ(LastError(), "The lock is held by this process already");
        }
    }
    MemoryBackend machine;
    SetLastError("stale");
    // A lock needs the path's folder, not the file.
    EXPECT_EQ(machine.LockPath(RunDir + "\\No\\T.dbk"), 0);
    EXPECT_EQ(LastError(), "No such file or directory");
}

TEST(MemoryBackendLocks, AnExclusiveLockIsHadOnceEveryHolderHasLetGo) {
    MemoryBackend machine;
    const int a = machine.LockAsAnotherProcess(Target, LockKind::Shared);
    const int b = machine.LockAsAnotherProcess(Target, LockKind::Shared);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    EXPECT_NE(a, b);
    machine.UnlockPath(a);
    EXPECT_EQ(machine.LockPath(Target, LockKind::Exclusive), 0) << "one reader still holds it";
    machine.UnlockPath(b);
    const int writer = machine.LockPath(Target, LockKind::Exclusive);
    ASSERT_NE(writer, 0);
    // After both locks were released, the exclusive lock gets a's id again, the lowest one free.
    EXPECT_EQ(writer, a) << "the lowest free id";
    EXPECT_EQ(machine.LockAsAnotherProcess(Target, LockKind::Shared), 0);

    // This process dies: its lock goes, another process's stays until a
    // power loss ends every process.
    machine.SimulateProcessDeath();
    // The death released this process's exclusive lock, so another process can share the path.
    const int reader = machine.LockAsAnotherProcess(Target, LockKind::Shared);
    ASSERT_NE(reader, 0);
    machine.SimulateProcessDeath();
    // Another process's lock survives this process's death and blocks the exclusive lock; only the
    // power loss clears it.
    EXPECT_EQ(machine.LockPath(Target, LockKind::Exclusive), 0);
    machine.SimulatePowerLoss();
    EXPECT_NE(machine.LockPath(Target, LockKind::Exclusive), 0);
}

// ------------------------------------------- spans, cuts and new files

TEST(MemoryBackendOpenFiles, ASpanIsOneOperationThatLandsWholeOrNotAtAll) {
    MemoryBackend machine;
    machine.PutFile(Target, "0123456789");
    auto f = machine.OpenRaw(Target, OpenMode::Binary);
    ASSERT_TRUE(f);
    // Six bytes at offset 2 overwrite bytes 2 to 7 of ten, giving 01abcdef89 as one operation.
    EXPECT_TRUE(f->WriteSpanAt(2, "abcdef", 6));
    EXPECT_EQ(machine.OperationCount(), 1);
    EXPECT_EQ(machine.FileBytes(Target), "01abcdef89");
    // Offset 12 lies past the 10-byte end, so bytes 10 and 11 become zeros and the file grows to
    // 13.
    EXPECT_TRUE(f->WriteSpanAt(12, "Z", 1));
    EXPECT_EQ(machine.FileBytes(Target), std::string("01abcdef89\0\0Z", 13));

    machine.StopAtOperation(1);
    // A span stopped as operation 1 lands none of its ten bytes.
    EXPECT_THROW(f->WriteSpanAt(0, "XXXXXXXXXX", 10), Stopped);
    EXPECT_EQ(machine.FileBytes(Target), std::string("01abcdef89\0\0Z", 13));
    machine.SimulateProcessDeath();

    // Only a file open for Binary takes spans; a negative offset is refused.
    auto g = machine.OpenRaw(Target, OpenMode::Binary);
    ASSERT_TRUE(g);
    SetLastError("stale");
    // A negative offset gives Invalid argument and a handle opened for Append gives Bad file
    // descriptor. Neither changes the file.
    EXPECT_FALSE(g->WriteSpanAt(-1, "x", 1));
    EXPECT_EQ(LastError(), "Invalid argument");
    auto appender = machine.OpenRaw(Target, OpenMode::Append);
    ASSERT_TRUE(appender);
    EXPECT_FALSE(appender->WriteSpanAt(0, "x", 1));
    EXPECT_EQ(LastError(), "Bad file descriptor");
    EXPECT_EQ(machine.FileBytes(Target), std::string("01abcdef89\0\0Z", 13));
}

TEST(MemoryBackendOpenFiles, TruncateCutsOrExtendsForEveryHandleAndIsAWrite) {
    MemoryBackend machine;
    machine.PutFile(Target, "abcdef");
    auto reader = machine.OpenRaw(Target, OpenMode::Read);
    auto appender = machine.OpenRaw(Target, OpenMode::Append);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(appender);
    // Truncating through the appending handle cuts the file for every handle, so the reader reads
    // from 0 and gets ab.
    EXPECT_TRUE(appender->Truncate(2));
    EXPECT_EQ(ReadRest(*reader), "ab");
    // The append goes to the new end at 2. Truncating to 5 then fills bytes 3 and 4 with zeros.
    EXPECT_TRUE(WriteAll(*appender, "Z"));
    EXPECT_EQ(machine.FileBytes(Target), "abZ") << "an append goes on at the new end";
    EXPECT_TRUE(appender->Truncate(5));
    EXPECT_EQ(machine.FileBytes(Target), std::string("abZ\0\0", 5));
    // The three operations are all Write: two truncates and the append. Opening the existing file
    // counted nothing.
    EXPECT_EQ(machine.OperationCount(), 3);
    EXPECT_EQ(machine.CountOf(Fault::Write), 3);
    SetLastError("stale");
    EXPECT_FALSE(reader->Truncate(0));
    EXPECT_EQ(LastError(), "Bad file descriptor");
    EXPECT_FALSE(appender->Truncate(-1));
    EXPECT_EQ(LastError(), "Invalid argument");
    EXPECT_EQ(machine.FileLength(Target), 5);
}

TEST(MemoryBackendOpenFiles, CreateNewMakesOnlyAFileThatWasNotThere) {
    struct Case {
        const char* name;
        std::function<void(MemoryBackend&)> setUp;
        bool opens;
        const char* reason;
    };
    const std::string path = RunDir + "\\N.new";
    // Lookups ignore letter case, so an empty file spelled another way blocks the open too. A held
    // file is refused with Permission denied instead of File exists.
    const Case cases[] = {
        {"nothing there", [](MemoryBackend&) {}, true, ""},
        {"a file there", [&](MemoryBackend& m) { m.PutFile(path, "mine"); }, false, "File exists"},
        {"an empty file there", [&](MemoryBackend& m) { m.PutFile("C:\\APPS\\PLAITOR\\n.NEW", ""); }, false,
         "File exists"},
        {"a folder there", [&](MemoryBackend& m) { m.AddDirectory(path); }, false, "File exists"},
        {"a held file there",
         [&](MemoryBackend& m) {
             m.PutFile(path, "");
             m.SetHeld(path, true);
         },
         false, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBackend machine;
        c.setUp(machine);
        const auto before = Snapshot(machine);
        SetLastError("stale");
        auto f = machine.OpenRaw(path, OpenMode::CreateNew);
        EXPECT_EQ(f != nullptr, c.opens);
        // The attempt counts as one Create operation even when it is refused.
        EXPECT_EQ(machine.OperationCount(), 1) << "counted whether or not it creates";
        EXPECT_EQ(machine.CountOf(Fault::Create), 1);
        if (!c.opens) {
            EXPECT_EQ(LastError(), c.reason);
            EXPECT_EQ(Snapshot(machine), before);
            continue;
        }
        EXPECT_TRUE(WriteAll(*f, "new"));
        EXPECT_TRUE(f->Sync());
        EXPECT_TRUE(f->Close());
        EXPECT_EQ(machine.FileBytes(path), "new");
        // Create, write, sync and close make four operations. On refusal the machine was left as
        // it was.
        EXPECT_EQ(machine.OperationCount(), 4) << "create, write, sync and close";
    }
    MemoryBackend machine;
    SetLastError("stale");
    EXPECT_FALSE(machine.OpenRaw("C:\\Missing\\N.new", OpenMode::CreateNew));
    EXPECT_EQ(LastError(), "No such file or directory");
}

TEST(MemoryBackendFiles, KindOfTellsFilesFoldersAndNothingApart) {
    MemoryBackend machine;
    machine.PutFile(Target, "x");
    machine.AddDirectory(RunDir + "\\Sub");
    machine.SetHeld(Target, true);
    EXPECT_EQ(machine.KindOf(Target), PathKind::File) << "held files exist";
    EXPECT_EQ(machine.KindOf("c:\\apps\\plaitor\\T.DBK"), PathKind::File);
    EXPECT_EQ(machine.KindOf(RunDir + "\\Sub"), PathKind::Directory);
    EXPECT_EQ(machine.KindOf(RunDir + "\\sub\\"), PathKind::Directory);
    EXPECT_EQ(machine.KindOf("C:"), PathKind::Directory);
    EXPECT_EQ(machine.KindOf(RunDir + "\\none"), PathKind::Missing);
    // A path below a file is Missing, not an error.
    EXPECT_EQ(machine.KindOf(Target + "\\below"), PathKind::Missing);
}

// --------------------------------------------------------- standard output

TEST(MemoryBackendStandardOutput, WritesAreCapturedAcrossOpensAndCanBeMadeToFail) {
    MemoryBackend machine;
    // Standard output is captured by the machine across separate opens and lies outside the file
    // operations. Nothing is counted, and the handle neither reads nor takes positioned writes.
    auto out = machine.OpenStandardOutput();
    ASSERT_TRUE(out);
    EXPECT_TRUE(WriteAll(*out, "one\n"));
    EXPECT_TRUE(out->Sync());
    EXPECT_TRUE(out->Close());
    auto again = machine.OpenStandardOutput();
    ASSERT_TRUE(again);
    EXPECT_TRUE(WriteAll(*again, "two\n"));
    EXPECT_EQ(machine.StandardOutput(), "one\ntwo\n");
    EXPECT_EQ(machine.OperationCount(), 0) << "not a file operation";
    EXPECT_EQ(machine.CountOf(Fault::Write), 0);
    char byte = 0;
    EXPECT_EQ(again->Read(&byte, 1), -1);
    EXPECT_FALSE(again->WriteAt(0, 'x'));

    // The reason set makes writes and syncs fail with that reason, and an empty reason switches
    // the failure off. Text written while it fails is lost.
    machine.SetStandardOutputFails("No space left on device");
    SetLastError("stale");
    EXPECT_FALSE(WriteAll(*again, "three\n"));
    EXPECT_EQ(LastError(), "No space left on device");
    SetLastError("stale");
    EXPECT_FALSE(again->Sync());
    EXPECT_EQ(LastError(), "No space left on device");
    machine.SetStandardOutputFails("");
    EXPECT_TRUE(WriteAll(*again, "four\n"));
    EXPECT_EQ(machine.StandardOutput(), "one\ntwo\nfour\n");

    machine.SimulateProcessDeath();
    EXPECT_FALSE(WriteAll(*again, "five\n")) << "a dead process writes nothing";
    EXPECT_EQ(machine.StandardOutput(), "one\ntwo\nfour\n");
}

TEST(MemoryBackendStandardOutput, ReachedThroughTheFileNumbers) {
    MemoryBackend machine;
    struct Installed {
        explicit Installed(Backend* backend) { InstallBackend(backend); }
        ~Installed() { InstallBackend(nullptr); }
    } installed(&machine);
    const int out = Platform::OpenStandardOutput();
    ASSERT_NE(out, 0);
    // WriteLine ends the line with a carriage return and line feed, as the captured text shows.
    // The line written while the output failed is lost.
    EXPECT_TRUE(WriteLine(out, "merged"));
    machine.SetStandardOutputFails("Broken pipe");
    EXPECT_FALSE(WriteLine(out, "lost"));
    EXPECT_EQ(Platform::LastError(), "Broken pipe");
    EXPECT_TRUE(Platform::Close(out));
    EXPECT_EQ(machine.StandardOutput(), "merged\r\n");
}

// ------------------------------------------------------------ reasons

TEST(MemoryBackendReasons, EveryOrdinaryFailureSaysWhy) {
    struct Case {
        const char* name;
        std::function<bool(MemoryBackend&)> fails;
        const char* reason;
    };
    const std::string sub = RunDir + "\\Sub";
    auto opens = [](const std::string& path, OpenMode mode) {
        return [path, mode](MemoryBackend& m) { return m.OpenRaw(path, mode) == nullptr; };
    };
    // A rename onto a folder gives File exists, while a replace onto one gives Is a directory. A
    // path below a file gives Not a directory.
    const Case cases[] = {
        {"read a missing file", opens(RunDir + "\\none", OpenMode::Read), "No such file or directory"},
        {"write in a missing folder", opens(RunDir + "\\No\\x", OpenMode::Write), "No such file or directory"},
        {"write below a file", opens(Target + "\\x", OpenMode::Write), "Not a directory"},
        {"open a folder", opens(sub, OpenMode::Append), "Is a directory"},
        {"read a folder", opens(sub, OpenMode::Read), "Is a directory"},
        {"open a held file", opens(RunDir + "\\held", OpenMode::Read), "Permission denied"},
        {"delete a missing file", [](MemoryBackend& m) { return !m.DeleteFile(RunDir + "\\none"); },
         "No such file or directory"},
        {"delete a folder", [&](MemoryBackend& m) { return !m.DeleteFile(sub); }, "Is a directory"},
        {"delete a held file", [](MemoryBackend& m) { return !m.DeleteFile(RunDir + "\\held"); }, "Permission denied"},
        {"rename a missing file", [](MemoryBackend& m) { return !m.RenameFile(RunDir + "\\none", Fresh); },
         "No such file or directory"},
        {"rename onto a held file", [](MemoryBackend& m) { return !m.RenameFile(Target, RunDir + "\\held"); },
         "Permission denied"},
        {"rename onto a file",
         [](MemoryBackend& m) {
             m.PutFile(Fresh, "");
             return !m.RenameFile(Target, Fresh);
         },
         "File exists"},
        {"rename onto itself", [](MemoryBackend& m) { return !m.RenameFile(Target, Target); }, "File exists"},
        {"rename onto itself", [](MemoryBackend& m) { return !m.RenameFile(Target, Target); }, "File exists"},
        {"rename onto a folder", [&](MemoryBackend& m) { return !m.RenameFile(Target, sub); }, "File exists"},
        {"rename into a missing folder", [](MemoryBackend& m) { return !m.RenameFile(Target, RunDir + "\\No\\x"); },
         "No such file or directory"},
        {"replace a folder", [&](MemoryBackend& m) { return !m.ReplaceFile(Target, sub); }, "Is a directory"},
        {"replace from a missing file", [](MemoryBackend& m) { return !m.ReplaceFile(RunDir + "\\none", Target); },
         "No such file or directory"},
        {"exclusive create of a file", [](MemoryBackend& m) { return !m.CreateExclusive(Target); }, "File exists"},
        {"exclusive create of a folder", [&](MemoryBackend& m) { return !m.CreateExclusive(sub); }, "File exists"},
        {"make an existing folder", [&](MemoryBackend& m) { return !m.MakeDirectory(sub); }, "File exists"},
        {"make a folder in a missing one", [](MemoryBackend& m) { return !m.MakeDirectory(RunDir + "\\No\\x"); },
         "No such file or directory"},
        {"write to a file open for reading",
         [](MemoryBackend& m) {
             auto f = m.OpenRaw(Target, OpenMode::Read);
             return !WriteAll(*f, "x");
         },
         "Bad file descriptor"},
        {"read a file open for appending",
         [](MemoryBackend& m) {
             auto f = m.OpenRaw(Target, OpenMode::Append);
             char c;
             return f->Read(&c, 1) == -1;
         },
         "Bad file descriptor"},
        {"close twice",
         [](MemoryBackend& m) {
             auto f = m.OpenRaw(Target, OpenMode::Read);
             return f->Close() && !f->Close();
         },
         "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBackend machine;
        // Every case starts with Target, a held file, an empty Sub and a marker error that the
        // failure must overwrite.
        machine.PutFile(Target, "t");
        machine.PutFile(RunDir + "\\held", "h");
        machine.SetHeld(RunDir + "\\held", true);
        machine.AddDirectory(sub);
        SetLastError("stale");
        EXPECT_TRUE(c.fails(machine));
        EXPECT_EQ(LastError(), c.reason);
    }
}

// ---------------------------------------------------------- locks and shell

TEST(MemoryBackendLocks, ASecondLockOfAHeldPathFailsAtOnce) {
    MemoryBackend machine;
    const int first = machine.LockPath(RunDir + "\\Plaitor.cfg");
    ASSERT_NE(first, 0);
    // The same path in other letter case is refused at once, without waiting for the holder.
    EXPECT_EQ(machine.LockPath("c:\\apps\\plaitor\\PLAITOR.CFG"), 0);
    const int other = machine.LockPath(RunDir + "\\other");
    EXPECT_NE(other, 0);
    EXPECT_NE(other, first);
    machine.UnlockPath(first);
    machine.UnlockPath(9999);  // unknown ids are ignored
    // After first is released its path can be locked again.
    const int again = machine.LockPath(RunDir + "\\Plaitor.cfg");
    EXPECT_NE(again, 0);
    // other is still held, so locking it again fails.
    EXPECT_EQ(machine.LockPath(RunDir + "\\other"), 0);
}

TEST(MemoryBackendShell, StartedCommandsAreRecordedWithTaskIds) {
    MemoryBackend machine;
    std::vector<std::string> seen;
    machine.OnShell([&](const MemoryBackend::Started& s) { seen.push_back(s.commandLine); });
    // Started commands get task ids counting up from 1, but only those that actually start. A
    // blank command line gives 0, and so does every call while SetShellSucceeds is false.
    EXPECT_EQ(machine.Shell("Start C:\\Apps\\Plaitor\\Combined.txt", StyleMinimisedNoFocus), 1);
    EXPECT_EQ(machine.Shell("C:\\Tools\\Mendrick.exe", StyleNormalFocus), 2);
    EXPECT_EQ(machine.Shell("  ", StyleHidden), 0);
    machine.SetShellSucceeds(false);
    EXPECT_EQ(machine.Shell("C:\\Tools\\Mendrick.exe", StyleMinimisedNoFocus), 0);
    EXPECT_EQ(machine.Shell("again", StyleMinimisedNoFocus), 0) << "failing stays until switched back";
    machine.SetShellSucceeds(true);
    EXPECT_EQ(machine.Shell("third", StyleHidden), 3);

    const auto& started = machine.StartedCommands();
    // Every call is recorded, the ones that returned 0 included, with the style as passed. That
    // makes six entries, and the hook saw each of them.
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

    // Only EndTask ends a started task, while id 0 and ids never handed out count as ended.
    EXPECT_FALSE(machine.TaskEnded(1));
    EXPECT_FALSE(machine.TaskEnded(2));
    machine.EndTask(2);
    EXPECT_TRUE(machine.TaskEnded(2));
    EXPECT_FALSE(machine.TaskEnded(1));
    EXPECT_TRUE(machine.TaskEnded(0));
    EXPECT_TRUE(machine.TaskEnded(42));
}

TEST(MemoryBackendEnvironment, ProcessorsAreTwoUntilSetAndNeverNone) {
    MemoryBackend machine;
    EXPECT_EQ(machine.Processors(), 2u);
    for (unsigned count : {1u, 8u}) {
        machine.SetProcessors(count);
        EXPECT_EQ(machine.Processors(), count);
    }
    machine.SetProcessors(0);
    // A count of 0 processors is answered as 1.
    EXPECT_EQ(machine.Processors(), 1u);
}

TEST(MemoryBackendEnvironment, VariablesRunDirectoryAndExecutable) {
    MemoryBackend machine;
    EXPECT_EQ(machine.RunDirectory(), "C:\\Apps\\Plaitor");
    EXPECT_EQ(machine.ExeDirectory(), "C:\\Apps\\Plaitor");
    EXPECT_EQ(machine.ExeName(), "Plaitor");
    EXPECT_EQ(machine.GetEnv("TEMP"), "");
    machine.SetEnv("Temp", "C:\\Temp");
    // Variable names ignore letter case, and setting a value to empty makes it read like an unset
    // one.
    EXPECT_EQ(machine.GetEnv("TEMP"), "C:\\Temp");
    EXPECT_EQ(machine.GetEnv("temp"), "C:\\Temp");
    EXPECT_EQ(machine.GetEnv("TMP"), "");
    machine.SetEnv("TEMP", "");
    EXPECT_EQ(machine.GetEnv("Temp"), "");

    machine.SetRunDirectory("D:\\Work\\RunDir");
    EXPECT_EQ(machine.RunDirectory(), "D:\\Work\\RunDir");
    // SetRunDirectory also makes the folder. The executable's folder follows the run directory
    // until SetExe sets one.
    EXPECT_TRUE(machine.DirectoryExists("D:\\Work\\RunDir"));
    EXPECT_EQ(machine.ExeDirectory(), "D:\\Work\\RunDir") << "follows the run directory until set";
    machine.SetExe("E:\\Bin", "Tool");
    EXPECT_EQ(machine.ExeDirectory(), "E:\\Bin");
    EXPECT_EQ(machine.ExeName(), "Tool");
    EXPECT_EQ(machine.RunDirectory(), "D:\\Work\\RunDir");
}

// ------------------------------------------------------------ watches

// Seconds since midnight on the machine's clock, exactly.
double ClockSeconds(MemoryBackend& machine) {
    // Now is a clock reading, which moves the clock when a step is set, so the watch tests leave
    // the step at 0. Summing in double keeps the nanoseconds that the float of
    // SecondsSinceMidnight would round.
    const LocalTime t = machine.Now();
    return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanosecond / 1e9;
}

bool Append(MemoryBackend& machine, const std::string& path, const std::string& text) {
    // Opens, writes and closes, stopping at the first failure, so a failed open skips the write.
    auto file = machine.OpenRaw(path, OpenMode::Append);
    return file && WriteAll(*file, text) && file->Close();
}

struct WatchCase {
    const char* what;
    std::function<void(MemoryBackend&)> act;
    // The result that the wait after act must return.
    Wake wake;
    std::function<void(MemoryBackend&)> before = nullptr;  // before the watch begins
};

TEST(MemoryBackendWatches, EveryChangeOfAWatchedFileOrNameWakesAndNothingElseDoes) {
    const std::string log = RunDir + "\\app.log", aside = RunDir + "\\app.log.1", other = RunDir + "\\other.log";
    // Any change to the watched file's bytes, time stamp or name wakes the wait, even a rename
    // that changes only letter case and bytes lost to a power cut. Reading, syncing a read handle,
    // changing other files and locking do not.
    const std::vector<WatchCase> cases = {
        {"append", [&](MemoryBackend& m) { ASSERT_TRUE(Append(m, log, "more")); }, Wake::Changed},
        {"write in place at the same length",
         [&](MemoryBackend& m) {
             auto file = m.OpenRaw(log, OpenMode::Binary);
             ASSERT_TRUE(file && file->WriteAt(0, 'F') && file->Close());
         },
         Wake::Changed},
        {"cut", [&](MemoryBackend& m) { ASSERT_TRUE(m.OpenRaw(log, OpenMode::Write)->Close()); }, Wake::Changed},
        {"put by another program", [&](MemoryBackend& m) { m.PutFile(log, "first\n"); }, Wake::Changed},
        {"time set", [&](MemoryBackend& m) { m.SetFileTime(log, FileTime{}); }, Wake::Changed},
        {"renamed away", [&](MemoryBackend& m) { ASSERT_TRUE(m.RenameFile(log, aside)); }, Wake::Changed},
        {"letter case of its name", [&](MemoryBackend& m) { ASSERT_TRUE(m.RenameFile(log, RunDir + "\\APP.LOG")); },
         Wake::Changed},
        {"replaced",
         [&](MemoryBackend& m) {
             m.PutFile(other, "x");
             ASSERT_TRUE(m.ReplaceFile(other, log));
         },
         Wake::Changed},
        {"deleted", [&](MemoryBackend& m) { ASSERT_TRUE(m.DeleteFile(log)); }, Wake::Changed},
        {"unsynced bytes lost to a power cut", [&](MemoryBackend& m) { m.SimulatePowerLoss(); }, Wake::Changed,
         [&](MemoryBackend& m) { ASSERT_TRUE(Append(m, log, "more")); }},
        {"read and synced",
         [&](MemoryBackend& m) {
             auto file = m.OpenRaw(log, OpenMode::Read);
             char byte;
             ASSERT_TRUE(file && file->Read(&byte, 1) == 1 && file->Sync() && file->Close());
         },
         Wake::TimedOut},
        {"another file of the folder",
         [&](MemoryBackend& m) {
             ASSERT_TRUE(Append(m, other, "x"));
             ASSERT_TRUE(m.RenameFile(other, aside));
         },
         Wake::TimedOut},
        {"locked", [&](MemoryBackend& m) { ASSERT_NE(m.LockPath(log, LockKind::Exclusive), 0); }, Wake::TimedOut},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBackend machine;
        machine.PutFile(log, "first\n");
        if (c.before) c.before(machine);
        // Taken before the watch, so the check below shows that neither watching nor waiting
        // counts.
        const std::int64_t operations = machine.OperationCount();
        const int watch = machine.WatchFiles({log});
        ASSERT_NE(watch, 0);
        EXPECT_EQ(machine.WaitForChange(watch, 100), Wake::TimedOut) << "nothing yet";
        EXPECT_EQ(machine.OperationCount(), operations) << "watching and waiting count no operation";
        c.act(machine);
        EXPECT_EQ(machine.WaitForChange(watch, 100), c.wake);
        EXPECT_EQ(machine.WaitForChange(watch, 100), Wake::TimedOut) << "one change wakes once";
    }
}

TEST(MemoryBackendWatches, AWaitMovesTheClockToTheChangeOrToItsEnd) {
    MemoryBackend machine;
    const std::string log = RunDir + "\\app.log";
    // A watch may name a file that does not exist yet, as long as its folder does.
    const int watch = machine.WatchFiles({log});  // not there yet
    ASSERT_NE(watch, 0);
    const double start = ClockSeconds(machine);

    EXPECT_EQ(machine.WaitForChange(watch, 250), Wake::TimedOut);
    EXPECT_NEAR(ClockSeconds(machine) - start, 0.25, 1e-6);

    // Another program acts during the next wait: the wait returns at that
    // moment; an action of a file not watched lets it sleep on.
    std::vector<std::string> acts;
    // Delays count from now, 0.25 s after start. The unwatched file at 0.1 lets the wait sleep on,
    // and the creation at 0.4 ends it at 0.25 + 0.4 = 0.65. late stays pending until 0.25 + 0.9 =
    // 1.15.
    machine.ScheduleAction(0.1, [&] {
        acts.push_back("other");
        machine.PutFile(RunDir + "\\other.log", "x");
    });
    machine.ScheduleAction(0.4, [&] {
        acts.push_back("created");
        machine.PutFile(log, "first\n");
    });
    machine.ScheduleAction(0.9, [&] { acts.push_back("late"); });
    EXPECT_EQ(machine.WaitForChange(watch, 5000), Wake::Changed);
    EXPECT_NEAR(ClockSeconds(machine) - start, 0.65, 1e-6);
    EXPECT_EQ(acts, (std::vector<std::string>{"other", "created"}));

    // A change made before the wait wakes it at once.
    ASSERT_TRUE(Append(machine, log, "more\n"));
    // The change came before the wait, so the wait returns at once and the clock stays at 0.65.
    EXPECT_EQ(machine.WaitForChange(watch, 5000), Wake::Changed);
    EXPECT_NEAR(ClockSeconds(machine) - start, 0.65, 1e-6);

    // An ended watch, or one never made, only takes its time.
    machine.EndWatch(watch);
    ASSERT_TRUE(Append(machine, log, "more\n"));
    EXPECT_EQ(machine.WaitForChange(watch, 1000), Wake::TimedOut);
    // The ended watch sleeps its full second to 1.65, running late on the way.
    EXPECT_NEAR(ClockSeconds(machine) - start, 1.65, 1e-6);
    EXPECT_EQ(acts, (std::vector<std::string>{"other", "created", "late"}));
    EXPECT_EQ(machine.WaitForChange(77, 100), Wake::TimedOut);
}

TEST(MemoryBackendWatches, WatchesNeedTheirFoldersAndTakeTheLowestFreeId) {
    MemoryBackend machine;
    machine.PutFile(RunDir + "\\file", "x");
    // A single path in a missing folder refuses the whole watch.
    EXPECT_EQ(machine.WatchFiles({RunDir + "\\a.log", "D:\\Missing\\b.log"}), 0);
    EXPECT_EQ(LastError(), "No such file or directory");
    EXPECT_EQ(machine.WatchFiles({RunDir + "\\file\\c.log"}), 0);
    EXPECT_EQ(LastError(), "Not a directory");
    // Watch ids take the lowest free value. An empty list still makes a watch, and ending watch 1
    // frees its id.
    EXPECT_EQ(machine.WatchFiles({RunDir + "\\a.log", "bare.log"}), 1);
    EXPECT_EQ(machine.WatchFiles({}), 2);
    machine.EndWatch(1);
    EXPECT_EQ(machine.WatchFiles({RunDir + "\\a.log"}), 1);
}

TEST(MemoryBackendWatches, AnInterruptEndsAWaitOnceTheProgramCatchesThem) {
    MemoryBackend machine;
    InstallBackend(&machine);
    const int watch = WatchFiles({RunDir + "\\app.log"});
    ASSERT_NE(watch, 0);
    const double start = ClockSeconds(machine);

    // Not caught: what ends a program that does not catch it is no wake.
    machine.Interrupt();
    // Before CatchInterrupts, an interrupt is neither reported nor able to wake a wait.
    EXPECT_FALSE(machine.InterruptsCaught());
    EXPECT_FALSE(Interrupted());
    EXPECT_EQ(WaitForChange(watch, 100), Wake::TimedOut);

    // Caught: one that came already ends the next wait at once; one that
    // comes during a wait ends it then.
    MemoryBackend fresh;
    InstallBackend(&fresh);
    const int again = WatchFiles({RunDir + "\\app.log"});
    // Each machine keeps its own interrupt state, and the fresh one has had none.
    ASSERT_TRUE(CatchInterrupts());
    EXPECT_TRUE(fresh.InterruptsCaught());
    EXPECT_FALSE(Interrupted());
    const double freshStart = ClockSeconds(fresh);
    fresh.ScheduleAction(0.3, [&] { fresh.Interrupt(); });
    // The interrupt scheduled at 0.3 ends the 5-second wait at that moment. Every later wait then
    // returns Interrupted at once.
    EXPECT_EQ(WaitForChange(again, 5000), Wake::Interrupted);
    EXPECT_NEAR(ClockSeconds(fresh) - freshStart, 0.3, 1e-6);
    EXPECT_TRUE(Interrupted());
    EXPECT_EQ(WaitForChange(again, 5000), Wake::Interrupted) << "and every later one";
    EXPECT_NEAR(ClockSeconds(fresh) - freshStart, 0.3, 1e-6);

    InstallBackend(&machine);
    ASSERT_TRUE(CatchInterrupts());
    // Catching on the first machine now reports the interrupt that came before. The next wait
    // returns at once, leaving the clock at start + 0.1 from the earlier timed-out wait.
    EXPECT_TRUE(Interrupted()) << "the interrupt that came before";
    EXPECT_EQ(WaitForChange(watch, 100), Wake::Interrupted);
    EXPECT_NEAR(ClockSeconds(machine) - start, 0.1, 1e-6);
    InstallBackend(nullptr);
}

}  // namespace
}  // namespace Platform
