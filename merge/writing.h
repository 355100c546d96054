// The writing step. Internal to the merge.
#pragma once

#include "merge/merge.h"
#include "work.h"

namespace Merge {

// Writes the work's entries in merged order (reading order when they are
// not ordered) to `to` and tells how (work.output; Told::CannotWrite with
// the host's reason). A file is replaced by a complete new one or left as it
// was; a stop asked for at a yield leaves it as it was too. An input found
// cut shorter meanwhile loses its entries past the cut and the file is
// written again (three times at most). OutputKind::None writes nothing.
void WriteOutput(Work& work, const Output& to);

}  // namespace Merge
