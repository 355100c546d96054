// stall_probe: how long the window goes without running its message loop
// during a real merge.
//
//   stall_probe --out DIR FILE...
//
// Drops FILE... on the window exactly as a user's drop does: Window::Drop on
// the text box, which runs the drop handler and through it the merge engine
// with the window's progress callback. The window's controls are the
// in-memory ones (MemoryUi), everything else is the host's (the posix
// backend: the real files, the real clock the engine yields by), except
// that the run directory is DIR (the drop writes DIR/Combined.txt) and the
// "Start" of the merged file is recorded instead of opening it.
//
// At every pass of the message loop (Platform::DoEvents, where a real window
// repaints and takes input) it reads the rows a list of 20 visible rows
// would paint, and it measures with std::chrono::steady_clock the time from
// the end of one pass to the start of the next: the time the window does not
// answer. Each such stall is put under the step it began and ended in, told
// by the status caption the window shows (reading, ordering, writing); one
// that spans a change of step is put under the change ("reading ->
// ordering"), including the drop's start before the first pass and its end
// after the last. Prints a table and, last, the longest stall:
//
//   longest stall: 12.3 ms (reading -> ordering)
//
// Exits 1 when the drop did not write DIR/Combined.txt or the merge told of
// a failure, 2 on a usage error. Not installed; POSIX only.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/native.h"
#include "platform/platform.h"
#include "platform/ui_memory.h"
#include "window.h"

namespace {

using Clock = std::chrono::steady_clock;

// The host's backend with the probe's run directory, and a Shell that records
// what the window starts instead of starting it.
class ProbeBackend final : public Platform::NativeBackend {
public:
    explicit ProbeBackend(std::string runDirectory) : run_(std::move(runDirectory)) {}
    std::string RunDirectory() override { return run_; }
    std::int64_t Shell(const std::string& commandLine, int /*style*/) override {
        started.push_back(commandLine);
        return 0;
    }
    std::vector<std::string> started;

private:
    std::string run_;
};

enum class Phase { Drop, Reading, Ordering, Writing, Done };

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::Drop:
            return "drop";
        case Phase::Reading:
            return "reading";
        case Phase::Ordering:
            return "ordering";
        case Phase::Writing:
            return "writing";
        case Phase::Done:
            return "done";
    }
    return "?";
}

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

struct Stalls {
    std::int64_t count = 0;
    double longest = 0;  // seconds
    double total = 0;
};

// The in-memory controls, timing the gaps between passes of the message loop.
class ProbeUi final : public Platform::MemoryUi {
public:
    void Begin() {
        mark_ = Clock::now();
        markPhase_ = phase_ = Phase::Drop;
        markInput_ = input_ = 0;
    }
    void End() { Record(Clock::now(), Phase::Done); }

    void SetCaption(Platform::Control control, const std::string& text) override {
        MemoryUi::SetCaption(control, text);
        if (control != Platform::Control::Label) return;
        if (StartsWith(text, Window::CaptionAdding)) {
            // "Adding file: PATH" starts an input, "Adding file: PATH 45%"
            // is a yield within it.
            const bool yield = StartsWith(text, (adding_ + " ").c_str()) && text.back() == '%';
            if (!yield) {
                if (phase_ == Phase::Reading) ++input_;
                adding_ = text;
            }
            phase_ = Phase::Reading;
        } else if (StartsWith(text, Window::CaptionReconstructing)) {
            phase_ = Phase::Ordering;
        } else if (StartsWith(text, Window::CaptionStoring)) {
            phase_ = Phase::Writing;
        } else if (StartsWith(text, Window::CaptionReceiving)) {
            phase_ = Phase::Drop;
        } else if (StartsWith(text, Window::CaptionIdle)) {
            phase_ = Phase::Done;
        }
    }

    void DoEvents() override {
        Clock::time_point now = Clock::now();
        Record(now, phase_);
        MemoryUi::DoEvents();
        // What a list with 20 visible rows paints.
        std::int64_t rows = std::min<std::int64_t>(ListCount(), 20);
        for (std::int64_t i = 0; i < rows; ++i) painted_ += ListRow(i).size();
        Clock::time_point after = Clock::now();
        const double pass = std::chrono::duration<double>(after - now).count();
        inLoop_ += pass;
        longestPass_ = std::max(longestPass_, pass);
        mark_ = after;
        markPhase_ = phase_;
        markInput_ = input_;
    }

