// Test helper: a log of many entries in scrambled order of their stamps.
#pragma once

#include <string>

namespace TestSupport {

// A log of `entries` entries with stamps, one continuation line in ten.
inline std::string BigLog(int entries) {
    std::string bytes;
    for (int i = 0; i < entries; ++i) {
        bytes +=
            "03-12-2004 15:" + std::to_string(10000 + (i * 7919) % entries) + "| entry " + std::to_string(i) + "\r\n";
        if (i % 10 == 0) bytes += "  more of it\r\n";
    }
    return bytes;
}

}  // namespace TestSupport
