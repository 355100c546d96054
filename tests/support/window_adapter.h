// Test helpers shared by the tests of the window adapters (Qt and Win32):
// the paths of the memory machine's run directory, the bytes a drop of the
// two test logs writes, and a row source that counts what it was asked for.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui.h"

namespace TestSupport {

inline constexpr const char* Combined = "C:\\Apps\\Plaitor\\Combined.txt";
inline constexpr const char* Settings = "C:\\Apps\\Plaitor\\Plaitor.cfg";
inline constexpr const char* Status = "C:\\Apps\\Plaitor\\STATUS";
inline constexpr const char* Merged =
    "03-12-2004 15:03:07| a1\r\ncontinued\r\n03-12-2004 15:03:08| b1\r\n03-12-2004 15:03:09| a2\r\n";

// Rows made on demand, as a merge of millions of entries hands them over;
// counts how many rows were asked for.
class CountedRows : public Platform::RowSource {
public:
    explicit CountedRows(std::int64_t count) : count_(count) {}
    std::int64_t Count() const override { return count_; }
    std::string Row(std::int64_t index) const override {
        ++asked;
        return "row " + std::to_string(index) + "| entry";
    }
    mutable std::int64_t asked = 0;

private:
    std::int64_t count_;
};

}  // namespace TestSupport
