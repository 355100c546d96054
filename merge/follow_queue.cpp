#include "follow_queue.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/platform.h"
#include "timed.h"

namespace Merge {

namespace {

constexpr double Never = std::numeric_limits<double>::infinity();

}  // namespace

FollowQueue::FollowQueue(Order order, const TimeOptions& time, const std::vector<std::string>& names, double settle,
                         int lastYear, int lastMonth)
    : order_(order),
      time_(time),
      zone_(time.utcOffset ? Stamp::Zone::Fixed(*time.utcOffset)
                           : Stamp::Zone::Local([](std::int64_t utc) { return Platform::LocalUtcOffset(utc); })),
      settle_(settle),
      lastYear_(lastYear),
      lastMonth_(lastMonth),
      inputs_(names.size()) {
    if (!time.stamp.empty()) pattern_ = Stamp::Pattern::Make(time.stamp);
    if (order_ == Order::Time && time_.labels)
        for (std::size_t i = 0; i < names.size(); ++i) inputs_[i].label = LabelOf(names[i]);
}

void FollowQueue::Add(std::size_t input, std::string_view bytes, double now) {
    if (input >= inputs_.size() || bytes.empty()) return;
    Input& in = inputs_[input];
    in.lastArrival = now;
    std::string& line = in.partial;
    // A line ends at CR LF or a lone CR; in time order a lone LF ends one
    // too. A CR at the very end waits for the next byte (an LF may follow).
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const char c = bytes[at];
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            if (c == '\n') {
                Line(in, line, now);
                line.clear();
                continue;
            }
            Line(in, line, now);
            line.clear();
        }
        if (c == '\n' && order_ == Order::Time) {
            Line(in, line, now);
            line.clear();
            continue;
        }
        line += c;
    }
}

void FollowQueue::EndCr(Input& in) {
    if (in.partial.empty() || in.partial.back() != '\r') return;
    in.partial.pop_back();
    Line(in, in.partial, in.lastArrival);
    in.partial.clear();
}

void FollowQueue::Restart(std::size_t input) {
    if (input >= inputs_.size()) return;
    Input& in = inputs_[input];
    EndCr(in);
    in.partial.clear();
    in.lines = 0;
}

void FollowQueue::CountLinesFrom(std::size_t input, std::uint64_t lines) {
    if (input < inputs_.size()) inputs_[input].lines = lines;
}

FollowQueue::Entry FollowQueue::Begin(const Input& in) const {
    Entry entry;
    entry.input = static_cast<std::size_t>(&in - inputs_.data());
    entry.line = in.lines + 1;
    entry.text = in.label;
    return entry;
}

bool FollowQueue::StartsEntry(Input& in, std::string_view line, Key& key) {
    if (order_ == Order::ExchangeLoop) {
        // A "|", and no "|" followed by two blanks.
        const std::size_t bar = line.find('|');
        if (bar == std::string_view::npos) return false;
        for (std::size_t at = bar; at != std::string_view::npos; at = line.find('|', at + 1))
            if (line.substr(at + 1, 2) == "  ") return false;
        key.text.assign(line.substr(0, bar));
        return true;
    }
    const char* start = line.data();
    const char* end = start + line.size();
    const Stamp::Pattern* custom = pattern_ ? &*pattern_ : nullptr;
    Stamp::Parts parts;
    if (in.kind == Stamp::Kind::None) {
        in.kind = Stamp::Recognise(start, end, parts, custom);
        if (in.kind == Stamp::Kind::None) return false;
    } else if (!Stamp::Read(in.kind, start, end, parts, custom)) {
        return false;
    }
    // A stamp without a year: this year, or last year for a later month.
    if (parts.year == 0) parts.year = parts.month > lastMonth_ ? lastYear_ - 1 : lastYear_;
    key.time = zone_.Absolute(parts);
    return true;
}

