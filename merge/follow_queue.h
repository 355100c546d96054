// The entries of growing inputs as their bytes arrive, for a merge that
// follows its inputs after the first merge (Merge::Follow): each input's
// bytes are cut into lines and entries as the first merge cuts them, an
// entry is complete once its last line has its line end and either the
// next line starts a new entry or nothing has come for the settle time, and
// complete entries wait the settle time so that those arriving together are
// written in order among themselves. Internal to the merge; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/follow.h"
#include "merge/merge.h"
#include "stamp/stamp.h"

namespace Merge {

class FollowQueue {
public:
    // `names` are the inputs' paths (for labels); times are in seconds from
    // any start, `settle` too. `lastYear` is the year given to stamps
    // without one whose month is not later than `lastMonth` (the previous
    // year for a later month): the date the follow starts.
    FollowQueue(Order order, const TimeOptions& time, const std::vector<std::string>& names, double settle,
                int lastYear, int lastMonth);

    // Bytes appended to input `input`, arrived at `now`.
    void Add(std::size_t input, std::string_view bytes, double now);
    // The input starts afresh (it was replaced by a new file, or cut
    // shorter and is read again from its start): a line left without its
    // line end is given up (it is never written in part).
    void Restart(std::size_t input);

    // The bytes of input `input` taken in but not yet part of an entry: a
    // line without its line end.
    std::size_t Unfinished(std::size_t input) const {
        return input < inputs_.size() ? inputs_[input].partial.size() : 0;
    }
    // The number of line ends of input `input` before the bytes Add gives
    // it next (the lines of the file the first merge read): entries then
    // tell the line they start on.
    void CountLinesFrom(std::size_t input, std::uint64_t lines);

    // The entries to write by `now`, each as the output holds it (every line
    // with its line end), in the order to write them.
    std::vector<FollowedEntry> Due(double now);
    // At the end: every entry whose lines have all ended, in order.
    std::vector<FollowedEntry> Drain();
    // When Due may next have something: the earliest time an entry becomes
    // due; infinity when none is waiting.
    double NextDue() const;

    // Entries written (given out by Due and Drain), and among them those
    // older than what was written before them, given out at once.
    std::uint64_t Written() const { return written_; }
    std::uint64_t Late() const { return late_; }

private:
    struct Key {
        std::string text;                   // the classic order's key: the bytes before the first "|"
        Stamp::Ticks time = Stamp::NoTime;  // the time order's
    };
    struct Entry {
        std::string text;
        std::size_t input = 0;
        std::uint64_t line = 0;  // its first line's number in the input's file
        Key key;
        std::uint64_t sequence = 0;  // in the order the entries became complete
        double complete = 0;         // when its last line arrived
    };
    struct Input {
        std::string label;    // "[name] " when labels were asked for
        std::string partial;  // a line without its line end yet
        bool open = false;    // an entry has begun and is not complete
        Entry entry;          // that entry so far
        double lastArrival = 0;
        std::uint64_t lines = 0;               // line ends of the file so far
        Stamp::Kind kind = Stamp::Kind::None;  // time order: the input's kind of stamp, once found
    };

    // A line of input `in` that ended (without its line end).
    void Line(Input& in, std::string_view line, double now);
    // Whether a line starts an entry, and its key.
    bool StartsEntry(Input& in, std::string_view line, Key& key);
    void Complete(Input& in);
    // A CR that ends what came of an input ends its line.
    void EndCr(Input& in);
    bool Less(const Key& a, const Key& b) const;
    bool Wanted(const Key& key) const;
    void Give(Entry entry, std::vector<FollowedEntry>& out);
    // A fresh entry of input `in`, starting on the line that ends next.
    Entry Begin(const Input& in) const;

    Order order_;
    TimeOptions time_;
    std::optional<Stamp::Pattern> pattern_;
    Stamp::Zone zone_;
    double settle_;
    int lastYear_, lastMonth_;
    std::vector<Input> inputs_;
    std::vector<Entry> pool_;       // complete, waiting for the settle time
    std::vector<Entry> immediate_;  // complete and older than what was written: written at once
    std::optional<Key> writtenKey_;
    std::uint64_t sequence_ = 0, written_ = 0, late_ = 0;
};

}  // namespace Merge
