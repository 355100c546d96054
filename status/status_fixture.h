// A memory machine with a master databank that names the status databank
// "C:\Shared\STATUS", and the status log on. Shared by the status tests.
#pragma once

#include <gtest/gtest.h>

#include "crlf_lines.h"

#include <string>
#include <vector>

#include "data/data.h"
#include "file/file.h"
#include "format/text.h"
#include "platform/memory.h"
#include "platform/ui_memory.h"
#include "status/status.h"

namespace StatusTest {

inline constexpr const char* RunDir = "C:\\Apps\\Plaitor";
inline constexpr const char* Master = "C:\\FileLoc";
inline constexpr const char* StatusPath = "C:\\Shared\\STATUS";

using TestSupport::SplitLines;

class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::InstallBackend(&machine);
        Platform::InstallUi(&ui);
        Data::ResetModuleState();
        File::ResetModuleState();
        STATUS::ResetModuleState();
        machine.AddDirectory("C:\\Temp");
        machine.AddDirectory("C:\\Shared");
        machine.PutFile(Master, "Temporary path=C:\\Temp\r\nSTATUS=C:\\Shared\\STATUS\r\n");
        STATUS::RotateStatusLog(false);
    }
    void TearDown() override { Platform::InstallUi(nullptr); }

    // Replaces the status databank's content, as another program would.
    void StatusFile(const std::string& bytes) { machine.PutFile(StatusPath, bytes); }
    std::string StatusBytes() { return machine.FileBytes(StatusPath).value_or(""); }

    // The value of the first key line of a key in the status databank file,
    // read without the databank store (so no cache and no log is touched);
    // "<none>" when the key has no key line.
    std::string Stored(const std::string& key) {
        for (const std::string& line : SplitLines(StatusBytes())) {
            std::size_t equals = line.find('=');
            if (equals != std::string::npos && Text::EqualNoCase(Text::Trim(line.substr(0, equals)), key))
                return Text::Trim(line.substr(equals + 1));
        }
        return "<none>";
    }

    std::string LogPath() { return std::string(RunDir) + "\\STATUS.log"; }
    // The full lines of "STATUS.log".
    std::vector<std::string> LogLines() { return SplitLines(machine.FileBytes(LogPath()).value_or("")); }
    // The messages of "STATUS.log", without their stamps.
    std::vector<std::string> Messages() {
        std::vector<std::string> messages;
        for (const std::string& line : LogLines()) messages.push_back(line.substr(line.find("| ") + 2));
        return messages;
    }
    int Count(const std::string& message) {
        int n = 0;
        for (const std::string& m : Messages()) n += m == message;
        return n;
    }
    void ClearLog() { machine.PutFile(LogPath(), ""); }

    // A databank of exactly `total` bytes: `head` and then one filler line.
    static std::string Sized(const std::string& head, std::size_t total) {
        const std::string key = "Filler=";
        std::size_t fill = total - head.size() - key.size() - 2;
        return head + key + std::string(fill, 'x') + "\r\n";
    }

    // The clock in seconds since the start of the test's day.
    double Clock() {
        Platform::LocalTime t = machine.Now();
        return t.day * 86400.0 + t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanosecond / 1e9;
    }

    Platform::MemoryBackend machine;
    Platform::MemoryUi ui;
};

}  // namespace StatusTest
