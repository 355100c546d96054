// Helper of bench/merge_bench.py.
//
//   merge_bench_tool generate --entries N [--shape NAME] [--files F] [--seed S] --out DIR
//       Writes F log files DIR/log1.log ... (CR LF lines in the family's log
//       line format) holding N entries between them, and DIR/flat.txt: the
//       same entries, in the same order, each flattened to one line, for a
//       line-sorting tool. Prints the file paths, one a line.
//   merge_bench_tool literal -o OUT FILE...
//       The merge as first written (merge/literal.h): line by line reading
//       and the exchange loop, n (n - 1) comparisons. Writes OUT.
//
// The shapes (--shape, default realistic):
//   realistic   logs as a family of programs writes them (below)
//   equal       every entry has the same key
//   descending  keys strictly descending in every file, no two alike
//   prefix      every key starts with the same 200 bytes, then a stamp;
//               the stamps in random order
//   prefix-odd  the same entries, but one key (in the middle of the first
//               file) differs from the others at its first byte
//   keys16      16 distinct keys, each entry's picked at random
//   tiny        10-byte entries: a 7-digit random key, a bar and CR LF
//   big100k     entries of exactly 100 KiB (a log line and continuation
//               lines of about 1 KiB), keys ascending with some disorder
//   big250k     the same with entries of 250 KiB
//
// The realistic logs look like those of a family of programs that log to
// files of their own: each file ascends in time with some disorder (a line
// now and then stamped up to two seconds early, as by a second writer),
// bursts of equal stamps, stamps at the clock's 1/128 s steps with the
// fraction text of the log line format, one file made of two sorted runs in
// the wrong order (a log and its rotated copy put together), multi-line
// entries (continuation lines without a bar, or with a bar and two blanks),
// and a file whose first line continues the entry before it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "merge/literal.h"
#include "platform/native.h"

namespace {

// A small fast generator (SplitMix64); the same seed gives the same logs.
struct Random {
    std::uint64_t state;
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }
    bool Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }
};

const char* const Programs[] = {"Plaitor", "Mendrick", "Courier", "Inventory", "Orders", "Ledger", "Scanner", "Relay"};
const char* const Keys[] = {
    "Temporary path", "STATUS",        "Window state", "Plaitor settings", "Last login", "Queue length",
    "Serial",         "Unreal delete", "TDS",          "INTERNAL FLAG"};
const char* const Paths[] = {"C:\\FileLoc", "C:\\Apps\\Plaitor\\Plaitor.cfg", "D:\\Data\\status.dbk",
                             "C:\\Temp\\QMB.orders.17.0.4213.TMP", "\\\\server\\share\\Ledger.dbk"};
const char* const Verbs[] = {"Query",         "Set",          "RemoveEntry",   "Rotate",   "Append",
                             "Allocate swap", "Read message", "Write message", "Register", "Unregister"};

// The stamp text of a tick (1/128 s since midnight of 03-12-2004).
std::string Stamp(std::int64_t tick) {
    std::int64_t seconds = tick / 128;
    int part = static_cast<int>(tick % 128);
    int day = 12 + static_cast<int>(seconds / 86400);
    seconds %= 86400;
    char text[64];
    std::snprintf(text, sizeof text, "03-%02d-2004 %02d:%02d:%02d", day, static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    std::string stamp = text;
    if (part != 0) {
        // part/128 written exactly, without trailing zeros: .5, .25, .0078125
        std::int64_t digits = part * 78125;  // part/128 = digits / 10^7
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, "%07lld", static_cast<long long>(digits));
        std::string f = fraction;
        while (!f.empty() && f.back() == '0') f.pop_back();
        stamp += "." + f;
    }
    return stamp;
}

std::string Message(Random& random, int program) {
    std::string m = Verbs[random.Below(10)];
    m += " [";
    m += Paths[random.Below(5)];
    m += "] key [";
    m += Keys[random.Below(10)];
    m += "] by ";
    m += Programs[program % 8];
    m += " #" + std::to_string(random.Below(100000));
    if (random.Chance(0.5)) m += " result [" + std::to_string(random.Below(1000000)) + "]";
    return m;
}

