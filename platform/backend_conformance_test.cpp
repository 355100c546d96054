// The file behaviour every backend owes the system, one suite run against
// the memory backend and the host's backend (see backend_conformance.h).
#include "backend_conformance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>

namespace Platform {
namespace {

// Kind pairs the label of one backend with a factory for its host. The label names the
// instantiated tests, is printed in failures, and is compared with "memory" in the flush test.
struct Kind {
    const char* name;
    // Called once in each test's SetUp, so every test gets a fresh host with its own folder.
    std::function<std::unique_ptr<ConformanceHost>()> make;
};

// gtest finds this overload by argument-dependent lookup and prints just the label, not the bytes
// of the struct with its std::function member.
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

// Each TEST_P below runs once per Kind listed at the bottom. The tests call the platform's free
// functions (Open, RenameFile and the rest), which act on whatever backend is installed. Direct
// acts on the backend, with no file number, go through host_->Machine().
class BackendConformance : public ::testing::TestWithParam<Kind> {
protected:
    // The host must exist before its Machine can be installed, so make comes first.
    void SetUp() override {
        host_ = GetParam().make();
        // From here on every platform call in the test reaches this host's backend.
        InstallBackend(&host_->Machine());
    }

    // The backend is uninstalled before the host that owns it is destroyed, so no platform call
    // can reach a freed backend.
    void TearDown() override {
        InstallBackend(nullptr);
        host_.reset();
    }

    // The path text of a name in the test's folder.
    std::string P(const std::string& name) const { return host_->Folder() + "\\" + name; }

    // Writes a file whole through the platform layer.
    void Put(const std::string& name, const std::string& bytes) {
        // Open gives 0 on failure and a nonzero file number otherwise. A fatal ASSERT here returns
        // only from Put, not from the calling test, which then goes on.
        int file = Open(P(name), OpenMode::Write);
        ASSERT_NE(file, 0) << name << ": " << LastError();
        ASSERT_TRUE(WriteText(file, bytes)) << name;
        ASSERT_TRUE(Close(file)) << name;
    }

    // A file's bytes, or "(none)" when it cannot be read.
    std::string Bytes(const std::string& name) const { return ReadAll(P(name)).value_or("(none)"); }

    // Forgets the reason of an earlier failure, so that a test sees whether
    // the next failure gives one.
    static void ClearReason() { SetLastError(""); }
    // Read by EXPECT_REASON after a failing call. ClearReason first empties the text, so an older
    // failure's reason cannot satisfy the check.
    static std::string Reason() { return LastError(); }

