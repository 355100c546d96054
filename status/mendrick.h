// Mendrick, the family's maintenance program: shrinks the shared status
// databank when it has grown too large. The size guard of every program of
// the family starts it (EnsureRunning of "Mendrick") and waits until the
// databank is small again and Mendrick no longer reads as running.
//
// A run registers Mendrick as running, compacts the status databank and
// unregisters it. Registration also writes Mendrick's path record, which is
// how the size guard finds it; `mendrick --register` does only that, for a
// fresh installation.
//
// Compaction keeps every record that a reader may still need and drops:
//   - blank lines, and key lines with an empty key or an empty value (every
//     reader takes them for missing);
//   - all but the first key line (with a value) of each key: readers only
//     ever see the first;
//   - every record of an application that is not registered as running and
//     whose path record names no existing program (the program is gone):
//     its running, last login, path records and its facts.
// It never drops a record of an application registered as running (any key
// that begins with such an application's name and a blank), nor the family
// records "Local ID" and "Pulse", nor lines without "=" (not records). When
// a path record's program cannot be tested (the existence test fails), the
// program counts as present.
//
// Every change goes through the databank store (RemoveEntry and Set), so the
// rewrite is the store's own: coordinated through its swap files and atomic
// for readers. Mendrick leaves the size guard out of its own start (it is
// the repair), and writes what it did to "Mendrick.log" in its run
// directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Mendrick {

// The fact under which Mendrick records when it last compacted.
inline constexpr const char* CompactionFact = "last compaction";

// True when the program that a path record names can be found: the record
// as a whole, or its program part (the text up to the first blank, or
// between the quotes that open it), each also without a trailing ".EXE".
// An existence test that cannot be carried out counts as found. False for
// an empty record.
bool ProgramExists(const std::string& pathRecord);

struct Compaction {
    bool found = false;  // the status databank could be read
    std::int64_t lengthBefore = 0;
    std::int64_t lengthAfter = 0;
    std::vector<std::string> droppedApps;    // applications whose records were removed
    std::vector<std::string> removedKeys;    // their keys
    std::vector<std::string> collapsedKeys;  // keys that had several key lines
};

// Compacts the status databank (see above). REQUIRES: Mendrick is
// registered as running, so that the size guards of the family wait.
Compaction CompactStatusDatabank();

// The program: no arguments for a maintenance run, "--register" to register
// the path record only, "--help", "--version". Returns the exit status (0
// success, 2 a usage error, reported in one line on standard error).
int Run(const std::vector<std::string>& args);

}  // namespace Mendrick
