/*
 * Measures how late a 10 ms precise timer fires on the main window's event loop, sorting each
 * firing into a merge, find or other phase, and writes per-phase figures to the file named by
 * PLAITOR_STALL_LOG. When PLAITOR_STALL_FIND holds text, the probe waits until a merge has been
 * seen and has ended, then drives a find through the window's commands as a user would, and after
 * it ends writes the figures and closes the window. Write runs at most once, there or on
 * destruction. A non-empty PLAITOR_STALL_TRACE also records every firing for the file.
 */
#include "qt/stall_probe.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qt/main_window.h"
#include "window.h"
#include "window_menu.h"
#include "window_view.h"

namespace PlaitorQt {
namespace {

// Each firing's lateness is its gap minus this period.
constexpr int TickMs = 10;

// Phases is also the count for the per-phase arrays.
enum Phase { Merge, Find, Other, Phases };
constexpr std::array<const char*, Phases> PhaseNames{"merge", "find", "other"};

struct Figures {
    std::vector<double> lateness;  // ms, one per firing
    double longestGap = 0;         // ms between two firings
    double time = 0;               // ms in the phase, summed over its waits
    std::size_t longestTurn = 0;   // the firing that ended the longest wait, from 1
    QString before, after;         // the caption around the longest wait
};

// One firing of the timer, for the trace.
struct Firing {
    double at;    // ms since the probe started
    double late;  // ms
    Phase phase;
    bool merging, finding;
    QString caption;
};

// The caption as one line in quotes, for the figures' file.
std::string Quoted(const QString& text) {
    // Line ends become spaces and double quotes single ones, so the quoted field stays on one line
    // and cannot end early.
    std::string line = text.toStdString();
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::replace(line.begin(), line.end(), '"', '\'');
    return '"' + line + '"';
}

class Probe final : public StallProbe {
public:
    Probe(MainWindow& window, std::string logPath, QString findText)
        : window_(window), logPath_(std::move(logPath)), findText_(std::move(findText)) {
        if (const char* trace = std::getenv("PLAITOR_STALL_TRACE"); trace && *trace)
            trace_ = std::make_unique<std::vector<Firing>>();
        clock_.start();
        // The first gap is measured from here, so it includes the time until the timer first
        // fires.
        lastTick_ = clock_.nsecsElapsed();
        lastCaption_ = window_.Label()->text();
        timer_ = new QTimer(&window_);
        timer_->setTimerType(Qt::PreciseTimer);
        // With the window as context, the connection ends if the window is destroyed.
        QObject::connect(timer_, &QTimer::timeout, &window_, [this] { Tick(); });
        timer_->start(TickMs);
    }

    ~Probe() override {
        timer_->stop();
        delete timer_;
        Write();
    }

private:
    void Tick() {
        const qint64 now = clock_.nsecsElapsed();
        const double gap = static_cast<double>(now - lastTick_) / 1e6;
        const bool merging = Window::MergeRunning();
        // findRunning_ covers the synchronous FindNext, during whose yields this timer fires.
        const bool finding = Window::Finding() || findRunning_;
        const QString caption = window_.Label()->text();
        Phase phase = Other;
        // A firing just after a merge or find ends still counts toward it, because the wait it
        // closes began while that work ran.
        if (merging || wasMerging_)
            phase = Merge;
        else if (finding || wasFinding_ || findTouched_)
            phase = Find;
        Figures& figures = figures_[phase];
        // E.g. a gap of 25 ms is 15 ms late; a gap under 10 ms counts as 0.
        const double late = std::max(0.0, gap - TickMs);
        // The first firing of a phase always sets its captions; with strict greater, ties keep the
        // earlier turn.
        if (figures.lateness.empty() || gap > figures.longestGap) {
            figures.before = lastCaption_;
            figures.after = caption;
            figures.longestTurn = figures.lateness.size() + 1;
        }
        figures.lateness.push_back(late);
        if (trace_) trace_->push_back({static_cast<double>(now) / 1e6, late, phase, merging, finding, caption});
        figures.longestGap = std::max(figures.longestGap, gap);
        figures.time += gap;

        mergeSeen_ = mergeSeen_ || merging;
        wasMerging_ = merging;
        wasFinding_ = finding;
        findTouched_ = findRunning_;
        lastCaption_ = caption;
        lastTick_ = clock_.nsecsElapsed();  // the time spent here is no wait

        // Without find text, before any merge, or during one, the probe only measures.
        if (findText_.isEmpty() || !mergeSeen_ || merging) return;
        if (!findScheduled_) {
            // After the tick, from the event loop, as a user's keys would come.
            findScheduled_ = true;
            QTimer::singleShot(0, &window_, [this] { RunFind(); });
        } else if (findEnded_ && !finding) {
            // Writing here makes the destructor's Write a no-op through written_.
            Write();
            timer_->stop();
            window_.close();
        }
    }

