// `plaitor merge` on real files of the host against the literal merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "merge/literal.h"
#include "merge/merge.h"
#include "platform/native.h"

namespace {

namespace fs = std::filesystem;

class MergeCommand : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "runs on the host paths of the Linux build";
#endif
        Platform::InstallBackend(&backend);
        dir = fs::temp_directory_path() /
              ("plaitor-merge-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // What the literal merge makes of the host files.
    static std::string Literal(const std::vector<std::string>& hostPaths) {
        std::vector<std::string> paths;
        for (const std::string& path : hostPaths) paths.push_back(Platform::DrivePath(path));
        return ::Merge::LiteralMerge(paths);
    }
    static int Merge(const std::string& output, const std::vector<std::string>& files,
                     const std::function<void(const ::Merge::Progress&)>& observe = {}) {
        std::vector<std::string> args = {"--no-open", "--quiet", "-o", output};
        args.insert(args.end(), files.begin(), files.end());
        return observe ? Cli::MergeObserved(args, observe) : Cli::Merge(args);
    }

    Platform::NativeBackend backend;
    fs::path dir;
};

// Logs of a family of programs: eight files that each ascend in time with
// some disorder, bursts of equal stamps, continuation lines, one file with
// lone CR line ends and one whose last line has no line end.
std::vector<std::string> GeneratedLogs(int entries, std::mt19937& rng) {
    std::vector<std::string> files(8);
    for (int f = 0; f < 8; ++f) {
        const char* end = f == 5 ? "\r" : "\r\n";
        int tick = static_cast<int>(rng() % 64);
        for (int i = f; i < entries; i += 8) {
            if (rng() % 3) tick += 1 + static_cast<int>(rng() % 16);
            int shown = rng() % 30 == 0 ? tick - static_cast<int>(rng() % 40) : tick;
            char stamp[64];
            std::snprintf(stamp, sizeof stamp, "03-12-2004 15:%02d:%02d", shown / 128 / 60 % 60, shown / 128 % 60);
            std::string key = stamp;
            if (shown % 128) key += "." + std::to_string(shown % 128 * 78125).substr(0, 3);
            files[static_cast<std::size_t>(f)] +=
                key + "| program " + std::to_string(f) + " event " + std::to_string(i) + end;
            if (rng() % 25 == 0)
                files[static_cast<std::size_t>(f)] += std::string("    detail line") + end + "  key|  value" + end;
        }
    }
    files[7] += "03-12-2004 15:59:59| last line without a line end";
    return files;
}

// The literal merge makes n (n - 1) comparisons: an unoptimised or
// sanitised build merges fewer entries.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
constexpr int CommandEntries = 20000;
#else
constexpr int CommandEntries = 4000;
#endif

TEST_F(MergeCommand, EqualsTheLiteralMergeByteForByte) {
    std::mt19937 rng(4213);
    std::vector<std::string> paths;
    int n = 0;
    for (const std::string& bytes : GeneratedLogs(CommandEntries, rng))
        paths.push_back(Write("log" + std::to_string(++n) + ".log", bytes));
    std::string expected = Literal(paths);
    ASSERT_GT(expected.size(), CommandEntries * 40u);

    std::string out = (dir / "out.txt").string();
    ASSERT_EQ(Merge(out, paths), 0);
    EXPECT_TRUE(Read(out) == expected) << "the merged bytes differ from the literal merge's";
}

// Files that are empty, cannot be mapped or do not exist add nothing; a
// file without a line end at its end, a folder and a missing file are
// skipped as the literal merge skips them.
TEST_F(MergeCommand, EmptyMissingAndFolderInputs) {
    std::string empty = Write("empty.log", "");
    std::string log = Write("a.log", "b| 2\r\na| 1");
    std::string folder = (dir / "folder").string();
    fs::create_directories(folder);
    std::string missing = (dir / "missing.log").string();
    std::vector<std::string> inputs = {empty, log, folder, missing, log};
    std::string expected = Literal(inputs);
    ASSERT_EQ(expected, "a| 1\r\na| 1\r\nb| 2\r\nb| 2\r\n");
    std::string out = (dir / "out.txt").string();
    EXPECT_EQ(Merge(out, inputs), 1);  // the missing file is reported
    EXPECT_EQ(Read(out), expected);
}

// "Combined.txt" dropped again with the logs: its entries are merged in,
// though the file is cut to nothing before they are written.
TEST_F(MergeCommand, MergesTheOutputFileIntoItself) {
    std::string combined = Write("Combined.txt", "03-12-2004 15:00:02| old b\r\n03-12-2004 15:00:01| old a\r\n");
    std::string log = Write("new.log", "03-12-2004 15:00:01.5| new\r\n");
    std::string expected = Literal({combined, log, combined});
    ASSERT_EQ(Merge(combined, {combined, log, combined}), 0);
    EXPECT_EQ(Read(combined), expected);
}

// An input that another process cuts shorter, empties, removes or appends
// to while the merge reads it (or writes its entries) is never a crash:
// what was read is merged, and a change that may have altered what was
// read is told, with exit status 1. The file is large enough to be mapped
// and split between two threads; every key is unique, so the merged bytes
// are the sorted lines of what was read.
TEST_F(MergeCommand, InputsThatChangeWhileTheyAreRead) {
    // Lines "K<unique number>| entry ...", in a scrambled order.
    std::string bytes;
    std::vector<std::size_t> lineStarts;
    for (std::uint64_t i = 0; bytes.size() < (std::size_t{12} << 20); ++i) {
        lineStarts.push_back(bytes.size());
        char key[16];
        // An odd factor modulo a power of two: a different number per line.
        std::snprintf(key, sizeof key, "K%09llu", static_cast<unsigned long long>((i * 2654435761u) % (1u << 27)));
        bytes += std::string(key) + "| entry " + std::to_string(i) + " of the live log\r\n";
    }
    const std::string otherBytes = "K000000000| first of the other log\r\nK999999999| last of the other log\r\n";
    auto sortedLines = [](const std::string& text) {
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find("\r\n", at);
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        std::sort(lines.begin(), lines.end());
        std::string joined;
        for (const std::string& line : lines) joined += line + "\r\n";
        return joined;
    };
    // A cut inside the message of a line in the middle: that line keeps its
    // key and the bytes in front of the cut, and gets a line end.
    const std::size_t middle = lineStarts[lineStarts.size() / 2];
    const std::size_t cut = middle + 15;
    const std::string cutBytes = bytes.substr(0, cut) + "\r\n";

    struct Case {
        const char* name;
        ::Merge::Step step;   // when the other process acts: at the step's first yield
        std::string command;  // run by the shell; LIVE is the file's path
        std::string merged;   // of the live log: the bytes whose lines are merged
        bool told;
    } cases[] = {
        {"cut shorter while read", ::Merge::Step::Reading, "truncate -s " + std::to_string(cut) + " LIVE", cutBytes,
         true},
        {"emptied while read", ::Merge::Step::Reading, ": > LIVE", "", true},
        {"removed while read", ::Merge::Step::Reading, "rm LIVE", bytes, true},
        {"grown while read", ::Merge::Step::Reading, "printf 'K123456789| appended\\r\\n' >> LIVE", bytes, false},
        {"cut shorter while written", ::Merge::Step::Writing, "truncate -s " + std::to_string(cut) + " LIVE", cutBytes,
         true},
        {"emptied while written", ::Merge::Step::Writing, ": > LIVE", "", true},
    };
    // A fast machine reads or writes 12 MB within the few milliseconds after
    // which a merge yields: on this host's clock every look is 25 ms later
    // than the one before, so each step yields at its first checkpoint,
    // after the input is mapped and before the step ends.
    class HurriedClock final : public Platform::NativeBackend {
    public:
        double SteadySeconds() override {
            shift_ += 0.025;
            return Platform::NativeBackend::SteadySeconds() + shift_;
        }

    private:
        double shift_ = 0;
    } host;
    Platform::InstallBackend(&host);
    struct Restore {
        Platform::NativeBackend& backend;
        ~Restore() { Platform::InstallBackend(&backend); }
    } restore{backend};

    const std::string other = Write("other.log", otherBytes);
    const std::string out = (dir / "out.txt").string();
    for (const Case& c : cases) {
        const std::string live = Write("live.log", bytes);
        std::string command = c.command;
        command.replace(command.find("LIVE"), 4, "'" + live + "'");
        bool acted = false;
        auto act = [&](const ::Merge::Progress& progress) {
            if (acted || progress.event != ::Merge::Event::Yield || progress.step != c.step) return;
            acted = true;
            ASSERT_EQ(std::system(command.c_str()), 0) << c.name;
        };
        ::testing::internal::CaptureStderr();
        int status = Merge(out, {live, other}, act);
        std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(acted) << c.name << ": the merge did not yield in that step";
        EXPECT_EQ(status, c.told ? 1 : 0) << c.name;
        EXPECT_EQ(said, c.told ? "plaitor: " + live + " changed while it was read\n" : "") << c.name;
        EXPECT_TRUE(Read(out) == sortedLines(c.merged + otherBytes)) << c.name << ": the merged bytes differ";
    }
}

#ifndef _WIN32  // the test gives the process its zone back with the host's setenv
// `--order time` and its options: what they take, what they refuse (usage
// errors, exit status 2, nothing written), and a zone by its name.
TEST_F(MergeCommand, TimeOrderAndItsOptions) {
    const std::string a = Write("a.log", "2026-07-01 10:00:00 local ten\n2026-07-01 12:00:00 local noon\n");
    const std::string b = Write("b.log", "2026-07-01T09:30:00Z utc half past nine\n2026-07-01T10:00:00Z utc ten\n");
    const std::string out = (dir / "out.txt").string();
    // The zone the test process had, given back after the test.
    const char* had = std::getenv("TZ");
    const std::optional<std::string> zone = had ? std::optional<std::string>(had) : std::nullopt;
    struct RestoreZone {
        const std::optional<std::string>& zone;
        ~RestoreZone() {
            if (zone)
                setenv("TZ", zone->c_str(), 1);
            else
                unsetenv("TZ");
            tzset();
        }
    } restore{zone};
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::string said;     // what standard error begins with
        std::string written;  // the output's bytes ("<missing>": none)
    } cases[] = {
        {"fixed zone",
         {"--order", "time", "--tz", "+02:00"},
         0,
         "",
         "2026-07-01 10:00:00 local ten\r\n2026-07-01T09:30:00Z utc half past nine\r\n"
         "2026-07-01 12:00:00 local noon\r\n2026-07-01T10:00:00Z utc ten\r\n"},
        {"zone by name, summer time",
         {"--order", "time", "--tz", "America/New_York", "--lf"},
         0,
         "",
         "2026-07-01T09:30:00Z utc half past nine\n2026-07-01T10:00:00Z utc ten\n"
         "2026-07-01 10:00:00 local ten\n2026-07-01 12:00:00 local noon\n"},
        {"range and labels",
         {"--order", "time", "--tz", "UTC", "--since", "2026-07-01T09:45:00Z", "--until", "07-01-2026 12:00:00",
          "--label"},
         0,
         "",
         "[a.log] 2026-07-01 10:00:00 local ten\r\n[b.log] 2026-07-01T10:00:00Z utc ten\r\n"},
        {"time options need the time order", {"--label"}, 2, "plaitor merge: --label needs --order time", "<missing>"},
        {"an unknown order", {"--order", "random"}, 2, "plaitor merge: ", "<missing>"},
        {"an unknown field",
         {"--order", "time", "--stamp", "%Y-%Q"},
         2,
         "plaitor merge: cannot use --stamp '%Y-%Q': ",
         "<missing>"},
        {"an unknown zone",
         {"--order", "time", "--tz", "Mars/Olympus_Mons"},
         2,
         "plaitor merge: unknown time zone 'Mars/Olympus_Mons'",
         "<missing>"},
        {"a time it cannot read",
         {"--order", "time", "--since", "yesterday"},
         2,
         "plaitor merge: cannot read --since 'yesterday' as a time",
         "<missing>"},
    };
    for (const Case& c : cases) {
        fs::remove(out);
        std::vector<std::string> args = c.options;
        for (const char* more : {"--no-open", "--quiet", "-o"}) args.emplace_back(more);
        args.insert(args.end(), {out, a, b});
        ::testing::internal::CaptureStderr();
        const int status = Cli::Merge(args);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.name << ": " << said;
        EXPECT_EQ(said.substr(0, c.said.size()), c.said) << c.name;
        if (c.said.empty()) {
            EXPECT_EQ(said, "") << c.name;
        }
        EXPECT_EQ(fs::exists(out) ? Read(out) : "<missing>", c.written) << c.name;
    }
}
#endif

