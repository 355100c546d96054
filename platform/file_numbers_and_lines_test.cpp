// File numbers and the line-reading rules of the platform layer, on both
// backends: the same bytes must give the same lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/memory.h"
#include "platform/native.h"

namespace {

using Platform::LineEnds;
using Platform::OpenMode;

// Runs each test once on the memory backend and once on real files.
class Files : public ::testing::TestWithParam<bool> {
protected:
    // With the parameter true, makes a fresh temporary folder whose name joins a random number and
    // a counter, and installs the native backend over it; otherwise installs the memory backend
    // with the folder C:\Work.
    void SetUp() override {
        if (GetParam()) {
            static int counter = 0;
            host = (std::filesystem::temp_directory_path() /
                    ("plaitor-lines-" + std::to_string(std::random_device{}()) + "-" + std::to_string(++counter)))
                       .string();
            // create_directories returns false for a folder that already exists, so any leftover
            // of the same name is removed first.
            std::filesystem::remove_all(host);
            ASSERT_TRUE(std::filesystem::create_directories(host));
            // Every test path is built as dir + "\\" + name, so dir must be in the platform's own
            // path form on either backend.
            dir = Platform::DrivePath(host);
            Platform::InstallBackend(&native);
        } else {
            dir = "C:\\Work";
            memory.AddDirectory(dir);
            Platform::InstallBackend(&memory);
        }
    }
    void TearDown() override {
        // Drops the file numbers a failing test left open, before the fixture's backends are
        // destroyed.
        Platform::ForgetOpenFiles();
        if (!host.empty()) std::filesystem::remove_all(host);
    }
    // Writes through the platform layer itself, so the same call serves both backends; an open for
    // Write cuts any old file, and WriteText adds no line end (the LF-only case reads its bytes
    // back unchanged).
    std::string Put(const std::string& name, const std::string& bytes) {
        std::string path = dir + "\\" + name;
        int f = Platform::Open(path, OpenMode::Write);
        EXPECT_NE(f, 0);
        EXPECT_TRUE(Platform::WriteText(f, bytes));
        EXPECT_TRUE(Platform::Close(f));
        return path;
    }
    // Reads until AtEnd and then checks that one more ReadLine fails: an empty file gives no
    // lines, and a file whose last line has its end gives no empty line after it.
    std::vector<std::string> Lines(const std::string& path, LineEnds ends) {
        std::vector<std::string> lines;
        int f = Platform::Open(path, OpenMode::Read);
        EXPECT_NE(f, 0);
        std::string line;
        while (!Platform::AtEnd(f)) {
            EXPECT_TRUE(Platform::ReadLine(f, line, ends));
            lines.push_back(line);
        }
        EXPECT_FALSE(Platform::ReadLine(f, line, ends));
        Platform::CloseQuietly(f);
        return lines;
    }

    Platform::MemoryBackend memory;
    Platform::NativeBackend native;
    std::string host, dir;
};

using L = std::vector<std::string>;

// With CrOrCrLf a lone LF is an ordinary byte, so "a\n\rb" gives "a\n" then "b"; CrLfOrLf also
// ends a line at a lone LF, so the same bytes give "a", an empty line ended by the CR, then "b".
// In "a\r\r\n" the first CR ends "a" and the CR LF ends an empty line.
TEST_P(Files, LineRules) {
    struct Case {
        const char* name;
        std::string bytes;
        L general;   // CR or CR LF ends a line
        L tolerant;  // a lone LF ends one too
    } cases[] = {
        {"empty file", "", {}, {}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}, {"a", "b"}},
        {"last line without end", "a\r\nb", {"a", "b"}, {"a", "b"}},
        {"lone CR", "a\rb\r", {"a", "b"}, {"a", "b"}},
        {"LF only", "a\nb\n", {"a\nb\n"}, {"a", "b"}},
        {"only a line end", "\r\n", {""}, {""}},
        {"blank lines", "a\r\n\r\n\r\nb", {"a", "", "", "b"}, {"a", "", "", "b"}},
        {"CR CR LF", "a\r\r\n", {"a", ""}, {"a", ""}},
        {"LF CR", "a\n\rb", {"a\n", "b"}, {"a", "", "b"}},
        {"NUL inside a line",
         std::string("a\0b\r\nc", 6),
         {std::string("a\0b", 3), "c"},
         {std::string("a\0b", 3), "c"}},
    };
    // Every case rewrites lines.txt through Put, whose open for Write cuts the file, so no bytes
    // of an earlier case remain.
    for (const Case& c : cases) {
        std::string path = Put("lines.txt", c.bytes);
        EXPECT_EQ(Lines(path, LineEnds::CrOrCrLf), c.general) << c.name;
        EXPECT_EQ(Lines(path, LineEnds::CrLfOrLf), c.tolerant) << c.name;
    }
}

