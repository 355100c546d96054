// The databank readers on random bytes: seeded files of key lines, stray
// "=", blanks, lone CR and LF, NUL and bytes beyond ASCII. Each reader's
// answer is checked against a plain model of the format; under the
// sanitizers this also shows that no input makes a reader step outside its
// buffers.
#include <random>

#include "platform/platform.h"
#include "test/data_test_support.h"

namespace {

using DataTest::MemoryDatabank;
using DataTest::ToolName;
using DataTest::ToolPath;

// The model: lines end at CR LF, CR or LF; a line end at the very end of
// the file starts no further line. Blanks are the only filler.
std::vector<std::string> ModelLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const char c = bytes[at];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        if (c == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') ++at;
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool ContainsUpper(const std::string& text, const std::string& part) {
    if (text.empty()) return false;
    return Upper(text).find(Upper(part)) != std::string::npos;
}

std::string RandomBytes(std::mt19937& random) {
    static const std::string common = "ab Ab=\r\n  ==\r\nx";
    std::uniform_int_distribution<int> length(0, 160);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, common.size() - 1);
    std::string bytes;
    for (int n = length(random); n > 0; --n)
        bytes += kind(random) < 8 ? common[pick(random)] : static_cast<char>(byte(random));
    return bytes;
}

class ReaderFuzz : public MemoryDatabank {
protected:
    void SetUp() override {
        MemoryDatabank::SetUp();
        Start();
        Data::IOLogEnabled = false;
    }
};

TEST_F(ReaderFuzz, ReadersAgreeWithTheModelOnRandomFiles) {
    std::mt19937 random(20261213);
    int keysQueried = 0;
    for (int round = 0; round < 400; ++round) {
        const std::string bytes = RandomBytes(random);
        SCOPED_TRACE("round " + std::to_string(round));
        machine.PutFile(ToolPath, bytes);
        Data::ClearCaches();
        const std::vector<std::string> lines = ModelLines(bytes);

        // CountLines: one empty last line is not counted.
        const std::int32_t count =
            static_cast<std::int32_t>(lines.size()) - (!lines.empty() && lines.back().empty() ? 1 : 0);
        ASSERT_EQ(Data::CountLines(ToolName), count);

        // QueryByLineNumber of every line and around them.
        for (std::int32_t n = -1; n <= static_cast<std::int32_t>(lines.size()) + 1; ++n) {
            const Data::KeyValueLine got = Data::QueryByLineNumber(ToolName, n);
            Data::KeyValueLine want;
            if (n >= 1 && n <= static_cast<std::int32_t>(lines.size())) {
                const std::string& line = lines[static_cast<std::size_t>(n - 1)];
                const std::size_t equals = line.find('=');
                if (equals != std::string::npos) want = {Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
            }
            ASSERT_EQ(got.Key, want.Key) << "line " << n;
            ASSERT_EQ(got.Value, want.Value) << "line " << n;
        }

        // FindEntry of a few texts: the key of the last line whose value as
        // stored contains the text.
        for (const char* text : {"a", " B ", "="}) {
            std::string want;
            for (const std::string& line : lines) {
                const std::size_t equals = line.find('=');
                if (equals == std::string::npos) continue;
                if (ContainsUpper(line.substr(equals + 1), Trim(text))) want = Trim(line.substr(0, equals));
            }
            ASSERT_EQ(Data::FindEntry(ToolName, text), want) << "text [" << text << "]";
        }

        // Query of every key whose first line holds a value (a key line
        // without one is tidied away by the read, which writes).
        for (const std::string& line : lines) {
            const std::size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = line.substr(0, equals);
            if (Trim(key).empty()) continue;
            std::string want;
            for (const std::string& other : lines) {
                const std::size_t at = other.find('=');
                if (at != std::string::npos && Upper(Trim(other.substr(0, at))) == Upper(Trim(key))) {
                    want = Trim(other.substr(at + 1));
                    break;
                }
            }
            if (want.empty()) continue;
            ASSERT_EQ(Data::Query(ToolName, key), want) << "key [" << key << "]";
            ++keysQueried;
        }
        ASSERT_EQ(Bytes(ToolPath), bytes);  // reading changed nothing
    }
    EXPECT_GT(keysQueried, 100);  // the files held keys to read
}

}  // namespace
