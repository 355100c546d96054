// Following growing inputs after a merge: the program keeps watching the
// inputs and writes each new entry as it appears, to the same output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "merge/merge.h"

namespace Merge {

struct FollowOptions {
    // Entries that arrive within this many seconds of each other are
    // ordered among themselves before they are written; an entry whose
    // last line is followed by nothing for this long is complete.
    double settle = 1.0;
};

struct FollowResult {
    std::uint64_t entries = 0;  // written while following (a failed write counts none of its entries)
    // Among them those older than an entry written before them: written at
    // once, out of order.
    std::uint64_t late = 0;
    // Failures (Told::CannotWrite: the output could not be written; the
    // following then ended).
    std::vector<Message> messages;
};

// One entry written while following.
struct FollowedEntry {
    std::string text;        // as written: every line with its line end
    std::size_t input = 0;   // its input's number in Request::inputs
    std::uint64_t line = 0;  // the number, from 1, of its first line in the file it was read from
};

// The following in steps, for a caller that runs a loop of its own (the
// window: a step at each turn of a timer). Follow below is its loop for
// the command line. One thread.
class Follower {
public:
    // Opens the output (appended to, or standard output) and starts
    // watching the inputs; Failed() tells whether the output could not be
    // opened (nothing is followed then).
    Follower(const Request& request, const Result& merged, const FollowOptions& options);
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // Reads what the inputs gained and writes the entries due now. Gives
    // the entries this step wrote, in the order written.
    std::vector<FollowedEntry> Step();
    // Reads what came, writes every entry whose lines have all ended, and
    // lets go of the files and the output. Gives what it wrote. Later
    // steps do nothing.
    std::vector<FollowedEntry> Finish();

    // After Finish: for each input (Request::inputs), how far its file was
    // read into entries written: the bytes a merge that read that far
    // would report (InputReport::bytes; not read: an input not followed, or
    // whose file was not there). A later Follower given these goes on
    // where this one ended.
    std::vector<InputReport> ReadSoFar() const;

    // The steady clock's seconds (Seconds()) when a step may next have an
    // entry to write though no file changed; infinity: none waiting.
    double NextDue() const;
    // The watch on the inputs (Platform::WaitForChange), 0: none.
    int Watch() const;
    // The output could not be written: following is over.
    bool Failed() const;
    const FollowResult& Outcome() const;

    // The clock the steps go by, in seconds.
    static double Seconds();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Follows the inputs of `request` after Run(request) gave `merged`: reads
// what each input gains from where the merge stopped reading it, cuts it
// into entries as the merge does (in its order), and writes each entry once
// it is complete (its last line has its line end, and the next line starts
// another entry or nothing has come for the settle time), to the same
// output: standard output, or appended to the file the merge wrote. An
// input replaced by a new file of the same name (renamed away and created
// anew, or copied and cut) is read to its end, then the new file from its
// start; an input cut shorter is read again from its start; an input that
// disappears is waited for. Standard input and compressed inputs are read
// once, by the merge, and not followed. Waits without using the processor
// (Platform::WaitForChange) and ends, after writing every entry complete by
// then, when Platform::Interrupted() or `going()` (asked at every wake)
// says so.
FollowResult Follow(const Request& request, const Result& merged, const FollowOptions& options,
                    const std::function<bool()>& going = {});

}  // namespace Merge
