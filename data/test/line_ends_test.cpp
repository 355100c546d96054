// Databanks whose lines end with a lone LF or a lone CR (edited elsewhere):
// every reader of the store ends a line there too, in-place writes find
// their bytes from each line's own line end, and rewrites write CR LF.
#include "test/data_test_support.h"

namespace {

using DataTest::MemoryDatabank;
using DataTest::ToolName;
using DataTest::ToolPath;

struct Ends {
    const char* what;
    const char* first;  // line end of the first line
    const char* rest;   // line end of the others
};

class LineEnds : public MemoryDatabank, public ::testing::WithParamInterface<Ends> {
protected:
    void SetUp() override {
        MemoryDatabank::SetUp();
        Start();
    }
    // first=1, Colour=red, a line without key, last=3, with the case's line ends.
    std::string Databank(const std::string& colour = "Colour=red", const std::string& last = "last=3") const {
        const Ends& e = GetParam();
        return "first=1" + std::string(e.first) + colour + e.rest + "note without key" + e.rest + last + e.rest;
    }
};

TEST_P(LineEnds, QueryFindsEveryKey) {
    machine.PutFile(ToolPath, Databank());
    Data::NoCache = true;
    EXPECT_EQ(Data::Query(ToolName, "first"), "1");
    EXPECT_EQ(Data::Query(ToolName, "colour"), "red");
    EXPECT_EQ(Data::Query(ToolName, "last"), "3");
    EXPECT_EQ(Data::Query(ToolName, "note without key"), "");
}

TEST_P(LineEnds, EveryKindOfSetKeepsTheOtherKeys) {
    struct Case {
        const char* what;
        const char* key;
        const char* value;
        std::string after;
    };
    const Case cases[] = {
        // In place: only the bytes of the value change.
        {"same length", "Colour", "rod", Databank("Colour=rod")},
        {"shorter", "Colour", "x", Databank("Colour=x  ")},
        {"last line", "last", "9", Databank("Colour=red", "last=9")},
        {"recorded", "COLOUR", "RED", Databank()},
        {"append", "new", "v", Databank() + "new=v\r\n"},
        // Rewrites write CR LF.
        {"longer", "Colour", "yellow", "first=1\r\nnote without key\r\nlast=3\r\nColour=yellow\r\n"},
        {"removal", "Colour", "", "first=1\r\nnote without key\r\nlast=3\r\n"},
    };
    for (const Case& c : cases) {
        machine.PutFile(ToolPath, Databank());
        machine.Advance(1);
        Data::Set(ToolName, c.key, std::string(c.value));
        EXPECT_EQ(Bytes(ToolPath), c.after) << c.what;
        Data::NoCache = true;
        EXPECT_EQ(Data::Query(ToolName, "first"), "1") << c.what;
        if (std::string(c.key) != "last") {
            EXPECT_EQ(Data::Query(ToolName, "last"), "3") << c.what;
        }
        Data::NoCache = false;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LineEnds,
                         ::testing::Values(Ends{"LfOnly", "\n", "\n"}, Ends{"CrOnly", "\r", "\r"},
                                           Ends{"Mixed", "\r\n", "\n"}, Ends{"MixedCr", "\n", "\r\n"}),
                         [](const auto& p) { return std::string(p.param.what); });

TEST_F(MemoryDatabank, AnInPlaceWriteInALfFileLeavesEveryOtherByteUntouched) {
    Start();
    const std::string before = "alpha=1\nColour=red\ngamma=3\n";
    machine.PutFile(ToolPath, before);
    Data::Set(ToolName, "Colour", std::string("tan"));
    const std::string after = Bytes(ToolPath);
    ASSERT_EQ(after.size(), before.size());
    std::string changed;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) changed += std::to_string(i) + " ";
    EXPECT_EQ(changed, "15 16 17 ");  // the three bytes of "red" only
    EXPECT_EQ(Messages().back(), " Bytes inscribed 3");
}

}  // namespace
