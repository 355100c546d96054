// What a merge tells, in the words the user reads, and the reading rules
// for a single line.
#include "merge/merge.h"

namespace Merge {

// The first six kinds are failures and the last four only notices; a kind the switch does not list
// gives false.
bool IsFailure(const Message& message) {
    switch (message.kind) {
        case Told::CannotWrite:
        case Told::TooLarge:
        case Told::Changed:
        case Told::CutShort:
        case Told::Damaged:
        case Told::CannotDecode:
            return true;
        case Told::LinesLeftOut:
        case Told::NoEntry:
        case Told::LfOnly:
        case Told::NoStamp:
            return false;
    }
    return false;
}

// `shown` is the path as the user is to read it; for CannotWrite an empty message.path names
// standard output instead. The helper gives, for example, "1 line" and "3 lines".
std::string MessageText(const Message& message, const std::string& shown) {
    auto lines = [](std::uint64_t count) { return std::to_string(count) + (count == 1 ? " line" : " lines"); };
    const std::string head = "plaitor: " + shown + ": ";
    switch (message.kind) {
        case Told::CannotWrite:
            return "plaitor: cannot write " + (message.path.empty() ? std::string("standard output") : shown) + ": " +
                   message.reason;
        case Told::TooLarge:
            return head + "too large to merge in memory";
        case Told::Changed:
            return "plaitor: " + shown + " changed while it was read";
        case Told::LinesLeftOut:
            return head + lines(message.lines) + " before the first entry left out";
        case Told::NoEntry:
            // bar says whether the lines held a '|' at all, and joined says whether they went to
            // the entry before or were left out.
            return head + (message.bar ? "no line starts an entry (" : "no line holds a '|' (") + lines(message.lines) +
                   (message.joined ? " joined to the entry before them)" : " left out)");
        case Told::LfOnly:
            return head + "LF line ends only: read as a single line";
        case Told::CutShort:
            return head + message.format + " data cut short after " + std::to_string(message.bytes) + " bytes";
        case Told::Damaged:
            return head + message.format + " data damaged after " + std::to_string(message.bytes) + " bytes";
        case Told::CannotDecode:
            return head + "compressed with " + message.format + ", which this build cannot read";
        case Told::NoStamp:
            return head + "no time stamp recognised; use --stamp FORMAT";
    }
    return head;
}

// A '|' anywhere and no '|' followed by two blanks anywhere: "a|b" starts an entry, "a|  b" and
// "ab" do not.
bool StartsEntry(std::string_view line) {
    return line.find('|') != std::string_view::npos && line.find("|  ") == std::string_view::npos;
}

// The text before the first '|', or the whole entry when it holds none, since substr up to npos
// takes it all.
std::string_view EntryKey(std::string_view entry) { return entry.substr(0, entry.find('|')); }

}  // namespace Merge
