// Following in steps on the memory machine: where the following takes up
// each file after the merge, and what it tells of each entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge/follow.h"
#include "merge/merge.h"
#include "platform/memory.h"

namespace {

constexpr const char* Out = "C:\\Apps\\Plaitor\\Combined.txt";
constexpr const char* A = "D:\\Logs\\a.log";

struct Case {
    const char* name;
    // What happens to a.log ("1| one\r\n2| two\r\n" when merged) between
    // the merge and the following's first look.
    void (*meanwhile)(Platform::MemoryBackend& machine);
    std::string written;  // by the following
    std::uint64_t firstLine;
};

class Follower : public ::testing::TestWithParam<Case> {};

// The file the merge read is read on from where the merge stopped; a file
// put in its place meanwhile, longer than what the merge read, or one cut
// shorter, is read from its start.
TEST_P(Follower, TakesUpEachFileWhereTheMergeLeftIt) {
    const Case& c = GetParam();
    Platform::MemoryBackend machine;
    Platform::InstallBackend(&machine);
    machine.AddDirectory("C:\\Apps\\Plaitor");
    machine.PutFile(A, "1| one\r\n2| two\r\n");
    Merge::Request request;
    request.inputs = {A};
    request.output = {Merge::OutputKind::File, Out};
    const Merge::Result merged = Merge::Run(request);
    ASSERT_TRUE(merged.output.written);
    ASSERT_NE(merged.inputs[0].identity, 0u) << "the file the merge read";

    c.meanwhile(machine);
    Merge::Follower follower(request, merged, {});
    ASSERT_FALSE(follower.Failed());
    EXPECT_TRUE(follower.Step().empty()) << "nothing settled yet";
    const std::vector<Merge::FollowedEntry> written = follower.Finish();
    std::string text;
    for (const Merge::FollowedEntry& entry : written) text += entry.text;
    EXPECT_EQ(text, c.written);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written[0].input, 0u);
    EXPECT_EQ(written[0].line, c.firstLine);
    EXPECT_EQ(machine.FileBytes(Out).value_or(""), "1| one\r\n2| two\r\n" + c.written);
    Platform::InstallBackend(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile, Follower,
    ::testing::Values(Case{"Grew",
                           [](Platform::MemoryBackend& m) {
                               m.PutFile(A, "1| one\r\n2| two\r\n3| three\r\n  more\r\n4| four\r\n");
                           },
                           "3| three\r\n  more\r\n4| four\r\n", 3},
                      Case{"ReplacedByALongerFile",
                           [](Platform::MemoryBackend& m) {
                               ASSERT_TRUE(m.RenameFile(A, std::string(A) + ".1"));
                               m.PutFile(A, "5| five, a new file\r\n6| six\r\n");
                           },
                           "5| five, a new file\r\n6| six\r\n", 1},
                      Case{"CutShorter", [](Platform::MemoryBackend& m) { m.PutFile(A, "7| x\r\n"); }, "7| x\r\n", 1}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