    const std::map<std::string, Stalls>& ByStep() const { return stalls_; }
    const std::vector<std::string>& Order() const { return order_; }
    double InLoop() const { return inLoop_; }
    double LongestPass() const { return longestPass_; }
    std::pair<double, std::string> Longest() const {
        std::pair<double, std::string> longest{0, "none"};
        for (const auto& [name, s] : stalls_)
            if (s.longest > longest.first) longest = {s.longest, name};
        return longest;
    }

private:
    void Record(Clock::time_point now, Phase phase) {
        std::string name = PhaseName(markPhase_);
        if (phase != markPhase_)
            name += std::string(" -> ") + PhaseName(phase);
        else if (phase == Phase::Reading && input_ != markInput_)
            name += " (next input)";
        double seconds = std::chrono::duration<double>(now - mark_).count();
        auto [it, fresh] = stalls_.try_emplace(name);
        if (fresh) order_.push_back(name);
        Stalls& s = it->second;
        ++s.count;
        s.total += seconds;
        s.longest = std::max(s.longest, seconds);
    }

    Clock::time_point mark_;
    Phase phase_ = Phase::Drop, markPhase_ = Phase::Drop;
    std::int64_t input_ = 0, markInput_ = 0;
    std::string adding_;
    double inLoop_ = 0, longestPass_ = 0;
    std::uint64_t painted_ = 0;
    std::map<std::string, Stalls> stalls_;
    std::vector<std::string> order_;
};

int Usage() {
    std::fprintf(stderr, "usage: stall_probe --out DIR FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[0] != "--out") return Usage();
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(args[1], error);
    const std::string outFolder = fs::absolute(args[1]).lexically_normal().string();

    ProbeBackend backend(Platform::DrivePath(outFolder));
    Platform::InstallBackend(&backend);
    ProbeUi ui;
    Platform::InstallUi(&ui);

    Window::DropData data;
    std::uint64_t bytes = 0;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const fs::path path = fs::absolute(args[i]).lexically_normal();
        const std::uintmax_t size = fs::file_size(path, error);
        if (!error) bytes += size;
        data.files.push_back(Platform::DrivePath(path.string()));
    }
    const std::string combined = outFolder + "/" + Window::CombinedName;
    fs::remove(combined, error);

    ui.Begin();
    const Clock::time_point start = Clock::now();
    const bool taken = Window::Drop(Platform::Control::TextBox, data);
    ui.End();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf(
        "stall probe: %zu files, %.1f MB, the drop took %.3f s, %lld passes of the message loop (%.3f s in "
        "them, the longest %.1f ms)\n",
        data.files.size(), static_cast<double>(bytes) / 1e6, took, static_cast<long long>(ui.YieldCount()), ui.InLoop(),
        ui.LongestPass() * 1e3);
    std::printf("%-28s %8s %12s %10s\n", "stalls", "count", "longest ms", "mean ms");
    for (const std::string& name : ui.Order()) {
        const Stalls& s = ui.ByStep().at(name);
        std::printf("%-28s %8lld %12.1f %10.1f\n", name.c_str(), static_cast<long long>(s.count), s.longest * 1e3,
                    s.total / static_cast<double>(s.count) * 1e3);
    }

    int status = 0;
    if (!taken) {
        std::fprintf(stderr, "stall_probe: the window refused the drop\n");
        status = 1;
    }
    for (const Platform::MemoryUi::Box& box : ui.MessageBoxes()) {
        std::fprintf(stderr, "stall_probe: message box: %s\n", box.text.c_str());
        status = 1;
    }
    const bool started = std::any_of(backend.started.begin(), backend.started.end(),
                                     [](const std::string& c) { return StartsWith(c, "Start "); });
    if (!started || !fs::exists(combined)) {
        std::fprintf(stderr, "stall_probe: the drop did not write and open %s\n", combined.c_str());
        status = 1;
    } else {
        std::printf("output: %s, %.1f MB\n", combined.c_str(), static_cast<double>(fs::file_size(combined)) / 1e6);
    }
    const auto [longest, where] = ui.Longest();
    std::printf("longest stall: %.1f ms (%s)\n", longest * 1e3, where.c_str());
    return status;
}
