// queue_stress: a writer process and a reader process of this program on one
// real message file at once. Run by tools/queue_stress_test.sh; each mode is
// one process.
//
//   queue_stress write  QUEUE COUNT DONE [--pause-every N] [--max-bytes B] [--no-lock]
//       Appends COUNT messages through WriteEntry ("message <i>", every third
//       with a second line), then creates the file DONE. With --pause-every,
//       sleeps 1 ms after every N messages; with --max-bytes, waits (up to
//       10 s in all) while the file is longer than B bytes. Both keep the
//       writer writing while the reader removes entries, instead of filling
//       the file at once and leaving the reader to copy a long file alone.
//   queue_stress read   QUEUE COUNT DONE SECONDS RESULT [--no-lock]
//       Takes entries through ReadTopEntry and DeleteTopEntry, as the
//       family's readers do, until COUNT messages were read, or the writer is
//       done (DONE exists) and the file is empty, or SECONDS have passed. An
//       entry without lines (left by a race that the lock prevents) is
//       removed as well. Writes the number of every message read, in the
//       order read, to RESULT (one a line; "corrupt" for an entry that is no
//       message).
//   queue_stress verify QUEUE COUNT RESULT
//       Counts the messages read exactly once or still in the file (good),
//       read or left more than once (duplicated), neither read nor left
//       (lost), read out of order, and the entries that were no message.
//
// --no-lock sets File::NoMessageLock: the operations then take no lock, as
// the family's other programs do. QUEUE and DONE are host paths. Every mode
// prints one line of "name=value" pairs.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "file/file.h"
#include "messages/messages.h"
#include "platform/native.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Message(int i) {
    std::string text = "message " + std::to_string(i);
    if (i % 3 == 0) text += "\r\nsecond line of " + std::to_string(i);
    return text;
}

// The number of a message as written by Message, or 0 for any other text.
int NumberOf(const std::string& text) {
    const std::string prefix = "message ";
    if (text.rfind(prefix, 0) != 0) return 0;
    int number = 0;
    for (std::size_t i = prefix.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        number = number * 10 + (text[i] - '0');
    return number > 0 && Message(number) == text ? number : 0;
}

int Write(const std::string& queue, int count, const std::string& done, int pauseEvery, std::int64_t maxBytes) {
    const std::string path = Platform::DrivePath(queue);
    const auto start = Clock::now();
    int waits = 0;
    for (int i = 1; i <= count; ++i) {
        while (maxBytes > 0 && Platform::FileLength(path).value_or(0) > maxBytes && waits < 10000) {
            Platform::Sleep(1);
            ++waits;
        }
        File::WriteEntry(path, Message(i));
        if (pauseEvery > 0 && i % pauseEvery == 0) Platform::Sleep(1);
    }
    const double seconds = SecondsSince(start);
    std::ofstream(done) << "done\n";
    std::printf("written=%d full_waits=%d seconds=%.3f per_second=%.0f\n", count, waits, seconds, count / seconds);
    return 0;
}

int Read(const std::string& queue, int count, const std::string& done, double limit, const std::string& result) {
    const std::string path = Platform::DrivePath(queue);
    const std::string donePath = Platform::DrivePath(done);
    const auto start = Clock::now();
    std::ostringstream numbers;
    int read = 0;
    int emptyReads = 0;    // the file was empty: waited for the writer
    int emptyEntries = 0;  // an entry without lines: removed
    while (read < count && SecondsSince(start) < limit) {
        const std::string top = File::ReadTopEntry(path);
        if (top.empty()) {
            // The writer's flag first, then the file: an entry written before
            // the flag is seen by the second look.
            const bool writerDone = Platform::FileExists(donePath);
            if (Platform::FileLength(path).value_or(0) > 0) {
                // Only this reader removes, so the file still holds something;
                // an entry the writer appended meanwhile reads now.
                if (File::ReadTopEntry(path).empty()) {
                    ++emptyEntries;
                    File::DeleteTopEntry(path);
                }
                continue;
            }
            if (writerDone) break;
            ++emptyReads;
            Platform::Sleep(1);
            continue;
        }
        File::DeleteTopEntry(path);
        const int number = NumberOf(File::TrimLineBreaks(top));
        if (number > 0)
            numbers << number << "\n";
        else
            numbers << "corrupt\n";
        ++read;
    }
    const double seconds = SecondsSince(start);
    std::ofstream(result) << numbers.str();
    std::printf("read=%d empty_reads=%d empty_entries=%d seconds=%.3f per_second=%.0f\n", read, emptyReads,
                emptyEntries, seconds, read / seconds);
    return 0;
}

int Verify(const std::string& queue, int count, const std::string& result) {
    std::vector<int> seen(static_cast<std::size_t>(count) + 1, 0);
    int corrupt = 0;
    int outOfOrder = 0;
    int last = 0;
    int readTotal = 0;
    std::ifstream in(result);
    for (std::string line; std::getline(in, line);) {
        ++readTotal;
        const int number = line == "corrupt" ? 0 : std::stoi(line);
        if (number < 1 || number > count) {
            ++corrupt;
            continue;
        }
        ++seen[static_cast<std::size_t>(number)];
        if (number < last) ++outOfOrder;
        last = number;
    }
    // What is still in the file, entry by entry: a line that begins with
    // "---" starts an entry, the lines up to the next one are its message.
    std::ifstream file(queue, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> messages;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(at, end - at);
        at = end + 2;
        if (line.rfind("---", 0) == 0)
            messages.emplace_back();
        else if (messages.empty())
            ++corrupt;  // a line in front of the first header
        else
            messages.back() += (messages.back().empty() ? "" : "\r\n") + line;
    }
    int inFile = 0;
    for (const std::string& message : messages) {
        const int number = NumberOf(message);
        if (number >= 1 && number <= count) {
            ++seen[static_cast<std::size_t>(number)];
            ++inFile;
        } else {
            ++corrupt;
        }
    }
    int good = 0, lost = 0, duplicated = 0;
    for (int i = 1; i <= count; ++i) {
        const int n = seen[static_cast<std::size_t>(i)];
        good += n == 1;
        lost += n == 0;
        duplicated += n > 1;
    }
    std::printf("good=%d lost=%d duplicated=%d read=%d in_file=%d out_of_order=%d corrupt=%d\n", good, lost, duplicated,
                readTotal, inFile, outOfOrder, corrupt);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: queue_stress write QUEUE COUNT DONE [--pause-every N] [--max-bytes B] [--no-lock]\n"
                 "       queue_stress read QUEUE COUNT DONE SECONDS RESULT [--no-lock]\n"
                 "       queue_stress verify QUEUE COUNT RESULT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Platform::NativeBackend backend;
    Platform::InstallBackend(&backend);
    std::vector<std::string> args;
    int pauseEvery = 0;
    std::int64_t maxBytes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-lock")
            File::NoMessageLock = true;
        else if (arg == "--pause-every" && i + 1 < argc)
            pauseEvery = std::stoi(argv[++i]);
        else if (arg == "--max-bytes" && i + 1 < argc)
            maxBytes = std::stoll(argv[++i]);
        else
            args.push_back(arg);
    }
    if (args.size() == 4 && args[0] == "write")
        return Write(args[1], std::stoi(args[2]), args[3], pauseEvery, maxBytes);
    if (args.size() == 6 && args[0] == "read")
        return Read(args[1], std::stoi(args[2]), args[3], std::stod(args[4]), args[5]);
    if (args.size() == 4 && args[0] == "verify") return Verify(args[1], std::stoi(args[2]), args[3]);
    return Usage();
}
