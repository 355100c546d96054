// The merge in time order (Order::Time). Internal to the merge.
#pragma once

#include "merge/merge.h"
#include "work.h"

#include <string>

namespace Merge {

// Reads every input of the request into entries by their time stamps,
// orders them by time (stable), keeps those in the time range and writes
// them, reporting through the work (its progress, what it tells, its
// reports; a stop sets work.stopped). Returns the rows: in merged order, or
// after a stop before the ordering was done, the entries of the inputs read
// to their end in reading order. May throw std::bad_alloc.
Rows RunTimed(Work& work, const Request& request);

// The label of an input's entries (--label): its name without its folder
// in brackets and a blank, "[-] " for standard input.
std::string LabelOf(const std::string& path);

}  // namespace Merge