void FollowQueue::Line(Input& in, std::string_view line, double now) {
    Key key;
    if (StartsEntry(in, line, key)) {
        if (in.open) Complete(in);
        in.open = true;
        in.entry = Begin(in);
        in.entry.key = std::move(key);
    } else if (!in.open) {
        // Lines that continue an entry the first merge wrote already: an
        // entry of their own, in the place of the last entry written.
        in.open = true;
        in.entry = Begin(in);
        if (writtenKey_) in.entry.key = *writtenKey_;
    }
    ++in.lines;
    in.entry.text.append(line);
    if (order_ == Order::Time)
        in.entry.text += time_.lf ? "\n" : "\r\n";
    else
        in.entry.text += "\r\n";  // a lone CR gets its LF, as in the first merge
    in.entry.complete = now;
}

void FollowQueue::Complete(Input& in) {
    if (!in.open) return;
    in.open = false;
    Entry entry = std::move(in.entry);
    in.entry = Entry{};
    if (!Wanted(entry.key)) return;
    entry.sequence = sequence_++;
    if (writtenKey_ && Less(entry.key, *writtenKey_))
        immediate_.push_back(std::move(entry));
    else
        pool_.push_back(std::move(entry));
}

bool FollowQueue::Less(const Key& a, const Key& b) const {
    return order_ == Order::Time ? a.time < b.time : a.text < b.text;
}

bool FollowQueue::Wanted(const Key& key) const {
    if (order_ != Order::Time || (!time_.since && !time_.until)) return true;
    if (key.time == Stamp::NoTime) return false;
    return (!time_.since || key.time >= *time_.since) && (!time_.until || key.time < *time_.until);
}

void FollowQueue::Give(Entry entry, std::vector<FollowedEntry>& out) {
    if (!writtenKey_ || Less(*writtenKey_, entry.key)) writtenKey_ = entry.key;
    out.push_back({std::move(entry.text), entry.input, entry.line});
    ++written_;
}

std::vector<FollowedEntry> FollowQueue::Due(double now) {
    // An entry whose lines have all ended and after which nothing has come
    // for the settle time is complete.
    for (Input& in : inputs_) {
        if (now - in.lastArrival < settle_) continue;
        EndCr(in);  // no LF came after it: a lone CR
        if (in.open && in.partial.empty()) Complete(in);
    }
    std::vector<FollowedEntry> out;
    for (Entry& entry : immediate_) {
        ++late_;
        Give(std::move(entry), out);
    }
    immediate_.clear();
    // The entries whose settle time has passed, and with them every waiting
    // entry that is not later than the latest of them (it would be late
    // otherwise), in order; but none later than an entry still under way
    // (it will be complete within the settle time).
    std::optional<Key> limit;
    for (const Input& in : inputs_)
        if (in.open && (!limit || Less(in.entry.key, *limit))) limit = in.entry.key;
    std::optional<Key> through;
    for (const Entry& entry : pool_)
        if (now - entry.complete >= settle_ && !(limit && Less(*limit, entry.key)) &&
            (!through || Less(*through, entry.key)))
            through = entry.key;
    if (!through) return out;
    auto by = [this](const Entry& a, const Entry& b) {
        return Less(a.key, b.key) || (!Less(b.key, a.key) && a.sequence < b.sequence);
    };
    std::vector<Entry> now_due, waiting;
    for (Entry& entry : pool_) (Less(*through, entry.key) ? waiting : now_due).push_back(std::move(entry));
    pool_ = std::move(waiting);
    std::sort(now_due.begin(), now_due.end(), by);
    for (Entry& entry : now_due) Give(std::move(entry), out);
    return out;
}

std::vector<FollowedEntry> FollowQueue::Drain() {
    for (Input& in : inputs_) {
        EndCr(in);
        if (in.open) Complete(in);
    }
    return Due(Never);
}

double FollowQueue::NextDue() const {
    double next = immediate_.empty() ? Never : -Never;
    for (const Entry& entry : pool_) next = std::min(next, entry.complete + settle_);
    for (const Input& in : inputs_)
        if ((in.open && in.partial.empty()) || (!in.partial.empty() && in.partial.back() == '\r'))
            next = std::min(next, in.lastArrival + settle_);
    return next;
}

}  // namespace Merge
