// What a merge tells, in the words the user reads, and the reading rules
// for a single line.
#include "merge/merge.h"

namespace Merge {

bool IsFailure(const Message& message) {
    return message.kind == Told::CannotWrite || message.kind == Told::TooLarge || message.kind == Told::Changed;
}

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
            return head + (message.bar ? "no line starts an entry (" : "no line holds a '|' (") + lines(message.lines) +
                   (message.joined ? " joined to the entry before them)" : " left out)");
        case Told::LfOnly:
            return head + "LF line ends only: read as a single line";
    }
    return head;
}

bool StartsEntry(std::string_view line) {
    return line.find('|') != std::string_view::npos && line.find("|  ") == std::string_view::npos;
}

std::string_view EntryKey(std::string_view entry) { return entry.substr(0, entry.find('|')); }

}  // namespace Merge
