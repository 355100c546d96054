// `plaitor merge --follow` as a user runs it: the program in a process of
// its own, this test the program that writes, rotates and cuts its logs
// meanwhile, and the output's bytes at the end (after SIGTERM).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Step {
    double at;  // seconds after the first merge was written
    std::function<void(const fs::path& dir)> act;
};

struct Scenario {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // at the start
    std::vector<std::string> options;                        // besides -f --no-open -o
    std::vector<Step> steps;
    std::string expected;  // the output's bytes at the end
    std::string said{};    // a line standard error holds
};

void Append(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}
void Put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class FollowCommand : public ::testing::TestWithParam<Scenario> {};

TEST_P(FollowCommand, WritesWhatTheLogsGainAndEndsCleanlyOnSigterm) {
    const Scenario& s = GetParam();
    const fs::path dir = fs::temp_directory_path() / ("plaitor-follow-" + std::to_string(getpid()) + "-" + s.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> args = {PLAITOR_BIN, "merge", "-f", "--no-open", "-o", (dir / "out.txt").string()};
    args.insert(args.end(), s.options.begin(), s.options.end());
    for (const auto& [name, bytes] : s.files) {
        Put(dir / name, bytes);
        args.push_back((dir / name).string());
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The first merge is written, and the following has begun.
    auto said = [&](const std::string& text) { return Read(dir / "err.txt").find(text) != std::string::npos; };
    for (int i = 0; i < 500 && !said("following"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(said("following")) << Read(dir / "err.txt");
    const auto start = std::chrono::steady_clock::now();
    for (const Step& step : s.steps) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(step.at));
        step.act(dir);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past the settle time
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << Read(dir / "err.txt");
    EXPECT_EQ(Read(dir / "out.txt"), s.expected);
    if (!s.said.empty()) {
        EXPECT_TRUE(said(s.said)) << Read(dir / "err.txt");
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FollowCommand,
    ::testing::Values(
        // Entries that come within the settle time are ordered among
        // themselves; a line is written only once it has its line end.
        Scenario{"Appended",
                 {{"a.log", "01| a1\r\n03| a3\r\n"}, {"b.log", "02| b2\r\n"}},
                 {"--settle", "0.3"},
                 {{0.1, [](const fs::path& d) { Append(d / "a.log", "06| a6\r\n05| a"); }},
                  {0.2, [](const fs::path& d) { Append(d / "b.log", "04| b4\r\n"); }},
                  {0.4, [](const fs::path& d) { Append(d / "a.log", "5\r\n  its second line\r\n"); }},
                  {0.5, [](const fs::path& d) { Append(d / "a.log", "07| never ended"); }}},
                 "01| a1\r\n02| b2\r\n03| a3\r\n04| b4\r\n05| a5\r\n  its second line\r\n06| a6\r\n",
                 "followed: 3 entries written, 0 of them late"},
        // Renamed away and created anew: the old file is read to its end,
        // then the new one from its start.
        Scenario{"RotatedByRename",
                 {{"a.log", "01| a1\r\n"}},
                 {"--settle", "0.2"},
                 {{0.1, [](const fs::path& d) { Append(d / "a.log", "02| a2 last of the old\r\n"); }},
                  {0.5,
                   [](const fs::path& d) {
                       Append(d / "a.log", "02b| written just before the rename\r\n");
                       fs::rename(d / "a.log", d / "a.log.1");
                       Put(d / "a.log", "03| a3 first of the new\r\n");
                   }},
                  {0.8, [](const fs::path& d) { Append(d / "a.log", "04| a4\r\n"); }}},
                 "01| a1\r\n02| a2 last of the old\r\n02b| written just before the rename\r\n"
                 "03| a3 first of the new\r\n04| a4\r\n"},
        // Copied and cut, and cut shorter then written again: read again
        // from its start.
        Scenario{"CopiedAndCut",
                 {{"a.log", "01| a1\r\n02| a2\r\n"}},
                 {"--settle", "0.2"},
                 {{0.2,
                   [](const fs::path& d) {
                       fs::copy_file(d / "a.log", d / "a.log.1");
                       Put(d / "a.log", "");
                   }},
                  {0.5, [](const fs::path& d) { Append(d / "a.log", "03| a3 after the cut\r\n"); }}},
                 "01| a1\r\n02| a2\r\n03| a3 after the cut\r\n"},
        // Gone, then there again.
        Scenario{"DisappearsAndComesBack",
                 {{"a.log", "01| a1\r\n"}, {"b.log", "02| b2\r\n"}},
                 {"--settle", "0.2"},
                 {{0.1, [](const fs::path& d) { fs::remove(d / "b.log"); }},
                  {0.6, [](const fs::path& d) { Put(d / "b.log", "03| b3 back\r\n"); }}},
                 "01| a1\r\n02| b2\r\n03| b3 back\r\n"},
        // Older than what was written: written at once, and counted.
        Scenario{"Late",
                 {{"a.log", "05| a5\r\n"}, {"b.log", ""}},
                 {"--settle", "0.2"},
                 {{0.1, [](const fs::path& d) { Append(d / "a.log", "06| a6\r\n"); }},
                  {1.0, [](const fs::path& d) { Append(d / "b.log", "01| b1 late\r\n"); }}},
                 "05| a5\r\n06| a6\r\n01| b1 late\r\n",
                 "followed: 2 entries written, 1 of them late"},
        // Time order, labels and LF line ends.
        Scenario{"TimeOrder",
                 {{"a.log", "2026-12-13T10:00:01Z a1\n"}, {"b.log", "2026-12-13T10:00:02Z b2\n"}},
                 {"--order", "time", "--label", "--lf", "--tz", "UTC", "--settle", "0.3"},
                 {{0.1, [](const fs::path& d) { Append(d / "b.log", "2026-12-13T10:00:04Z b4\r"); }},
                  {0.2, [](const fs::path& d) { Append(d / "a.log", "2026-12-13T10:00:03Z a3\n more\n"); }}},
                 "[a.log] 2026-12-13T10:00:01Z a1\n[b.log] 2026-12-13T10:00:02Z b2\n"
                 "[a.log] 2026-12-13T10:00:03Z a3\n more\n[b.log] 2026-12-13T10:00:04Z b4\n"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