    // Ctrl+F, the text typed into the field, Enter. The find runs in steps
    // inside FindNext, the probe's timer firing at its yields.
    void RunFind() {
        findRunning_ = true;
        findTouched_ = true;
        Window::Run(Window::Command::Find);
        window_.FindField()->setText(findText_);
        Window::FindTextChanged();
        // The selection before and after shows whether the find moved it.
        selectedBefore_ = SelectedRow();
        findStarted_ = Window::Run(Window::Command::FindNext);
        selectedAfter_ = SelectedRow();
        findRunning_ = false;
        findEnded_ = true;
    }

    std::int64_t SelectedRow() {
        const std::vector<std::int64_t> selected = window_.ListSelection();
        return selected.empty() ? -1 : selected.front();
    }

    void Write() {
        if (written_) return;
        written_ = true;
        // written_ is already set, so a failed open is reported once and never retried.
        std::FILE* out = std::fopen(logPath_.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "plaitor: cannot write the stall figures to %s\n", logPath_.c_str());
            return;
        }
        for (int phase = 0; phase < Phases; ++phase) {
            std::vector<double> sorted = figures_[phase].lateness;
            std::sort(sorted.begin(), sorted.end());
            const double longest = sorted.empty() ? 0 : sorted.back();
            // Nearest rank: index ceil(0.99 n) - 1; e.g. 250 firings give index 247, the 248th
            // smallest, and below 100 firings it is the largest.
            const double p99 =
                sorted.empty() ? 0 : sorted[static_cast<std::size_t>(std::ceil(0.99 * sorted.size())) - 1];
            // max_ms and p99_ms are lateness, gap_ms the longest raw gap, turns the firing count.
            std::fprintf(out, "%s max_ms=%.1f p99_ms=%.1f gap_ms=%.1f turns=%zu ms=%.1f at=%s -> %s turn=%zu",
                         PhaseNames[phase], longest, p99, figures_[phase].longestGap, sorted.size(),
                         figures_[phase].time, Quoted(figures_[phase].before).c_str(),
                         Quoted(figures_[phase].after).c_str(), figures_[phase].longestTurn);
            if (phase == Find)
                std::fprintf(out, " text=%s started=%d selected=%lld->%lld", Quoted(findText_).c_str(),
                             findStarted_ ? 1 : 0, static_cast<long long>(selectedBefore_),
                             static_cast<long long>(selectedAfter_));
            std::fprintf(out, "\n");
        }
        // Trace lines follow all three summary lines.
        if (trace_)
            for (const Firing& firing : *trace_)
                std::fprintf(out, "firing t_ms=%.1f late_ms=%.1f phase=%s merging=%d finding=%d caption=%s\n",
                             firing.at, firing.late, PhaseNames[firing.phase], firing.merging ? 1 : 0,
                             firing.finding ? 1 : 0, Quoted(firing.caption).c_str());
        std::fclose(out);
    }

    MainWindow& window_;
    std::string logPath_;
    QString findText_;
    QTimer* timer_ = nullptr;
    QElapsedTimer clock_;
    qint64 lastTick_ = 0;
    QString lastCaption_;
    std::array<Figures, Phases> figures_;
    std::unique_ptr<std::vector<Firing>> trace_;  // every firing, when PLAITOR_STALL_TRACE asks
    bool wasMerging_ = false;
    bool wasFinding_ = false;
    bool mergeSeen_ = false;
    bool findScheduled_ = false;
    bool findRunning_ = false;
    bool findTouched_ = false;  // a find ran during the wait that ends at the next firing
    bool findStarted_ = false;
    bool findEnded_ = false;
    std::int64_t selectedBefore_ = -1;  // the selection before and after the find
    std::int64_t selectedAfter_ = -1;
    bool written_ = false;
};

}  // namespace

std::unique_ptr<StallProbe> StartStallProbe(MainWindow& window) {
    const char* log = std::getenv("PLAITOR_STALL_LOG");
    // Without a log path no probe runs and the caller gets null.
    if (!log || !*log) return nullptr;
    const char* find = std::getenv("PLAITOR_STALL_FIND");
    // An unset find variable gives empty text, so the probe then never closes the window itself.
    return std::make_unique<Probe>(window, log, QString::fromLocal8Bit(find ? find : ""));
}

}  // namespace PlaitorQt