struct Entry {
    std::string lines;  // with CR LF after each line
    std::string flat;   // one line, CR LF at the end
};

int GenerateRealistic(std::int64_t entries, int files, std::uint64_t seed, const std::string& out) {
    Random random{seed * 0x2545F4914F6CDD1Dull + 12345};
    // The whole set spans at least an hour, at about 400 entries a second.
    std::int64_t span = std::max<std::int64_t>(3600, entries / 400) * 128;
    std::int64_t start = 8 * 3600 * 128;
    FILE* flat = std::fopen((out + "/flat.txt").c_str(), "wb");
    if (!flat) {
        std::perror(out.c_str());
        return 1;
    }
    for (int f = 0; f < files; ++f) {
        std::int64_t count = entries / files + (f < entries % files ? 1 : 0);
        std::string path = out + "/log" + std::to_string(f + 1) + ".log";
        FILE* log = std::fopen(path.c_str(), "wb");
        if (!log) {
            std::perror(path.c_str());
            return 1;
        }
        // Ticks ascend by a mean step that spreads the file over the span;
        // a third of the entries share the stamp before them.
        double step = count > 0 ? static_cast<double>(span) / static_cast<double>(count) * 1.5 : 1;
        std::int64_t tick = start + static_cast<std::int64_t>(random.Below(128 * 60));
        std::vector<Entry> all;
        all.reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            if (!random.Chance(0.33))
                tick += 1 + static_cast<std::int64_t>(random.Below(static_cast<std::uint64_t>(step) + 1));
            std::int64_t shown = tick;
            if (random.Chance(0.03)) shown -= 1 + static_cast<std::int64_t>(random.Below(256));
            Entry e;
            std::string first = Stamp(shown) + "| " + Message(random, f);
            e.lines = first + "\r\n";
            e.flat = first;
            if (random.Chance(0.04)) {
                for (int k = 1 + static_cast<int>(random.Below(3)); k > 0; --k) {
                    std::string more = random.Chance(0.5) ? "    at step " + std::to_string(random.Below(50)) +
                                                                ": value [" + std::to_string(random.Below(100000)) + "]"
                                                          : "  field " + std::to_string(random.Below(20)) + "|  " +
                                                                Keys[random.Below(10)];
                    e.lines += more + "\r\n";
                    e.flat += " " + more;
                }
            }
            e.flat += "\r\n";
            all.push_back(std::move(e));
        }
        // The fourth file: its later half first (a log and its rotated copy).
        if (f == 3 && count > 1) {
            std::vector<Entry> rotated(std::make_move_iterator(all.begin() + count / 2),
                                       std::make_move_iterator(all.end()));
            for (std::int64_t i = 0; i < count / 2; ++i) rotated.push_back(std::move(all[static_cast<std::size_t>(i)]));
            all = std::move(rotated);
        }
        // The third file starts with a line that continues the entry before it.
        if (f == 2) std::fputs("(continued from the previous log)\r\n", log);
        for (const Entry& e : all) {
            std::fwrite(e.lines.data(), 1, e.lines.size(), log);
            std::fwrite(e.flat.data(), 1, e.flat.size(), flat);
        }
        std::fclose(log);
        std::printf("%s\n", path.c_str());
    }
    std::fclose(flat);
    return 0;
}

// ------------------------------------------------------------------ shapes

enum class Shape { Realistic, Equal, Descending, Prefix, PrefixOdd, Keys16, Tiny, Big100k, Big250k };

struct ShapeName {
    const char* name;
    Shape shape;
};
const ShapeName Shapes[] = {
    {"realistic", Shape::Realistic}, {"equal", Shape::Equal},          {"descending", Shape::Descending},
    {"prefix", Shape::Prefix},       {"prefix-odd", Shape::PrefixOdd}, {"keys16", Shape::Keys16},
    {"tiny", Shape::Tiny},           {"big100k", Shape::Big100k},      {"big250k", Shape::Big250k},
};

