// A machine for the databank tests: the memory backend with a run directory,
// a temporary folder and a master databank that names it, and helpers to
// read files and the messages of "Database_IO.log".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/data.h"
#include "platform/memory.h"

namespace DataTest {

inline const std::string RunDir = "C:\\Apps\\Plaitor";
inline const std::string TempDir = "C:\\Temp";
inline const std::string ToolName = "Tool.cfg";
inline const std::string ToolPath = RunDir + "\\Tool.cfg";
// The swap file of the databank Tool.cfg (named by its full path or
// relative to the run directory: the same file, the same swap name) while
// the file exists, and while it does not (the file part is then empty).
inline const std::string ToolPathSwap = TempDir + "\\DSP.Plaitor.Tool.cfg.TMP";
inline const std::string MissingToolSwap = TempDir + "\\DSP.Plaitor..TMP";
inline const std::string IOLog = RunDir + "\\Database_IO.log";

// The messages of the log lines in a log file's bytes: the text behind the
// first "| " of each CR LF line.
std::vector<std::string> MessagesOf(const std::string& logBytes);

// The memory machine, installed, with the Data module fresh.
class MemoryDatabank : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the module's initialisation with the log off, then switches the
    // log on with an empty "Database_IO.log".
    void Start();

    // The bytes of a file; "<missing>" when there is none.
    std::string Bytes(const std::string& path) const;
    // The messages logged since Start (or since the last ClearLog).
    std::vector<std::string> Messages() const;
    void ClearLog();

    Platform::MemoryBackend machine;
};

}  // namespace DataTest
