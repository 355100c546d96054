// A memory machine for the message file tests: run directory
// "C:\Apps\Plaitor", the File module's temporary directory "C:\Temp", a
// status databank that names the local ID "10.1.2.3", and "QMB_use.log" on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/data.h"
#include "file/file.h"
#include "messages/messages.h"
#include "platform/memory.h"
#include "status/status.h"

namespace MessagesTest {

inline constexpr const char* RunDir = "C:\\Apps\\Plaitor";
inline constexpr const char* TempDir = "C:\\Temp";
inline constexpr const char* Inbox = "C:\\Apps\\Plaitor\\inbox.txt";
inline constexpr const char* LocalID = "10.1.2.3";

class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::InstallBackend(&machine);
        Data::ResetModuleState();
        File::ResetModuleState();
        STATUS::ResetModuleState();
        File::NoMessageLock = false;
        File::ForgetStrandedCopySearches();
        machine.AddDirectory(TempDir);
        machine.PutFile("C:\\FileLoc", "Temporary path=C:\\Temp\r\nSTATUS=C:\\Shared\\STATUS\r\n");
        machine.PutFile("C:\\Shared\\STATUS", std::string("Local ID=") + LocalID + "\r\n");
        // Known, so that no resolution starts the initialisation and its
        // announcement stays out of the log.
        File::InterfaceTempDir = TempDir;
        File::RotateInterfaceLog(false);
    }

    std::string Bytes(const std::string& path) { return machine.FileBytes(path).value_or("<missing>"); }

    // The files in the temporary directory (swap files left behind).
    std::vector<std::string> TempFiles() {
        std::vector<std::string> found;
        for (const std::string& path : machine.ListFiles())
            if (path.rfind(std::string(TempDir) + "\\", 0) == 0) found.push_back(path);
        return found;
    }

    // The messages of "QMB_use.log" without their stamps. A message that
    // holds CR LF spans several lines; a new message begins at each stamp
    // (a line that starts with "03-": the tests' clock stays in March).
    std::vector<std::string> LogMessages() {
        const std::string bytes = machine.FileBytes(std::string(RunDir) + "\\QMB_use.log").value_or("");
        std::vector<std::string> messages;
        std::size_t at = 0;
        while (at < bytes.size()) {
            std::size_t bar = bytes.find("| ", at);
            std::size_t next = bytes.find("\r\n03-", bar);  // the next line's stamp
            std::size_t end = next == std::string::npos ? bytes.size() - 2 : next;
            messages.push_back(bytes.substr(bar + 2, end - bar - 2));
            at = end + 2;
        }
        return messages;
    }
    std::string LogBytes() { return machine.FileBytes(std::string(RunDir) + "\\QMB_use.log").value_or(""); }
    void ClearLog() { machine.PutFile(std::string(RunDir) + "\\QMB_use.log", ""); }

    Platform::MemoryBackend machine;
};

}  // namespace MessagesTest