    // Owned from SetUp to TearDown, and used for the folder, letter case, links, access bits, time
    // and scheduled acts.
    std::unique_ptr<ConformanceHost> host_;
};

// A failure must say why: LastError() has words other than the fallback.
#define EXPECT_REASON() EXPECT_NE(Reason(), "unknown error") << "no reason recorded: "

// ---------------------------------------------------------------- existence

TEST_P(BackendConformance, TestFileSeesFilesAndTheirOwnNames) {
    ASSERT_TRUE(MakeDirectory(P("Sub")));
    Put("Sub\\MiXed.Txt", "x");
    // Each case gives a path, the Existence that TestFile must report, and a label for failure
    // messages.
    struct {
        const char* name;
        std::string path;
        Existence existence;
    } cases[] = {
        {"file", P("Sub\\MiXed.Txt"), Existence::Exists},
        {"folder", P("Sub"), Existence::Missing},
        {"missing", P("Sub\\none.txt"), Existence::Missing},
        {"missing folder", P("none\\x.txt"), Existence::Missing},
        {"below a file", P("Sub\\MiXed.Txt\\x"), Existence::Missing},
    };
    // The name is reset for each case so the test can see whether TestFile wrote it. It must write
    // the name only on Exists, and then as stored ("MiXed.Txt"), not as asked. A folder counts as
    // Missing.
    for (const auto& c : cases) {
        std::string name = "untouched";
        EXPECT_EQ(TestFile(c.path, &name), c.existence) << c.name;
        EXPECT_EQ(name, c.existence == Existence::Exists ? "MiXed.Txt" : "untouched") << c.name;
    }
    EXPECT_TRUE(FileExists(P("Sub\\MiXed.Txt")));
    EXPECT_EQ(FileOwnName(P("Sub\\MiXed.Txt")), "MiXed.Txt");
    // The lower-case spelling finds the file only where the host folds letter case; a
    // case-sensitive host reports Missing.
    EXPECT_EQ(TestFile(P("Sub\\mixed.txt"), nullptr), host_->CaseSensitive() ? Existence::Missing : Existence::Exists)
        << "letter case";
}

// KindOf tells a file, a folder and nothing apart. A missing parent folder also gives Missing
// rather than a failure of another kind.
TEST_P(BackendConformance, KindOfTellsFilesFoldersAndNothing) {
    ASSERT_TRUE(MakeDirectory(P("d")));
    Put("f", "x");
    EXPECT_EQ(KindOf(P("f")), PathKind::File);
    EXPECT_EQ(KindOf(P("d")), PathKind::Directory);
    EXPECT_EQ(KindOf(P("missing")), PathKind::Missing);
    EXPECT_EQ(KindOf(P("none\\x")), PathKind::Missing);
    // Everything past this line needs symbolic links, so a host that cannot plant one skips only
    // the link checks.
    if (!host_->PlantLink(P("dangling"), P("nowhere"))) GTEST_SKIP() << GetParam().name << " has no symbolic links";
    // A link whose target does not exist is neither File nor Missing but Other. A link to an
    // existing target reports the target's kind.
    EXPECT_EQ(KindOf(P("dangling")), PathKind::Other) << "a link that points nowhere is something";
    ASSERT_TRUE(host_->PlantLink(P("to-file"), P("f")));
    EXPECT_EQ(KindOf(P("to-file")), PathKind::File) << "a link counts as what it points to";
    ASSERT_TRUE(host_->PlantLink(P("to-folder"), P("d")));
    EXPECT_EQ(KindOf(P("to-folder")), PathKind::Directory);
}

// MakeDirectory creates one level only. It refuses a name that exists and a path whose parent is
// missing.
TEST_P(BackendConformance, FoldersAreMadeOneAtATime) {
    Put("file", "x");
    EXPECT_TRUE(MakeDirectory(P("new")));
    EXPECT_TRUE(DirectoryExists(P("new")));
    // Cleared so the refusal on the next line must record its own reason.
    ClearReason();
    EXPECT_FALSE(MakeDirectory(P("new"))) << "exists already";
    EXPECT_REASON();
    EXPECT_FALSE(MakeDirectory(P("no\\parent")));
    EXPECT_FALSE(DirectoryExists(P("no")));
    // DirectoryExists is false for a plain file.
    EXPECT_FALSE(DirectoryExists(P("file")));
    EXPECT_TRUE(MakeDirectory(P("new\\inner")));
    EXPECT_TRUE(DirectoryExists(P("new\\inner")));
}

// ---------------------------------------------------------------- length and time

TEST_P(BackendConformance, FileLengthOfFilesOnly) {
    // FileLength counts bytes: 5 for "hello" and 0 for an empty file. It is nullopt both for a
    // missing name and for a folder.
    Put("five", "hello");
    Put("empty", "");
    EXPECT_EQ(FileLength(P("five")), 5);
    EXPECT_EQ(FileLength(P("empty")), 0);
    EXPECT_EQ(FileLength(P("missing")), std::nullopt);
    EXPECT_EQ(FileLength(host_->Folder()), std::nullopt);
}

// LastWriteTime returns the stamp together with the file's identity and length. Two writes a short
// time apart must get different stamps.
TEST_P(BackendConformance, TwoWritesWithinOneSecondGetDifferentStamps) {
    Put("f", "one");
    auto first = LastWriteTime(P("f"));
    // The host lets a short time pass between the two writes.
    host_->LetTimePass(30);
    Put("f", "two!");
    auto second = LastWriteTime(P("f"));
    ASSERT_TRUE(first && second);
    // Both fractions zero means the file system keeps whole seconds, so two writes within one
    // second cannot be told apart and the rest is skipped.
    if (first->nanosecond == 0 && second->nanosecond == 0) GTEST_SKIP() << "file system keeps whole seconds";
    // It is enough that either the whole seconds or the fraction differ.
    EXPECT_TRUE(first->second != second->second || first->nanosecond != second->nanosecond);
    // Opening for Write cuts and rewrites the same file, so its identity stays.
    EXPECT_EQ(first->identity, second->identity) << "the same file, written in place";
    EXPECT_EQ(first->length, 3);
    EXPECT_EQ(second->length, 4) << "the length read with the time";

    Put("other", "two");
    // ReplaceFile moves "other" onto "f". The name now holds a different file, so the identity
    // must change, as checked below.
    ASSERT_TRUE(ReplaceFile(P("other"), P("f")));
    auto replaced = LastWriteTime(P("f"));
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->identity, second->identity) << "another file now holds the name";
    // Both a missing name and a folder give no stamp.
    EXPECT_EQ(LastWriteTime(P("missing")), std::nullopt);
    EXPECT_EQ(LastWriteTime(host_->Folder()), std::nullopt);
}

// ---------------------------------------------------------------- delete, rename, replace

TEST_P(BackendConformance, DeleteFileRemovesFilesOnly) {
    // DeleteFile removes plain files only. A second delete of the same name fails with a reason,
    // and a folder is left standing.
    Put("f", "x");
    ASSERT_TRUE(MakeDirectory(P("d")));
    EXPECT_TRUE(DeleteFile(P("f")));
    EXPECT_EQ(KindOf(P("f")), PathKind::Missing);
    ClearReason();
    EXPECT_FALSE(DeleteFile(P("f")));
    EXPECT_REASON();
    EXPECT_FALSE(DeleteFile(P("d")));
    EXPECT_TRUE(DirectoryExists(P("d")));
}

// RenameFile never overwrites: with "b" present, "a" keeps "A" and "b" keeps "B". Renaming a name
// onto itself is refused too.
TEST_P(BackendConformance, RenameFailsWhenTheTargetExists) {
    Put("a", "A");
    Put("b", "B");
    ClearReason();
    EXPECT_FALSE(RenameFile(P("a"), P("b")));
    EXPECT_REASON();
    EXPECT_EQ(Bytes("a"), "A");
    EXPECT_EQ(Bytes("b"), "B");
    EXPECT_FALSE(RenameFile(P("a"), P("a"))) << "a name onto itself";
    EXPECT_EQ(Bytes("a"), "A");
    // On a case-sensitive host "B" is a free name, so the rename succeeds and "b" is untouched.
    // Where case folds, "B" names "b" and the rename is refused like any clash.
    if (host_->CaseSensitive()) {
        EXPECT_TRUE(RenameFile(P("a"), P("B"))) << "another letter case is another name";
        EXPECT_EQ(Bytes("B"), "A");
        EXPECT_EQ(Bytes("b"), "B");
    } else {
        EXPECT_FALSE(RenameFile(P("a"), P("B"))) << "another letter case names the same file";
        EXPECT_EQ(Bytes("a"), "A");
        EXPECT_EQ(Bytes("b"), "B");
    }
}

// A rename may move a file into another existing folder. After it the source name is gone, and a
// move into a missing folder fails with the file left where it was.
TEST_P(BackendConformance, RenameMovesIntoAnotherFolder) {
    Put("a", "A");
    ASSERT_TRUE(MakeDirectory(P("sub")));
    EXPECT_TRUE(RenameFile(P("a"), P("sub\\moved")));
    EXPECT_EQ(KindOf(P("a")), PathKind::Missing);
    EXPECT_EQ(Bytes("sub\\moved"), "A");
    EXPECT_FALSE(RenameFile(P("a"), P("again"))) << "the source is gone";
    EXPECT_FALSE(RenameFile(P("sub\\moved"), P("none\\x"))) << "no such folder";
    EXPECT_EQ(Bytes("sub\\moved"), "A");
}

// ReplaceFile overwrites the target with the source and removes the source name.
TEST_P(BackendConformance, ReplaceTakesTheTargetsPlace) {
    Put("new", "NEW");
    Put("old", "OLD");
    EXPECT_TRUE(ReplaceFile(P("new"), P("old")));
    EXPECT_EQ(Bytes("old"), "NEW");
    EXPECT_EQ(KindOf(P("new")), PathKind::Missing);
    ClearReason();
    // The source went in the first replace, so a second one fails, records a reason and leaves
    // "old" as it is.
    EXPECT_FALSE(ReplaceFile(P("new"), P("old"))) << "the source is gone";
    EXPECT_REASON();
    EXPECT_EQ(Bytes("old"), "NEW");
    Put("more", "MORE");
    // With no file at the target yet, replace acts as a plain rename.
    EXPECT_TRUE(ReplaceFile(P("more"), P("fresh"))) << "no target yet";
    EXPECT_EQ(Bytes("fresh"), "MORE");
}

// A long output is flushed beside its writer, which yields meanwhile: a
// host's file flushes on a thread of its own (the in-memory one cannot and
// says so), ends, and takes calls again; a close waits for the flush.
TEST_P(BackendConformance, AFlushStartedBesideTheWriterEndsBeforeTheFileTakesCallsAgain) {
    // 4 << 20 is 4,194,304 bytes of 'x', so the flush has enough to write that it may still run
    // when the next calls come.
    const std::string bytes(4 << 20, 'x');
    int file = Open(P("flushed.txt"), OpenMode::Write);
    ASSERT_NE(file, 0) << LastError();
    ASSERT_TRUE(WriteText(file, bytes));
    // Only the host backend can start a flush beside the writer. The memory backend reports false
    // for the same call.
    EXPECT_EQ(StartFlush(file), std::string(GetParam().name) != "memory");
    // While a started flush has not been taken back by Flush, another StartFlush is refused. On
    // memory it is refused as well.
    EXPECT_FALSE(StartFlush(file)) << "a second flush while the first has not been taken back";
    // Polls FlushEnded up to 20000 times with Sleep(1) between, which bounds the wait on a slow
    // disk.
    for (int waited = 0; !FlushEnded(file) && waited < 20000; ++waited) Sleep(1);
    EXPECT_TRUE(FlushEnded(file));
    // Flush takes the ended flush back, after which the file takes writes again; "y" must land
    // after all 4 MiB.
    EXPECT_TRUE(Flush(file)) << LastError();
    ASSERT_TRUE(WriteText(file, "y"));
    ASSERT_TRUE(Close(file));
    EXPECT_EQ(Bytes("flushed.txt"), bytes + "y");

    // Second round: a close with a flush started and not taken back must wait for it, so all the
    // bytes are on disk when Close returns.
    file = Open(P("closed.txt"), OpenMode::Write);
    ASSERT_NE(file, 0) << LastError();
    ASSERT_TRUE(WriteText(file, bytes));
    (void)StartFlush(file);
    EXPECT_TRUE(Close(file));
    EXPECT_EQ(Bytes("closed.txt"), bytes);
    // After Close the number names no file: StartFlush refuses it, and FlushEnded reports true, as
    // there is nothing to wait for.
    EXPECT_FALSE(StartFlush(file)) << "a closed number";
    EXPECT_TRUE(FlushEnded(file));
}

TEST_P(BackendConformance, CreateExclusiveOnlyWhenNoFileExists) {
    // CreateExclusive makes an empty file only when the name is free. A second call fails with a
    // reason.
    EXPECT_TRUE(CreateExclusive(P("marker")));
    EXPECT_EQ(Bytes("marker"), "");
    ClearReason();
    EXPECT_FALSE(CreateExclusive(P("marker")));
    EXPECT_REASON();
    // The other case is a new name only on a case-sensitive host, where the create succeeds.
    EXPECT_EQ(CreateExclusive(P("MARKER")), host_->CaseSensitive()) << "another letter case";
    EXPECT_FALSE(CreateExclusive(P("none\\marker")));
    ASSERT_TRUE(MakeDirectory(P("d")));
    // A folder holding the name counts as taken, just as a missing parent folder makes the create
    // fail.
    EXPECT_FALSE(CreateExclusive(P("d"))) << "a folder holds the name";
}

// ---------------------------------------------------------------- open files

TEST_P(BackendConformance, OpenModesCreateCutAndAppend) {
    // Each refused case pairs a path with a mode. Every one must return 0 and record a reason of
    // its own.
    ASSERT_TRUE(MakeDirectory(P("d")));
    struct {
        const char* name;
        std::string path;
        OpenMode mode;
    } refused[] = {
        {"read of a missing file", P("missing"), OpenMode::Read},
        {"read of a folder", P("d"), OpenMode::Read},
        {"write of a folder", P("d"), OpenMode::Write},
        {"binary of a folder", P("d"), OpenMode::Binary},
        {"append in a missing folder", P("none\\f"), OpenMode::Append},
        {"write in a missing folder", P("none\\f"), OpenMode::Write},
    };
    // The reason is cleared before each open so every case must supply its own.
    for (const auto& c : refused) {
        ClearReason();
        EXPECT_EQ(Open(c.path, c.mode), 0) << c.name;
        EXPECT_REASON() << c.name;
    }

    Put("f", "old text");
    // Opening for Write cuts the file to nothing at once, before any byte is written.
    int write = Open(P("f"), OpenMode::Write);
    ASSERT_NE(write, 0);
    EXPECT_EQ(Bytes("f"), "") << "cut on open";
    EXPECT_TRUE(WriteText(write, "ab"));
    EXPECT_TRUE(Flush(write));
    EXPECT_TRUE(Close(write));
    // Closing a number twice fails the second time.
    EXPECT_FALSE(Close(write)) << "closed once";

    // Append keeps "ab" and adds "cd" after it, giving "abcd".
    int append = Open(P("f"), OpenMode::Append);
    ASSERT_NE(append, 0);
    EXPECT_TRUE(WriteBytes(append, "cd", 2));
    EXPECT_TRUE(Close(append));
    EXPECT_EQ(Bytes("f"), "abcd");

    // Append creates a file that does not exist yet.
    int created = Open(P("g"), OpenMode::Append);
    ASSERT_NE(created, 0);
    EXPECT_TRUE(Close(created));
    EXPECT_EQ(KindOf(P("g")), PathKind::File);

    // A file opened for reading refuses writes. ReadLine gives the line without its terminator,
    // after which AtEnd is true.
    int read = Open(P("f"), OpenMode::Read);
    ASSERT_NE(read, 0);
    EXPECT_FALSE(WriteText(read, "x")) << "a file open for reading takes no writes";
    std::string line;
    EXPECT_TRUE(ReadLine(read, line));
    EXPECT_EQ(line, "abcd");
    EXPECT_TRUE(AtEnd(read));
    EXPECT_TRUE(Close(read));
}

// Two append handles on one name. Every write goes to the file's end at that moment, so the bytes
// come out in call order: "1", "22", "333" give "122333".
TEST_P(BackendConformance, AppendsOfTwoWritersBothLandAtTheEnd) {
    int first = Open(P("log"), OpenMode::Append);
    int second = Open(P("log"), OpenMode::Append);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_TRUE(WriteText(first, "1"));
    EXPECT_TRUE(WriteText(second, "22"));
    EXPECT_TRUE(WriteText(first, "333"));
    EXPECT_TRUE(Close(first));
    EXPECT_TRUE(Close(second));
    EXPECT_EQ(Bytes("log"), "122333");
}

// Binary opens without cutting and addresses bytes from position 1. GetByte(5) on "hello" is 'o'.
TEST_P(BackendConformance, BinaryGivesRandomAccessAndKeepsContent) {
    Put("b", "hello");
    int file = Open(P("b"), OpenMode::Binary);
    ASSERT_NE(file, 0);
    char byte = 0;
    EXPECT_TRUE(GetByte(file, 5, byte));
    EXPECT_EQ(byte, 'o');
    EXPECT_TRUE(PutByte(file, 1, 'J'));
    // Writing position 8 of a 5-byte file grows it. Positions 6 and 7 become zero bytes, giving
    // "Jello\0\0!" of length 8.
    EXPECT_TRUE(PutByte(file, 8, '!'));
    EXPECT_TRUE(GetByte(file, 1, byte));
    EXPECT_EQ(byte, 'J');
    // Position 9 is past the new length of 8, and position 0 is below the first, so both reads
    // fail.
    EXPECT_FALSE(GetByte(file, 9, byte)) << "past the end";
    EXPECT_FALSE(GetByte(file, 0, byte)) << "positions count from 1";
    EXPECT_TRUE(Close(file));
    EXPECT_EQ(Bytes("b"), std::string("Jello\0\0!", 8));

    // Binary creates a missing file, which stays empty, so even position 1 cannot be read.
    int fresh = Open(P("new"), OpenMode::Binary);
    ASSERT_NE(fresh, 0) << "created when missing";
    EXPECT_FALSE(GetByte(fresh, 1, byte));
    EXPECT_TRUE(Close(fresh));
    EXPECT_EQ(Bytes("new"), "");
}

// PutBytes writes a span starting at a 1-based position. "abcd" at 3 covers positions 3 to 6 of
// "0123456789", giving "01abcd6789".
TEST_P(BackendConformance, PutBytesWritesASpanAtItsPosition) {
    Put("b", "0123456789");
    int file = Open(P("b"), OpenMode::Binary);
    ASSERT_NE(file, 0);
    EXPECT_TRUE(PutBytes(file, 3, "abcd", 4));
    // "XYZ" at 10 overwrites the final '9' and adds two bytes, so the file becomes "01abcd678XYZ",
    // 12 bytes.
    EXPECT_TRUE(PutBytes(file, 10, "XYZ", 3)) << "over the end: the file grows";
    // An empty span succeeds and changes nothing.
    EXPECT_TRUE(PutBytes(file, 1, "", 0)) << "nothing to write";
    // Position 0 is refused, even for a valid span.
    EXPECT_FALSE(PutBytes(file, 0, "a", 1)) << "positions count from 1";
    char byte = 0;
    EXPECT_TRUE(GetByte(file, 6, byte));
    EXPECT_EQ(byte, 'd');
    EXPECT_TRUE(Close(file));
    EXPECT_EQ(Bytes("b"), "01abcd678XYZ");

    int lines = Open(P("b"), OpenMode::Append);
    ASSERT_NE(lines, 0);
    // Only a Binary handle takes PutBytes. An Append handle refuses it and the content stays the
    // same.
    EXPECT_FALSE(PutBytes(lines, 1, "a", 1)) << "only a file open for random access";
    EXPECT_TRUE(Close(lines));
    EXPECT_EQ(Bytes("b"), "01abcd678XYZ");
}

// SetLength cuts or grows an open file, and the next sequential write goes at the new end.
TEST_P(BackendConformance, SetLengthCutsBackAndTheNextWriteGoesOnThere) {
    Put("f", "keep");
    int append = Open(P("f"), OpenMode::Append);
    ASSERT_NE(append, 0);
    EXPECT_TRUE(WriteText(append, " torn half"));
    // "keep torn half" is cut back to its first 4 bytes. The next append then writes at 4, giving
    // "keep+more".
    EXPECT_TRUE(SetLength(append, 4)) << "an append undone: " << LastError();
    EXPECT_EQ(FileLength(P("f")), 4);
    EXPECT_TRUE(WriteText(append, "+more"));
    EXPECT_TRUE(Close(append));
    EXPECT_EQ(Bytes("f"), "keep+more");

    int write = Open(P("w"), OpenMode::Write);
    ASSERT_NE(write, 0);
    EXPECT_TRUE(WriteText(write, "abcdef"));
    // A Write handle cut to 2 writes its next byte at position 3, not after the 6 bytes it wrote,
    // so the result is "abZ" with no gap.
    EXPECT_TRUE(SetLength(write, 2));
    EXPECT_TRUE(WriteText(write, "Z"));
    EXPECT_TRUE(Close(write));
    EXPECT_EQ(Bytes("w"), "abZ") << "no gap after a cut";

    // "b" does not exist, so Binary creates it empty. SetLength 3 then grows it with three zero
    // bytes, and a negative length is refused.
    int binary = Open(P("b"), OpenMode::Binary);
    ASSERT_NE(binary, 0);
    EXPECT_TRUE(SetLength(binary, 3)) << "extends with zero bytes";
    EXPECT_FALSE(SetLength(binary, -1));
    EXPECT_TRUE(Close(binary));
    EXPECT_EQ(Bytes("b"), std::string(3, '\0'));

    int read = Open(P("f"), OpenMode::Read);
    ASSERT_NE(read, 0);
    // A read handle cannot cut the file, which keeps "keep+more".
    EXPECT_FALSE(SetLength(read, 0)) << "a file open for reading is not cut";
    EXPECT_TRUE(Close(read));
    EXPECT_EQ(Bytes("f"), "keep+more");
}

// CreateNew opens only a file it creates itself. The new file takes writes like any Write handle.
TEST_P(BackendConformance, CreateNewMakesOnlyANewFile) {
    int file = Open(P("fresh"), OpenMode::CreateNew);
    ASSERT_NE(file, 0) << LastError();
    EXPECT_TRUE(WriteText(file, "new"));
    EXPECT_TRUE(Flush(file));
    EXPECT_TRUE(Close(file));
    EXPECT_EQ(Bytes("fresh"), "new");

    Put("taken", "old");
    ASSERT_TRUE(MakeDirectory(P("d")));
    struct {
        const char* name;
        std::string path;
    } refused[] = {
        {"a file of that name", P("taken")},
        {"a folder of that name", P("d")},
        {"a missing folder", P("none\\x")},
    };
    // Each refusal must give 0 and a reason: an existing file, a folder, or a missing parent
    // folder.
    for (const auto& c : refused) {
        ClearReason();
        EXPECT_EQ(Open(c.path, OpenMode::CreateNew), 0) << c.name;
        EXPECT_REASON() << c.name;
    }
    // Where case folds, "TAKEN" names the existing "taken" and is refused as well.
    if (!host_->CaseSensitive()) {
        EXPECT_EQ(Open(P("TAKEN"), OpenMode::CreateNew), 0) << "another letter case";
    }
    EXPECT_EQ(Bytes("taken"), "old");

    // The remaining checks need a dangling link.
    if (!host_->PlantLink(P("link"), P("target"))) GTEST_SKIP() << GetParam().name << " has no symbolic links";
    // A link already holds the name even when it points nowhere. CreateNew must neither open
    // through it nor create its target.
    EXPECT_EQ(Open(P("link"), OpenMode::CreateNew), 0) << "a link of that name";
    EXPECT_EQ(KindOf(P("target")), PathKind::Missing) << "nothing created through the link";
}

TEST_P(BackendConformance, OpenNewBesideMakesAUniqueFileWithTheSameAccess) {
    Put("bank", "old");
    // bits is true only when the host can set access bits; 0600 gives the owner read and write.
    // The bit checks below run only then.
    const bool bits = host_->SetAccess(P("bank"), 0600);
    std::string first, second;
    // Two calls beside one path must give two distinct names. Each name is returned through the
    // out-parameter and opened as an empty file.
    int a = OpenNewBeside(P("bank"), first);
    int b = OpenNewBeside(P("bank"), second);
    ASSERT_NE(a, 0) << LastError();
    ASSERT_NE(b, 0) << LastError();
    EXPECT_NE(first, second);
    // Each name must be the path, a dot, one or more lower-case hex digits, then ".new".
    for (const std::string& made : {first, second}) {
        const std::string prefix = P("bank") + ".";
        // More than prefix plus four characters leaves room for at least one digit before ".new".
        ASSERT_GT(made.size(), prefix.size() + 4) << made;
        EXPECT_EQ(made.substr(0, prefix.size()), prefix) << made;
        EXPECT_EQ(made.substr(made.size() - 4), ".new") << made;
        std::string digits = made.substr(prefix.size(), made.size() - prefix.size() - 4);
        EXPECT_FALSE(digits.empty());
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << made;
        EXPECT_EQ(FileLength(made), 0) << "new and empty";
        // The new file copies the access bits of the file it is made to replace.
        if (bits) {
            EXPECT_EQ(host_->Access(made), 0600u) << "the access bits of the file it will replace";
        }
    }
    EXPECT_TRUE(WriteText(a, "new"));
    EXPECT_TRUE(Flush(a));
    EXPECT_TRUE(Close(a));
    EXPECT_TRUE(Close(b));
    // The unused second file is deleted. The first, holding "new", replaces "bank" and keeps the
    // 0600 bits.
    EXPECT_TRUE(DeleteFile(second));
    EXPECT_TRUE(ReplaceFile(first, P("bank")));
    EXPECT_EQ(Bytes("bank"), "new");
    if (bits) {
        EXPECT_EQ(host_->Access(P("bank")), 0600u) << "kept across the rewrite";
    }

    std::string none;
    // The path beside which the file is made need not exist; only its folder must.
    int fresh = OpenNewBeside(P("notyet"), none);
    ASSERT_NE(fresh, 0) << "beside a file that does not exist yet";
    EXPECT_TRUE(Close(fresh));
    ClearReason();
    std::string missing = "untouched";
    // In a missing folder the call returns 0, records a reason and empties the out-parameter.
    EXPECT_EQ(OpenNewBeside(P("none\\bank"), missing), 0) << "no such folder";
    EXPECT_REASON();
    EXPECT_EQ(missing, "");

    // A name the host refuses: the create's own reason, at once.
    {
        std::string made;
        ClearReason();
        // A 300-character name. A host that refuses it must report why, and not report a name
        // clash that would suggest retrying under another name. A host that accepts it gets the
        // file removed again.
        const int file = OpenNewBeside(P(std::string(300, 'n')), made);
        if (file == 0) {
            EXPECT_REASON();
            EXPECT_NE(Reason(), "File exists") << "a refused name is no name clash";
        } else {
            EXPECT_TRUE(Close(file));
            EXPECT_TRUE(DeleteFile(made));
        }
    }
    // A folder that may not be written: the create's own reason, not the
    // one of the look that follows it (root on a host is let through).
    ASSERT_TRUE(MakeDirectory(P("locked")));
    if (host_->SetAccess(P("locked"), 0555)) {
        std::string made;
        const int file = OpenNewBeside(P("locked\\bank"), made);
        if (file == 0) {
            EXPECT_EQ(Reason(), "Permission denied");
        } else {
            EXPECT_TRUE(Close(file));
            EXPECT_TRUE(DeleteFile(made));
        }
        // Write access is given back to the folder after the check.
        host_->SetAccess(P("locked"), 0755);
    }
}

// ListFiles returns bare names of plain files that begin with the prefix, in the order compared
// here. Folders such as "bank.dir" are left out.
TEST_P(BackendConformance, ListFilesNamesTheFilesThatStartWithAPrefix) {
    Put("bank", "b");
    Put("bank.1", "1");
    Put("banker", "x");
    Put("other", "o");
    ASSERT_TRUE(MakeDirectory(P("bank.dir")));
    EXPECT_EQ(ListFiles(host_->Folder(), "bank"), (std::vector<std::string>{"bank", "bank.1", "banker"}));
    EXPECT_EQ(ListFiles(host_->Folder(), "bank."), (std::vector<std::string>{"bank.1"})) << "folders are left out";
    // An empty prefix matches every file.
    EXPECT_EQ(ListFiles(host_->Folder(), ""), (std::vector<std::string>{"bank", "bank.1", "banker", "other"}));
    // A missing folder gives an empty list rather than a failure.
    EXPECT_TRUE(ListFiles(P("nosuchfolder"), "").empty());
}

// DeleteLeftNewFiles removes only files in OpenNewBeside's exact shape for this path and returns
// how many it removed.
TEST_P(BackendConformance, DeleteLeftNewFilesTakesOnlyTheNewFilesOfThatPath) {
    Put("bank", "kept");
    std::string left1, left2, otherLeft;
    for (std::string* made : {&left1, &left2}) {
        const int file = OpenNewBeside(P("bank"), *made);
        ASSERT_NE(file, 0) << LastError();
        ASSERT_TRUE(Close(file));
    }
    // A left file of "bank2" shares the "bank" start but belongs to another path, so it must
    // survive.
    const int other = OpenNewBeside(P("bank2"), otherLeft);
    ASSERT_NE(other, 0) << LastError();
    ASSERT_TRUE(Close(other));
    // Names that only look alike stay: a user's own files.
    Put("bank.new", "mine");
    Put("bank.0123456789ab.new.txt", "mine");
    Put("bank.0123456789AB.new", "mine");
    Put("bank.0123456789a.new", "mine");

    // Exactly the two left files of "bank" are removed. "bank" itself is kept.
    EXPECT_EQ(DeleteLeftNewFiles(P("bank")), 2);
    EXPECT_FALSE(FileExists(left1));
    EXPECT_FALSE(FileExists(left2));
    EXPECT_TRUE(FileExists(otherLeft)) << "another databank's new file";
    EXPECT_EQ(Bytes("bank"), "kept");
    for (const char* name : {"bank.new", "bank.0123456789ab.new.txt", "bank.0123456789a.new"})
        EXPECT_EQ(Bytes(name), "mine") << name;
    EXPECT_EQ(Bytes("bank.0123456789AB.new"), "mine") << "upper-case digits are not OpenNewBeside's";
    // Calling again finds nothing and returns 0.
    EXPECT_EQ(DeleteLeftNewFiles(P("bank")), 0) << "nothing left the second time";
}

TEST_P(BackendConformance, MapFileGivesTheFilesBytes) {
    std::string bytes;
    // i * 7 cast to char walks through every byte value, so a mapping that dropped or changed any
    // value would not match.
    for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7);
    Put("big", bytes);
    Put("empty", "");
    ASSERT_TRUE(MakeDirectory(P("d")));
    auto view = MapFile(P("big"));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->Size(), 100000);
    EXPECT_EQ(std::string(view->Data(), 100000), bytes);
    // An empty file maps to a view of size 0 with a null Data pointer. A missing file and a folder
    // give no view at all.
    auto empty = MapFile(P("empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Size(), 0);
    EXPECT_EQ(empty->Data(), nullptr);
    EXPECT_EQ(MapFile(P("missing")), nullptr);
    EXPECT_EQ(MapFile(P("d")), nullptr);
}

// ---------------------------------------------------------------- locks

TEST_P(BackendConformance, LockIsHeldUntilReleased) {
    // Both lock kinds are checked. A path this process already holds is refused at once with 0 for
    // either kind, without waiting.
    for (LockKind kind : {LockKind::Exclusive, LockKind::Shared}) {
        const char* name = kind == LockKind::Shared ? "shared" : "exclusive";
        int first = LockPath(P("bank"), kind);
        EXPECT_GT(first, 0) << name;
        EXPECT_EQ(LockPath(P("bank"), LockKind::Exclusive), 0) << name << ": held by this process, no wait";
        EXPECT_EQ(LockPath(P("bank"), LockKind::Shared), 0) << name << ": held by this process, no wait";
        if (!host_->CaseSensitive()) {
            // Where case folds, "BANK" is the same lock and is refused too.
            EXPECT_EQ(LockPath(P("BANK"), kind), 0) << name << ": the same in another case";
        }
        int other = LockPath(P("other"), kind);
        EXPECT_GT(other, 0) << name;
        EXPECT_NE(other, first) << name;
        // A released id may be released again without effect. The next lock takes the lowest free
        // id, which is first again.
        UnlockPath(first);
        UnlockPath(first);  // an id no longer in use is ignored
        EXPECT_EQ(LockPath(P("bank"), kind), first) << name << ": the lowest free id again";
        UnlockPath(first);
        UnlockPath(other);
    }
    ClearReason();
    // The one-argument form uses the default kind. A missing folder makes the lock fail with a
    // reason.
    EXPECT_EQ(LockPath(P("none\\bank")), 0);
    EXPECT_REASON();
}

// A held lock does not stop reading, appending to or replacing the file with that name.
TEST_P(BackendConformance, TheLockStopsNobodysUseOfTheFileItself) {
    Put("bank", "content");
    int id = LockPath(P("bank"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(Bytes("bank"), "content");
    int file = Open(P("bank"), OpenMode::Append);
    ASSERT_NE(file, 0);
    EXPECT_TRUE(WriteText(file, "!"));
    EXPECT_TRUE(Close(file));
    Put("next", "replaced");
    EXPECT_TRUE(ReplaceFile(P("next"), P("bank")));
    EXPECT_EQ(Bytes("bank"), "replaced");
    UnlockPath(id);
}

// ---------------------------------------------------------------- shared folders

TEST_P(BackendConformance, AFolderOfOurOwnIsPrivateAlready) {
    // The test's own folder is not writable by others, so PrivateFolder returns it unchanged. A
    // missing path reports false rather than an error.
    EXPECT_FALSE(OthersCanWrite(host_->Folder()));
    EXPECT_FALSE(OthersCanWrite(P("missing"))) << "nothing there";
    EXPECT_EQ(PrivateFolder(host_->Folder()), host_->Folder());
}

// Hosts that cannot grant others write access skip this test.
TEST_P(BackendConformance, AFolderOthersCanWriteGetsAPrivateOneInside) {
    ASSERT_TRUE(MakeDirectory(P("shared")));
    if (!host_->ShareWithOthers(P("shared"))) GTEST_SKIP() << GetParam().name << " has no other users";
    EXPECT_TRUE(OthersCanWrite(P("shared")));
    // PrivateFolder makes a folder inside the shared one that others cannot write. An empty result
    // means failure, with the reason in LastError.
    std::string own = PrivateFolder(P("shared"));
    ASSERT_FALSE(own.empty()) << LastError();
    EXPECT_NE(own, P("shared"));
    EXPECT_EQ(own.substr(0, P("shared").size() + 1), P("shared") + "\\") << own << " lies inside";
    EXPECT_TRUE(DirectoryExists(own));
    EXPECT_FALSE(OthersCanWrite(own));
    // A second call finds the same inner folder, and the inner folder counts as private already.
    EXPECT_EQ(PrivateFolder(P("shared")), own) << "the same folder again";
    EXPECT_EQ(PrivateFolder(own), own) << "private already";
}

// ---------------------------------------------------------------- reasons and time

TEST_P(BackendConformance, EveryFailureSaysWhy) {
    // Each case makes one call that must fail and checks that it recorded a reason.
    Put("f", "x");
    Put("g", "y");
    ASSERT_TRUE(MakeDirectory(P("d")));
    struct {
        const char* name;
        std::function<bool()> call;  // true when the call failed as it must
    } cases[] = {
        {"open of a missing file", [&] { return Open(P("missing"), OpenMode::Read) == 0; }},
        {"open in a missing folder", [&] { return Open(P("none\\f"), OpenMode::Append) == 0; }},
        {"rename onto another file", [&] { return !RenameFile(P("f"), P("g")); }},
        {"rename of a missing file", [&] { return !RenameFile(P("missing"), P("x")); }},
        {"replace of a missing file", [&] { return !ReplaceFile(P("missing"), P("f")); }},
        {"delete of a missing file", [&] { return !DeleteFile(P("missing")); }},
        {"delete of a folder", [&] { return !DeleteFile(P("d")); }},
        {"exclusive create of a file", [&] { return !CreateExclusive(P("f")); }},
        {"folder that exists", [&] { return !MakeDirectory(P("d")); }},
        {"lock in a missing folder", [&] { return LockPath(P("none\\f")) == 0; }},
    };
    // The reason is cleared before each call, so a reason left by an earlier case cannot pass.
    for (const auto& c : cases) {
        ClearReason();
        EXPECT_TRUE(c.call()) << c.name;
        EXPECT_REASON() << c.name;
    }
    // The refused rename onto "g" must not have touched "f".
    EXPECT_EQ(Bytes("f"), "x");
}

TEST_P(BackendConformance, SleepLetsTimePass) {
    // Turns a LocalTime into seconds since midnight, fraction included.
    auto seconds = [](const LocalTime& t) { return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanosecond / 1e9; };
    LocalTime before = Now();
    Sleep(60);
    LocalTime after = Now();
    // Across midnight the seconds of the day start again, so the check is skipped.
    if (after.day != before.day) GTEST_SKIP() << "midnight passed";
    // Sleep(60) must let at least 0.055 seconds pass, which leaves 5 ms of slack for clock
    // rounding.
    EXPECT_GE(seconds(after) - seconds(before), 0.055);
}

// ---------------------------------------------------------------- following files

// Another program's acts on a file, through the backend itself (they run on
// a thread of their own on a host). False when the host refused one.
bool WriteBy(Backend& machine, const std::string& path, OpenMode mode, const std::string& bytes) {
    // The write goes straight through the backend's own raw file, not a platform file number, as
    // another program's act would.
    std::unique_ptr<RawFile> file = machine.OpenRaw(path, mode);
    if (!file) return false;
    // Close is tried even when the write failed, and the result is true only if the open, the
    // write and the close all succeeded.
    const bool written = file->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return file->Close() && written;
}

// What a follower sees of its file after a wake, next to the identity the
// file had when the watch began. A file created where one was deleted may
// get the deleted one's identity back (Any) where the file system keeps no
// birth times (Wine's file index is the host's inode number).
enum class Same { Identity, Other, Missing, Any };

// One act on the followed file, with the identity relation and byte length the follower must then
// see.
struct FollowStep {
    const char* what;
    std::function<bool(Backend&, const std::string& log, const std::string& aside)> act;
    Same identity;
    std::int64_t length;
};

// A named sequence of steps, run in order against one watch.
struct FollowCase {
    const char* name;
    std::vector<FollowStep> steps;
};

// Adds 6 bytes ("more\r\n") to the end of the file.
bool Append(Backend& m, const std::string& log, const std::string&) {
    return WriteBy(m, log, OpenMode::Append, "more\r\n");
}
// Moves the log aside and creates a new log of 5 bytes, so the name gets a different file.
bool Rotate(Backend& m, const std::string& log, const std::string& aside) {
    return m.RenameFile(log, aside) && WriteBy(m, log, OpenMode::Write, "new\r\n");
}
// Writes a copy aside, then cuts the log to nothing in place, so the file keeps its identity.
bool CopyAndCut(Backend& m, const std::string& log, const std::string& aside) {
    return WriteBy(m, aside, OpenMode::Write, "first\r\n") && WriteBy(m, log, OpenMode::Write, "");
}
bool Remove(Backend& m, const std::string& log, const std::string&) { return m.DeleteFile(log); }
// Writes 15 bytes under the name, making a new file there.
bool Create(Backend& m, const std::string& log, const std::string&) {
    return WriteBy(m, log, OpenMode::Write, "created again\r\n");
}

// Lengths follow from the 7-byte "first\r\n": two appends give 13 then 19. A rotation gives 5, a
// cut 0, a later append 6, and a re-creation 15.
const FollowCase FollowCases[] = {
    {"append", {{"appended", Append, Same::Identity, 13}, {"appended again", Append, Same::Identity, 19}}},
    {"rotation", {{"renamed away and created anew", Rotate, Same::Other, 5}}},
    {"copy and cut", {{"cut to nothing", CopyAndCut, Same::Identity, 0}, {"written on", Append, Same::Identity, 6}}},
    {"delete and create", {{"deleted", Remove, Same::Missing, 0}, {"created again", Create, Same::Any, 15}}},
};

// Each step happens a moment into a wait; the follower wakes (never by the
// time running out), looks, and waits again until it sees the step's
// outcome (which no act of the step shows halfway). A step of two acts, or
// one that creates a file and then writes it, may wake it in between.
TEST_P(BackendConformance, AWatchWakesForEveryChangeOfAFollowedFile) {
    // Each case starts from a fresh 7-byte log. The end of the previous case deleted "log" and
    // "log.1".
    for (const FollowCase& c : FollowCases) {
        SCOPED_TRACE(c.name);
        Put("log", "first\r\n");
        // The identity at the start of the watch, which each step's Same is judged against.
        const std::optional<FileIdentity> original = IdentityOf(P("log"));
        ASSERT_TRUE(original) << LastError();
        EXPECT_EQ(original->length, 7);
        const int watch = WatchFiles({P("log")});
        ASSERT_NE(watch, 0) << LastError();
        for (const FollowStep& step : c.steps) {
            SCOPED_TRACE(step.what);
            // Atomic, since the act may run on a host thread while the test waits.
            std::atomic<bool> refused{false};
            // The act is scheduled for a moment into the next wait. The paths are captured by
            // value so the act does not depend on the fixture's state.
            host_->DuringWait(100, [&, log = P("log"), aside = P("log.1")] {
                if (!step.act(host_->Machine(), log, aside)) refused = true;
            });
            std::optional<FileIdentity> seen;
            int wakes = 0;
            for (;;) {
                // Every wake within 10 seconds must be Changed. A timeout means the watch missed
                // the step.
                const Wake wake = WaitForChange(watch, 10000);
                ASSERT_EQ(wake, Wake::Changed) << "after " << wakes << " wakes";
                ++wakes;
                seen = IdentityOf(P("log"));
                // Missing wants no file. Any checks only the length. Identity and Other also need
                // the identity to match, or not match, the original.
                const bool expected = step.identity == Same::Missing ? !seen
                                      : step.identity == Same::Any   ? seen && seen->length == step.length
                                                                     : seen && seen->length == step.length &&
                                                                         (seen->identity == original->identity) ==
                                                                             (step.identity == Same::Identity);
                if (expected) break;
                // A step may wake the follower more than once, but 50 wakes without the outcome
                // fails the test.
                ASSERT_LT(wakes, 50) << "woken over and over";
            }
            // refused is read only after Settle.
            host_->Settle();
            EXPECT_FALSE(refused) << "the host refused the act";
        }
        EndWatch(watch);
        // Either file may be absent, and only a failed delete fails the test.
        ASSERT_TRUE(!FileExists(P("log.1")) || DeleteFile(P("log.1")));
        ASSERT_TRUE(!FileExists(P("log")) || DeleteFile(P("log")));
    }
}

// The steady clock moves on with the time slept, by seconds and their
// fractions, and never back.
TEST_P(BackendConformance, TheSteadyClockMovesOnWithTheTimeSlept) {
    const double start = SteadySeconds();
    double last = start;
    // Four sleeps of 50, each of which must move the clock at least 0.049 s.
    for (int i = 0; i < 4; ++i) {
        Sleep(50);
        const double now = SteadySeconds();
        EXPECT_GE(now - last, 0.049) << i;
        last = now;
    }
    EXPECT_GE(last - start, 0.199);
    // 0.2 s of sleeping must read as well under 30. A clock counting milliseconds would show about
    // 200.
    EXPECT_LT(last - start, 30.0) << "seconds, not a finer unit";
}

TEST_P(BackendConformance, AWatchSleepsThroughTheTimeWhenNothingWatchedChanges) {
    Put("log", "first\r\n");
    Put("other", "x");
    // A missing name may be watched, provided its folder exists.
    const int watch = WatchFiles({P("log"), P("missing")});
    ASSERT_NE(watch, 0) << LastError();
    // Changes of other names in the folder do not wake it.
    host_->DuringWait(50, [&, other = P("other")] { (void)WriteBy(host_->Machine(), other, OpenMode::Append, "y"); });
    host_->DuringWait(100, [&, other = P("new")] { (void)WriteBy(host_->Machine(), other, OpenMode::Write, "z"); });
    const double before = host_->Seconds();
    // With no wake, the wait takes the full 600 ms: at least 0.59 s on the host's clock and under
    // 3 s.
    EXPECT_EQ(WaitForChange(watch, 600), Wake::TimedOut);
    const double waited = host_->Seconds() - before;
    EXPECT_GE(waited, 0.59);
    EXPECT_LT(waited, 3.0);
    host_->Settle();

    // A change while nobody waits wakes the next wait at once; a watch that
    // has ended watches nothing.
    ASSERT_TRUE(WriteBy(host_->Machine(), P("log"), OpenMode::Append, "more\r\n"));
    const double changedAt = host_->Seconds();
    EXPECT_EQ(WaitForChange(watch, 5000), Wake::Changed);
    EXPECT_LT(host_->Seconds() - changedAt, 2.0);
    EndWatch(watch);
    ASSERT_TRUE(WriteBy(host_->Machine(), P("log"), OpenMode::Append, "more\r\n"));
    // After EndWatch the id watches nothing, so a change to "log" lets the wait time out.
    EXPECT_EQ(WaitForChange(watch, 100), Wake::TimedOut);
}

TEST_P(BackendConformance, AWatchNeedsTheFoldersOfItsFiles) {
    ClearReason();
    // One file with a missing folder refuses the whole watch, with a reason, even though the other
    // file's folder exists.
    EXPECT_EQ(WatchFiles({P("log"), P("none\\log")}), 0);
    EXPECT_REASON();
    Put("file", "x");
    EXPECT_EQ(WatchFiles({P("file\\log")}), 0) << "a file is no folder";
    const int first = WatchFiles({P("log")});
    // An empty list still gives a watch. Two live watches get distinct ids.
    const int second = WatchFiles({});
    EXPECT_NE(first, 0);
    EXPECT_NE(second, 0);
    EXPECT_NE(first, second);
    EndWatch(first);
    EndWatch(second);
}

TEST_P(BackendConformance, AnOpenFileKeepsItsIdentityWhenAnotherTakesTheName) {
    Put("log", "first\r\n");
    const int file = Open(P("log"), OpenMode::Read);
    ASSERT_NE(file, 0) << LastError();
    // IdentityOfOpen follows the open file, not the name. Right after opening, both views agree,
    // at 7 bytes.
    const std::optional<FileIdentity> opened = IdentityOfOpen(file);
    ASSERT_TRUE(opened) << LastError();
    EXPECT_EQ(opened->identity, IdentityOf(P("log"))->identity);
    EXPECT_EQ(opened->length, 7);

    // After the rename, a new "log" and an append of 6 bytes to "log.1", the open handle still
    // reports its own file, now 7 + 6 = 13 bytes long.
    ASSERT_TRUE(RenameFile(P("log"), P("log.1")));
    Put("log", "new\r\n");
    ASSERT_TRUE(WriteBy(host_->Machine(), P("log.1"), OpenMode::Append, "last\r\n"));
    const std::optional<FileIdentity> still = IdentityOfOpen(file);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->identity, opened->identity) << "the file it opened";
    EXPECT_EQ(still->length, 13) << "its length now";
    // The name "log" now holds the new file, and "log.1" the opened one.
    EXPECT_NE(IdentityOf(P("log"))->identity, opened->identity) << "another file has the name";
    EXPECT_EQ(IdentityOf(P("log.1"))->identity, opened->identity);
    CloseQuietly(file);

    ClearReason();
    // A closed number gives no identity and records a reason. A missing name and a folder give
    // none either.
    EXPECT_EQ(IdentityOfOpen(file), std::nullopt) << "closed";
    EXPECT_REASON();
    EXPECT_EQ(IdentityOf(P("missing")), std::nullopt);
    EXPECT_EQ(IdentityOf(host_->Folder()), std::nullopt);
}

// Runs every test against both backends. The label becomes the test name's suffix, as in
// Backends/BackendConformance.KindOfTellsFilesFoldersAndNothing/memory.
INSTANTIATE_TEST_SUITE_P(Backends, BackendConformance,
                         ::testing::Values(Kind{"memory", MakeMemoryConformanceHost},
                                           Kind{"host", MakeNativeConformanceHost}),
                         [](const ::testing::TestParamInfo<Kind>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace Platform
