// The reading step. Internal to the merge.
#pragma once

#include <string>

#include "work.h"

namespace Merge {

// Reads one input after those read before into the work's entries, and
// tells what it read (InputReport, notes, Event::InputRead). An input that
// cannot be opened adds nothing. A file of 8 MB or more is split in two
// halves, one read by the worker. Sets work.stopped when the progress
// callback asks to stop. May throw std::bad_alloc.
void ReadInput(Work& work, const std::string& path);

}  // namespace Merge