// LastLineEnd gives the bytes that ended the line just read; "a\r\nb\rc\nd" yields one of each
// kind, and the last line, without an end, gives empty text.
TEST_P(Files, LineEndOfEachLineIsReported) {
    std::string path = Put("ends.txt", "a\r\nb\rc\nd");
    int f = Platform::Open(path, OpenMode::Read);
    std::string line;
    std::vector<std::string> ends;
    while (Platform::ReadLine(f, line, LineEnds::CrLfOrLf)) ends.push_back(Platform::LastLineEnd(f));
    Platform::CloseQuietly(f);
    EXPECT_EQ(ends, (L{"\r\n", "\r", "\n", ""}));
}

TEST_P(Files, LongLinesCrossReadBlocks) {
    std::string longLine(200000, 'x');
    // The CR and LF are written as separate pieces but are adjacent bytes in the file, so they
    // read as one CR LF line end after the 200000-byte line.
    std::string path = Put("long.txt", longLine + "\r" + "\n" + "y");
    EXPECT_EQ(Lines(path, LineEnds::CrOrCrLf), (L{longLine, "y"}));
    // A CR LF split across two read blocks is still one line end.
    std::string edge(65535, 'z');
    // 65535 bytes of 'z' put the CR at offset 65535 and the LF at 65536.
    path = Put("edge.txt", edge + "\r\nq");
    EXPECT_EQ(Lines(path, LineEnds::CrOrCrLf), (L{edge, "q"}));
}

// Numbers start at 1 and each open takes the lowest free one; an Append open of a missing file
// creates it and still gets a number.
TEST_P(Files, NumbersAreTheLowestFreeFromOne) {
    std::string a = Put("a.txt", "1"), b = Put("b.txt", "2");
    EXPECT_EQ(Platform::NextFileNumber(), 1);
    int f1 = Platform::Open(a, OpenMode::Read);
    int f2 = Platform::Open(b, OpenMode::Read);
    int f3 = Platform::Open(dir + "\\c.txt", OpenMode::Append);
    EXPECT_EQ(f1, 1);
    EXPECT_EQ(f2, 2);
    EXPECT_EQ(f3, 3);
    EXPECT_TRUE(Platform::Close(f2));
    // Closing 2 frees it, so the next open reuses 2 rather than taking 4.
    EXPECT_EQ(Platform::NextFileNumber(), 2);
    EXPECT_EQ(Platform::Open(a, OpenMode::Read), 2);
    // Closing a number that is not open fails, and a failed open returns 0 without taking a
    // number.
    EXPECT_FALSE(Platform::Close(7));
    EXPECT_EQ(Platform::Open(dir + "\\missing.txt", OpenMode::Read), 0);
    // 1, 2 and 3 are all in use again, so the next free number is 4.
    EXPECT_EQ(Platform::NextFileNumber(), 4);
    EXPECT_TRUE(Platform::Close(1));
    EXPECT_TRUE(Platform::Close(2));
    EXPECT_TRUE(Platform::Close(3));
    EXPECT_EQ(Platform::NextFileNumber(), 1);
}

// WriteLine ends each line with CR LF; the open for Write cuts "old content" away and the open for
// Append writes after the existing bytes.
TEST_P(Files, WriteCutsAppendAddsBinaryChangesBytesInPlace) {
    std::string path = Put("w.txt", "old content");
    int f = Platform::Open(path, OpenMode::Write);
    EXPECT_TRUE(Platform::WriteLine(f, "new"));
    EXPECT_TRUE(Platform::Close(f));
    f = Platform::Open(path, OpenMode::Append);
    EXPECT_TRUE(Platform::WriteLine(f, "more"));
    EXPECT_TRUE(Platform::Close(f));
    EXPECT_EQ(Platform::ReadAll(path), "new\r\nmore\r\n");

    f = Platform::Open(path, OpenMode::Binary);
    char byte = 0;
    // Binary offsets count from 1 here: offset 1 is 'n', PutByte at 2 turns "new" into "now", and
    // offset 0 fails.
    EXPECT_TRUE(Platform::GetByte(f, 1, byte));
    EXPECT_EQ(byte, 'n');
    EXPECT_TRUE(Platform::PutByte(f, 2, 'o'));
    EXPECT_FALSE(Platform::GetByte(f, 0, byte));
    // A file open in Binary mode takes no line writes.
    EXPECT_FALSE(Platform::WriteLine(f, "not in binary mode"));
    Platform::CloseQuietly(f);
    EXPECT_EQ(Platform::ReadAll(path), "now\r\nmore\r\n");
}

TEST_P(Files, ExistenceGivesTheOwnNameAndIgnoresFolders) {
    Put("Mixed.Case.txt", "x");
    std::string name;
    // TestFile gives the name with the case it was created with.
    EXPECT_EQ(Platform::TestFile(dir + "\\Mixed.Case.txt", &name), Platform::Existence::Exists);
    EXPECT_EQ(name, "Mixed.Case.txt");
    // A folder reads as Missing, not as Exists.
    EXPECT_EQ(Platform::TestFile(dir), Platform::Existence::Missing);
    EXPECT_EQ(Platform::FileOwnName(dir + "\\nothing"), "");
    EXPECT_EQ(Platform::FileLength(dir + "\\Mixed.Case.txt"), 1);
    EXPECT_FALSE(Platform::FileLength(dir + "\\nothing").has_value());
    auto time = Platform::LastWriteTime(dir + "\\Mixed.Case.txt");
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->length, 1) << "the length comes with the time";
}

