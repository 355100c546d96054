// databank_hammer: several processes of this program on one real databank at
// once. Run by tools/hammer_test.sh; each mode is one process.
//
//   databank_hammer init   DATABANK FIXED
//       Creates the databank with FIXED keys that nobody changes afterwards.
//   databank_hammer write  DATABANK WRITER SECONDS RESULT
//       For SECONDS, sets and removes this writer's own keys (W<writer>K<j>)
//       through Set and RemoveEntry, with values of changing length so that
//       appends, in-place writes and rewrites all happen; after each write a
//       Query of the key must give the value just written. Writes the last
//       acknowledged value of every key to RESULT ("key=value" lines).
//   databank_hammer read   DATABANK FIXED SECONDS
//       For SECONDS, reads the whole databank again and again and counts the
//       reads that found it missing, or partial (a fixed key missing), or
//       with a last line cut short.
//   databank_hammer append DATABANK WRITER COUNT
//       Appends COUNT values ("w<writer>-<n>") to the list Item through
//       AppendSerial, as fast as it can.
//   databank_hammer serials DATABANK EXPECTED
//       Counts, in the list Item, the numbers 1 to EXPECTED that hold no
//       value (missing), the values held twice (duplicates) and keys beyond
//       EXPECTED (extra).
//   databank_hammer verify DATABANK RESULT...
//       Counts the keys of the result files whose value in the databank is
//       not the last acknowledged one (lost updates), and fixed keys lost.
//
// DATABANK is a host path. Every mode prints one line of "name=count" pairs.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/data.h"
#include "format/text.h"
#include "platform/native.h"
#include "platform/platform.h"

namespace {

constexpr int KeysPerWriter = 6;

std::string FixedKey(int i) { return "Fixed" + std::to_string(i); }
std::string FixedValue(int i) { return "value of fixed key " + std::to_string(i); }

using Clock = std::chrono::steady_clock;

bool Before(Clock::time_point end) { return Clock::now() < end; }

// Key lines of databank bytes: the first key line of each key counts. Lines
// end at CR LF, CR or LF.
std::map<std::string, std::string> KeyLines(const std::string& bytes) {
    std::map<std::string, std::string> keys;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", at);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(at, end - at);
        at = end;
        if (at < bytes.size() && bytes[at] == '\r') ++at;
        if (at < bytes.size() && bytes[at] == '\n') ++at;
        if (line.find('=') == std::string::npos) continue;
        keys.emplace(Data::KeyPart(line), Data::ValuePart(line));
    }
    return keys;
}

int Init(const std::string& databank, int fixed) {
    const std::string path = Platform::DrivePath(databank);
    const int file = Platform::Open(path, Platform::OpenMode::Write);
    if (file == 0) return 1;
    bool written = true;
    for (int i = 1; i <= fixed && written; ++i) {
        written = Platform::WriteLine(file, FixedKey(i) + "=" + FixedValue(i)) &&
                  Platform::WriteLine(file, "a line without a key " + std::to_string(i));
    }
    return Platform::Close(file) && written ? 0 : 1;
}

int Write(const std::string& databank, int writer, double seconds, const std::string& result) {
    const std::string name = Platform::DrivePath(databank);
    Data::IOLogEnabled = true;  // appended to the run directory's log, for the counts of methods
    std::mt19937 random(static_cast<unsigned>(writer) * 7919u + 17u);
    std::map<std::string, std::string> acknowledged;
    long sets = 0, removals = 0, wrongReads = 0;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (long n = 1; Before(end); ++n) {
        // Built by appending: GCC 12 warns falsely about "literal" + string here.
        std::string key = "W";
        key += std::to_string(writer);
        key += 'K';
        key += std::to_string(random() % KeysPerWriter);
        if (random() % 10 == 0) {
            Data::RemoveEntry(name, key);
            acknowledged[key] = "";
            ++removals;
        } else {
            std::string value = "v";
            value += std::to_string(n);
            value.append(random() % 12, 'x');
            Data::Set(name, key, value);
            acknowledged[key] = Text::Trim(value);
            ++sets;
        }
        if (Data::Query(name, key) != acknowledged[key]) ++wrongReads;
    }
    std::ofstream out(result, std::ios::trunc);
    for (const auto& [key, value] : acknowledged) out << key << "=" << value << "\n";
    std::printf("writer=%d sets=%ld removals=%ld wrong_reads=%ld\n", writer, sets, removals, wrongReads);
    return out ? 0 : 1;
}

