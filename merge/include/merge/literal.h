// The merge exactly as it was first written: lines read one by one, the
// entries held as plain texts, ordered by the exchange loop, written with
// CR LF. n (n - 1) key comparisons: the reference that the fast merge is
// tested and measured against, not for use on large inputs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Merge {

// The exchange loop: for every row i and every other row j, compare the
// entry keys (the text in front of the first "|") of the two rows as they
// stand now, and swap the rows when row i's key is less. Bytes compare as
// unsigned values.
void LiteralExchangeLoop(std::vector<std::string_view>& rows);

// The entries of the files, in the order given, read line by line through
// the platform's sequential text reading: a line that holds a "|" and no
// "|  " starts an entry, any other line is added to the entry before it
// behind CR LF (and dropped while there is none). Files that cannot be
// opened add nothing.
std::vector<std::string> LiteralEntries(const std::vector<std::string>& paths);

// The bytes that the merge of these files writes: the entries ordered by
// the exchange loop, each followed by CR LF.
std::string LiteralMerge(const std::vector<std::string>& paths);

}  // namespace Merge
