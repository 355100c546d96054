// Where an input's bytes come from. Internal to the merge.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "work.h"

namespace Merge {

// The bytes of one input for the reading step (the input whose turn it is,
// work.reading): a file's own bytes (mapped where the platform can) when it
// holds text as it stands, less a UTF-8 mark; else the text it holds,
// decoded into memory (decode/decode.h). Standard input (StandardInput) is
// read to its end first. A compressed or UTF-16 input is decoded together
// with those of the inputs expected after it (Session::Expect), by two
// threads while this one calls the progress callback; they wait in
// work.ahead for their turn. Null when the input cannot be opened
// (report.reason says why), is compressed in a format the build cannot
// read (told), or the merge was stopped meanwhile (work.stopped). A damaged
// or cut-short input is told, and the text decoded before the damage is its
// bytes. May throw std::bad_alloc.
std::shared_ptr<const Platform::FileView> OpenInput(Work& work, const std::string& path, InputReport& report);

}  // namespace Merge