int Read(const std::string& databank, int fixed, double seconds) {
    const std::string path = Platform::DrivePath(databank);
    long reads = 0, missing = 0, partial = 0, cut = 0;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Before(end)) {
        ++reads;
        std::optional<std::string> bytes = Platform::ReadAll(path);
        if (!bytes) {
            ++missing;
            continue;
        }
        const std::map<std::string, std::string> keys = KeyLines(*bytes);
        for (int i = 1; i <= fixed; ++i) {
            auto it = keys.find(FixedKey(i));
            if (it == keys.end() || it->second != FixedValue(i)) {
                ++partial;
                break;
            }
        }
        if (bytes->empty() || bytes->back() != '\n') ++cut;
    }
    std::printf("reads=%ld missing=%ld partial=%ld cut=%ld\n", reads, missing, partial, cut);
    return 0;
}

int Verify(const std::string& databank, const std::vector<std::string>& results, int fixed) {
    std::optional<std::string> bytes = Platform::ReadAll(Platform::DrivePath(databank));
    if (!bytes) {
        std::printf("databank missing\n");
        return 1;
    }
    const std::map<std::string, std::string> keys = KeyLines(*bytes);
    long checked = 0, lost = 0, fixedLost = 0;
    for (const std::string& result : results) {
        std::ifstream in(result);
        std::string line;
        while (std::getline(in, line)) {
            const std::string key = Data::KeyPart(line);
            const std::string expected = Data::ValuePart(line);
            auto it = keys.find(key);
            const std::string actual = it == keys.end() ? std::string() : it->second;
            ++checked;
            if (actual != expected) {
                ++lost;
                std::printf("lost: %s is [%s], last acknowledged [%s]\n", key.c_str(), actual.c_str(),
                            expected.c_str());
            }
        }
    }
    for (int i = 1; i <= fixed; ++i) {
        auto it = keys.find(FixedKey(i));
        if (it == keys.end() || it->second != FixedValue(i)) ++fixedLost;
    }
    std::printf("keys=%ld lost=%ld fixed_lost=%ld\n", checked, lost, fixedLost);
    return 0;
}

int Append(const std::string& databank, int writer, int count) {
    const std::string name = Platform::DrivePath(databank);
    long failed = 0;
    for (int n = 1; n <= count; ++n) {
        Data::AppendSerial(name, "Item", "w" + std::to_string(writer) + "-" + std::to_string(n));
        if (Data::TakeWriteFailure()) ++failed;
    }
    std::printf("writer=%d appends=%d failed=%ld\n", writer, count, failed);
    return failed == 0 ? 0 : 1;
}

int Serials(const std::string& databank, int expected) {
    std::optional<std::string> bytes = Platform::ReadAll(Platform::DrivePath(databank));
    if (!bytes) {
        std::printf("databank missing\n");
        return 1;
    }
    std::map<std::string, std::string> keys;
    for (const auto& [key, value] : KeyLines(*bytes)) keys[Text::Upper(key)] = value;
    std::map<std::string, int> seen;
    long missing = 0, duplicates = 0;
    for (int n = 1; n <= expected; ++n) {
        auto it = keys.find("ITEM" + std::to_string(n));
        if (it == keys.end() || it->second.empty()) {
            ++missing;
        } else if (++seen[it->second] > 1) {
            ++duplicates;
        }
    }
    const long extra = static_cast<long>(keys.size()) - (expected - missing);
    std::printf("serials=%d missing=%ld duplicates=%ld extra=%ld\n", expected, missing, duplicates, extra);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: databank_hammer init DATABANK FIXED\n"
                 "       databank_hammer write DATABANK WRITER SECONDS RESULT\n"
                 "       databank_hammer read DATABANK FIXED SECONDS\n"
                 "       databank_hammer append DATABANK WRITER COUNT\n"
                 "       databank_hammer serials DATABANK EXPECTED\n"
                 "       databank_hammer verify DATABANK FIXED RESULT...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Platform::NativeBackend backend;
    Platform::InstallBackend(&backend);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "init") return Init(args[1], std::stoi(args[2]));
    if (args.size() == 5 && args[0] == "write") return Write(args[1], std::stoi(args[2]), std::stod(args[3]), args[4]);
    if (args.size() == 4 && args[0] == "read") return Read(args[1], std::stoi(args[2]), std::stod(args[3]));
    if (args.size() == 4 && args[0] == "append") return Append(args[1], std::stoi(args[2]), std::stoi(args[3]));
    if (args.size() == 3 && args[0] == "serials") return Serials(args[1], std::stoi(args[2]));
    if (args.size() >= 4 && args[0] == "verify")
        return Verify(args[1], std::vector<std::string>(args.begin() + 3, args.end()), std::stoi(args[2]));
    return Usage();
}
