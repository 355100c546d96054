// How long the window's event loop goes without turning while it merges
// and while it finds: a measuring aid for the responsiveness benchmark
// (bench/window_stall.py), off unless the environment asks for it.
//
//   PLAITOR_STALL_LOG=FILE   a 10 ms timer runs from the start; how late it
//                            fires each time is put under the phase the
//                            window is in: "merge" while Window::MergeRunning,
//                            "find" while a find runs, "other" elsewhere. A
//                            wait that begins or ends in a phase counts for
//                            it. The figures go to FILE, one line a phase:
//
//     merge max_ms=12.3 p99_ms=4.1 gap_ms=22.3 turns=1234 ms=12345.6 at="Reading..." -> "Ordering..." turn=17
//
//                            max_ms and p99_ms: the longest and the 99th
//                            percentile of the lateness; gap_ms: the longest
//                            time between two firings; turns: firings in the
//                            phase; ms: the phase's time; at: the status
//                            caption before and after the longest wait;
//                            turn: the firing that ended it (from 1).
//                            The find's line ends with its text, whether it
//                            started, and the selected row before and after
//                            it (-1: none): "text=... started=1 selected=A->B".
//   PLAITOR_STALL_FIND=TEXT  once the merge of the drop has ended, a find of
//                            TEXT as a user runs it (Ctrl+F, the text typed,
//                            Enter); when it has ended the figures are
//                            written and the window is closed. Without it
//                            they are written when the window closes.
//   PLAITOR_STALL_TRACE=1    after those lines, one line for every firing:
//                            "firing t_ms=... late_ms=... phase=merge
//                            merging=1 finding=0 caption=..."
#pragma once

#include <memory>

namespace PlaitorQt {

class MainWindow;

class StallProbe {
public:
    virtual ~StallProbe() = default;
};

// The probe on this window when PLAITOR_STALL_LOG asks for it, else null.
// The figures are written when it has done its work or, at the latest, when
// it is destroyed; destroy it before the window.
std::unique_ptr<StallProbe> StartStallProbe(MainWindow& window);

}  // namespace PlaitorQt
