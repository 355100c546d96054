// A survey of the status databank as a whole: its keys, the applications
// recorded in it and the facts of each. Serves the listing of the command
// line and the maintenance program; the eleven record operations of status.h
// remain the way to read and write single records.
//
// The survey reads the databank file directly, once, by the databank format's
// rules (a key line holds an "=", its key and value are the trimmed texts in
// front of and behind the first "=", keys compare without regard to case, the
// first key line of a key with a value counts). Of its own it logs nothing,
// consults and fills no record cache, writes nothing and takes no lock: a
// write of another process of this program in progress (a value written in
// place, an append) may be seen half done. Locating the databank is another
// matter (see SurveyStatusDatabank).
//
// Module state: none beyond status.h's. Thread-safety: one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace STATUS {

// A key of the databank, from its first key line with a value (a key line
// with an empty value reads as missing and every rewrite drops it). Where
// such an empty line comes first, the record operations differ from the
// survey: Data::Query answers empty text for the key and removes all its
// key lines, the one with a value too.
struct StatusRecord {
    std::string key;    // as that key line writes it, trimmed
    std::string value;  // trimmed
    int keyLines = 0;   // how many key lines with a value the key has
};

struct StatusSurvey {
    bool found = false;                 // the databank file could be read
    std::int64_t length = 0;            // its length in bytes
    std::vector<StatusRecord> records;  // every key once, in file order
    int lines = 0;                      // lines of the file
    int idleLines = 0;                  // blank lines and key lines with an empty key or value
};

// Reads the status databank, resolved through the Data module (which may
// fill its path memo, and on a process's first use initialise, reading and
// perhaps writing the master databank). While StatusDatabankPath is empty,
// InitStatus runs first, with everything it may do: log, write the master
// databank, show the size guard's message box and wait for minutes. A
// missing or unreadable file gives a survey with `found` false and no
// records; `length` is 0 when the length cannot be read. Beyond what
// InitStatus may do, it takes no lock and so waits for no writer.
StatusSurvey SurveyStatusDatabank();

// The record of a key (trimmed, compared without regard to case), or null;
// it points into `survey`. This and the three below only look at the values
// given: no file, log or cache.
const StatusRecord* FindRecord(const StatusSurvey& survey, const std::string& key);

// The application names: every key that ends with " running" gives one (the
// key in front of it), in file order, each name once.
std::vector<std::string> ApplicationNames(const StatusSurvey& survey);

// The application a key belongs to: the longest of `apps` that the key
// begins with, followed by a blank, without regard to case. Empty text when
// none. ("Tool Box running" belongs to "Tool Box" when both "Tool" and
// "Tool Box" are applications.)
std::string OwnerOf(const std::string& key, const std::vector<std::string>& apps);

// The facts of an application: the keys it owns other than its running,
// last login date, last login time and path records, as the fact names that
// follow the application name and a blank.
std::vector<std::string> FactsOf(const std::string& app, const StatusSurvey& survey,
                                 const std::vector<std::string>& apps);

}  // namespace STATUS