constexpr std::size_t PrefixLength = 200;

// The shared start of the prefix shapes' keys: 200 bytes of a host and
// program name, as a log collector puts in front of every line; no bar.
std::string SharedPrefix() {
    std::string p = "[collector host-0042.site-7.example] [C:\\Apps\\Plaitor\\Logs\\Plaitor.log] ";
    while (p.size() < PrefixLength) p += "[relay " + std::to_string(p.size()) + "] ";
    p.resize(PrefixLength - 1);
    p += ' ';
    return p;
}

// Stamps that ascend with some disorder (as the realistic logs do), for the
// shapes whose keys are not the point.
struct Ticks {
    std::int64_t tick;
    double step;
    std::int64_t Next(Random& random) {
        if (!random.Chance(0.33))
            tick += 1 + static_cast<std::int64_t>(random.Below(static_cast<std::uint64_t>(step) + 1));
        std::int64_t shown = tick;
        if (random.Chance(0.03)) shown -= 1 + static_cast<std::int64_t>(random.Below(256));
        return shown;
    }
};

// Continuation text for the big entries: letters, digits and blanks, never
// a bar.
std::string FillerPool(Random& random) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,;:=()[]";
    std::string pool(1 << 16, ' ');
    for (char& c : pool) c = alphabet[random.Below(sizeof alphabet - 1)];
    return pool;
}

class Writer {
public:
    explicit Writer(FILE* log, FILE* flat) : log_(log), flat_(flat) {}
    // One entry: its lines (without line ends), written with CR LF after
    // each, and flattened (joined by blanks) to the flat file.
    void Entry(const std::vector<std::string>& lines) {
        for (std::size_t k = 0; k < lines.size(); ++k) {
            std::fwrite(lines[k].data(), 1, lines[k].size(), log_);
            std::fputs("\r\n", log_);
            if (k > 0) std::fputc(' ', flat_);
            std::fwrite(lines[k].data(), 1, lines[k].size(), flat_);
        }
        std::fputs("\r\n", flat_);
    }

private:
    FILE* log_;
    FILE* flat_;
};

