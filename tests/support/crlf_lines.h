// Test helper: the lines of a text whose lines end with CR LF.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

inline std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

}  // namespace TestSupport