TEST_P(Files, MapFileAndWriteBytesTakeBytesAsTheyAre) {
    // The bytes hold NUL, CR and LF; WriteBytes must write them unchanged, and the two pieces, 4
    // bytes then 6, must join into one file of 10 bytes.
    const std::string bytes("a|\r\nb\0c\rd\n", 10);
    std::string path = dir + "\\bulk.bin";
    int f = Platform::Open(path, OpenMode::Write);
    EXPECT_TRUE(Platform::WriteBytes(f, bytes.data(), 4));
    EXPECT_TRUE(Platform::WriteBytes(f, bytes.data() + 4, static_cast<std::int64_t>(bytes.size()) - 4));
    EXPECT_TRUE(Platform::Close(f));

    auto view = Platform::MapFile(path);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view->Data(), static_cast<std::size_t>(view->Size())), bytes);
    // A stretch made ready ahead of reading changes none of the bytes.
    view->Prepare(0, view->Size() + 4096);
    view->Prepare(3, 2);
    EXPECT_EQ(std::string(view->Data(), static_cast<std::size_t>(view->Size())), bytes);
#ifndef _WIN32
    EXPECT_EQ(view->Mapped(), GetParam()) << "the posix backend maps, the memory backend copies";
#endif
    // The bytes stay while the view is held, the file gone or not.
    EXPECT_TRUE(Platform::DeleteFile(path));
    EXPECT_EQ(std::string(view->Data(), static_cast<std::size_t>(view->Size())), bytes);

    auto empty = Platform::MapFile(Put("empty.txt", ""));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Size(), 0);
    // A missing path and a folder both give null, while an empty file gives a view of size 0.
    EXPECT_EQ(Platform::MapFile(dir + "\\missing.txt"), nullptr);
    EXPECT_EQ(Platform::MapFile(dir), nullptr);

    int r = Platform::Open(Put("r.txt", "x"), OpenMode::Read);
    EXPECT_FALSE(Platform::WriteBytes(r, "y", 1)) << "not open for writing";
    // On a file open for reading, ReserveRoom leaves its length at 1.
    Platform::ReserveRoom(r, 1 << 20);
    Platform::CloseQuietly(r);
    EXPECT_EQ(Platform::FileLength(dir + "\\r.txt"), 1) << "room is set aside only for writing";
}

// Room set aside for a file changes neither its length nor what is written
// into it, at the start or further on, and a file that is cut to nothing
// at its next opening keeps none of it.
TEST_P(Files, RoomSetAsideKeepsTheLengthAndTheBytes) {
    std::string path = dir + "\\room.txt";
    int f = Platform::Open(path, OpenMode::Write);
    // Room set aside before any write leaves the length at 0; after 3 bytes and a second reserve,
    // 2 more bytes give a length of 3 + 2 = 5.
    Platform::ReserveRoom(f, 1 << 20);
    EXPECT_EQ(Platform::FileLength(path), 0);
    EXPECT_TRUE(Platform::WriteBytes(f, "abc", 3));
    Platform::ReserveRoom(f, 1 << 20);
    EXPECT_TRUE(Platform::WriteBytes(f, "de", 2));
    EXPECT_TRUE(Platform::Close(f));
    EXPECT_EQ(Platform::FileLength(path), 5);
    EXPECT_EQ(Platform::ReadAll(path), "abcde");

    // The next open for Write cuts the file to 0, so only "x" remains, with neither the old "bcde"
    // nor any reserved room after it.
    f = Platform::Open(path, OpenMode::Write);
    EXPECT_TRUE(Platform::WriteBytes(f, "x", 1));
    EXPECT_TRUE(Platform::Close(f));
    EXPECT_EQ(Platform::ReadAll(path), "x");
}

// Each TEST_P runs once with false (memory backend) and once with true (host files); the lambda
// names the two instances Memory and Host.
INSTANTIATE_TEST_SUITE_P(Backends, Files, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Host" : "Memory"; });

// The same seed must restart the same 1000 values, each in [0, 1); a seed that differs only in its
// fraction (.25 against .5) must give a different first value.
TEST(Random, SameSeedSameSeriesInZeroToOne) {
    Platform::Randomize(54188.25);
    std::vector<float> first;
    for (int i = 0; i < 1000; ++i) first.push_back(Platform::Random());
    Platform::Randomize(54188.25);
    for (int i = 0; i < 1000; ++i) {
        float r = Platform::Random();
        EXPECT_EQ(r, first[i]);
        EXPECT_GE(r, 0.0f);
        EXPECT_LT(r, 1.0f);
    }
    Platform::Randomize(54188.5);
    EXPECT_NE(Platform::Random(), first[0]);
}

}  // namespace