int GenerateShape(Shape shape, std::int64_t entries, int files, std::uint64_t seed, const std::string& out) {
    Random random{seed * 0x2545F4914F6CDD1Dull + 12345};
    const std::int64_t start = 8 * 3600 * 128;
    const std::int64_t span = std::max<std::int64_t>(3600, entries / 400) * 128;
    const std::string prefix = SharedPrefix();
    const std::int64_t bigSize = shape == Shape::Big100k ? 100 * 1024 : 250 * 1024;
    const std::string pool = (shape == Shape::Big100k || shape == Shape::Big250k) ? FillerPool(random) : std::string();
    std::int64_t perFile = entries / files + 1;
    FILE* flat = std::fopen((out + "/flat.txt").c_str(), "wb");
    if (!flat) {
        std::perror(out.c_str());
        return 1;
    }
    std::vector<std::string> lines;
    for (int f = 0; f < files; ++f) {
        std::int64_t count = entries / files + (f < entries % files ? 1 : 0);
        std::string path = out + "/log" + std::to_string(f + 1) + ".log";
        FILE* log = std::fopen(path.c_str(), "wb");
        if (!log) {
            std::perror(path.c_str());
            return 1;
        }
        Writer writer(log, flat);
        Ticks ticks{start + static_cast<std::int64_t>(random.Below(128 * 60)),
                    count > 0 ? static_cast<double>(span) / static_cast<double>(count) * 1.5 : 1};
        for (std::int64_t i = 0; i < count; ++i) {
            lines.assign(1, std::string());
            std::string& first = lines[0];
            switch (shape) {
                case Shape::Realistic:
                    break;
                case Shape::Equal:
                    first = Stamp(start) + "| " + Message(random, f);
                    break;
                case Shape::Descending:
                    // Distinct over all files: the files take turns at the ticks.
                    first = Stamp(start + (perFile - i) * files + (files - 1 - f)) + "| " + Message(random, f);
                    break;
                case Shape::Prefix:
                case Shape::PrefixOdd: {
                    // Stamps in random order: the order cannot lean on runs.
                    first = prefix +
                            Stamp(start + static_cast<std::int64_t>(random.Below(static_cast<std::uint64_t>(span)))) +
                            "| " + Message(random, f);
                    if (shape == Shape::PrefixOdd && f == 0 && i == count / 2) first[0] = 'A';
                    break;
                }
                case Shape::Keys16:
                    first = Stamp(start + static_cast<std::int64_t>(random.Below(16)) * 37 * 128) + "| " +
                            Message(random, f);
                    break;
                case Shape::Tiny: {
                    char key[16];
                    std::snprintf(key, sizeof key, "%07llu|", static_cast<unsigned long long>(random.Below(10000000)));
                    first = key;
                    break;
                }
                case Shape::Big100k:
                case Shape::Big250k: {
                    first = Stamp(ticks.Next(random)) + "| " + Message(random, f);
                    // Lines of 1 KiB (CR LF included) up to the entry's size;
                    // the last one takes what is left.
                    std::int64_t left = bigSize - static_cast<std::int64_t>(first.size()) - 2;
                    while (left > 0) {
                        std::int64_t take = left > 2048 ? 1024 : left;
                        std::size_t at = static_cast<std::size_t>(random.Below(pool.size() - 2048));
                        lines.push_back("  " + pool.substr(at, static_cast<std::size_t>(take - 4)));
                        left -= take;
                    }
                    break;
                }
            }
            writer.Entry(lines);
        }
        std::fclose(log);
        std::printf("%s\n", path.c_str());
    }
    std::fclose(flat);
    return 0;
}

int Literal(const std::string& out, const std::vector<std::string>& files) {
    Platform::NativeBackend backend;
    Platform::InstallBackend(&backend);
    std::vector<std::string> paths;
    for (const std::string& file : files) paths.push_back(Platform::DrivePath(file));
    std::string bytes = Merge::LiteralMerge(paths);
    FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) {
        std::perror(out.c_str());
        return 1;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    return std::fclose(f) == 0 ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: merge_bench_tool generate --entries N [--shape NAME] [--files F] [--seed S] --out DIR\n"
                 "       merge_bench_tool literal -o OUT FILE...\n"
                 "shapes:");
    for (const ShapeName& s : Shapes) std::fprintf(stderr, " %s", s.name);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    if (args[0] == "generate") {
        std::int64_t entries = -1;
        int files = 8;
        std::uint64_t seed = 1;
        std::string out;
        Shape shape = Shape::Realistic;
        if (args.size() % 2 == 0) return Usage();
        for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
            if (args[i] == "--entries") {
                entries = std::stoll(args[i + 1]);
            } else if (args[i] == "--files") {
                files = std::stoi(args[i + 1]);
            } else if (args[i] == "--seed") {
                seed = std::stoull(args[i + 1]);
            } else if (args[i] == "--out") {
                out = args[i + 1];
            } else if (args[i] == "--shape") {
                const ShapeName* found = nullptr;
                for (const ShapeName& s : Shapes)
                    if (args[i + 1] == s.name) found = &s;
                if (!found) return Usage();
                shape = found->shape;
            } else {
                return Usage();
            }
        }
        if (entries < 0 || files < 1 || out.empty()) return Usage();
        if (shape == Shape::Realistic) return GenerateRealistic(entries, files, seed, out);
        return GenerateShape(shape, entries, files, seed, out);
    }
    if (args[0] == "literal" && args.size() >= 3 && args[1] == "-o")
        return Literal(args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    return Usage();
}