// `plaitor FILE...` ("Open with" of a file manager) opens the window with
// the files, in the core's path form; a first word that is neither a
// command nor a file there stays an unknown command.
TEST_F(MergeCommand, FilesWithoutACommandOpenTheWindowWithThem) {
    const std::string a = Write("a.log", "a| 1\r\n"), b = Write("b.log", "b| 2\r\n");
    std::vector<std::vector<std::string>> opened;
    struct Restore {
        std::function<int(const std::vector<std::string>&)> had = Cli::OpenWindow;
        ~Restore() { Cli::OpenWindow = had; }
    } restore;
    Cli::OpenWindow = [&](const std::vector<std::string>& files) {
        opened.push_back(files);
        return 7;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::vector<std::string>> opened;
    } cases[] = {
        {"no arguments", {}, 7, {{}}},
        {"two files", {a, b}, 7, {{Platform::DrivePath(a), Platform::DrivePath(b)}}},
        {"a command", {"merge", "--no-open", "-q", "-o", (dir / "out.txt").string(), a}, 0, {}},
        {"neither a command nor a file", {"frobnicate"}, 2, {}},
        {"an option", {"--frobnicate"}, 2, {}},
    };
    for (const Case& c : cases) {
        opened.clear();
        ::testing::internal::CaptureStderr();
        const int status = Cli::Run(c.args);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(opened, c.opened) << c.name;
    }
}

}  // namespace
