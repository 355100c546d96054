// The File module's checked append, shared by the log writer and the
// message files: an append either adds all its bytes or leaves the file as
// it was.
//
// Thread-safety: one thread.
#pragma once

#include <string>

namespace File {

// Appends `text` to the file at `path` (created when missing) and returns
// true when every byte arrived. When the file's last line has no line end
// (a file cut short, or edited by hand), a CR LF goes in front of the text,
// so that the text starts a line of its own rather than joining that one.
// With `durable`, the bytes are flushed to stable storage before the file is
// closed, so that a power loss after the return keeps them.
//
// A write, flush or close that fails cuts the file back to its old length
// (and removes a file that this call created and left empty), so a failed
// append leaves no torn line; `reason` then says why, in the host's words.
// `fileNumber` receives the file number of the open for appending (0 when
// it failed).
bool AppendChecked(const std::string& path, const std::string& text, bool durable, std::string& reason,
                   int& fileNumber);

}  // namespace File
