/*
 * Reads the lines of every path and groups them into entries: a line with a '|' and no "|  "
 * starts one, and any other line joins the entry before it after a CR LF, or is dropped before the
 * first entry. LiteralMerge then orders the entries by the text before their first '|' and writes
 * each one followed by CR LF.
 */
#include "merge/literal.h"

#include "platform/platform.h"

namespace Merge {

namespace {

std::string_view KeyOfRow(std::string_view row) { return row.substr(0, row.find('|')); }

}  // namespace

// Swaps rows i and j, for every j != i, whenever row i's key is less than row j's: n(n - 1)
// comparisons, and entries with equal keys are left in the loop's own order.
void LiteralExchangeLoop(std::vector<std::string_view>& rows) {
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            if (KeyOfRow(rows[i]) < KeyOfRow(rows[j])) std::swap(rows[i], rows[j]);
        }
    }
}

std::vector<std::string> LiteralEntries(const std::vector<std::string>& paths) {
    std::vector<std::string> entries;
    for (const std::string& path : paths) {
        int file = Platform::Open(path, Platform::OpenMode::Read);
        if (file == 0) continue;
        std::string line;
        while (!Platform::AtEnd(file) && Platform::ReadLine(file, line)) {
            bool bar = line.find('|') != std::string::npos;
            bool barAndTwoBlanks = line.find("|  ") != std::string::npos;
            if (bar && !barAndTwoBlanks) {
                entries.push_back(line);
            } else if (!entries.empty()) {
                entries.back() += "\r\n" + line;
            }
        }
        Platform::CloseQuietly(file);
    }
    return entries;
}

std::string LiteralMerge(const std::vector<std::string>& paths) {
    std::vector<std::string> entries = LiteralEntries(paths);
    std::vector<std::string_view> rows(entries.begin(), entries.end());
    LiteralExchangeLoop(rows);
    std::string bytes;
    for (std::string_view row : rows) {
        bytes += row;
        bytes += "\r\n";
    }
    return bytes;
}

}  // namespace Merge
