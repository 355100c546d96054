// What the STATUS module's source files share and nothing else uses.
#pragma once

#include <cstdint>
#include <string>

namespace STATUS {

// Appends the message to "STATUS.log" when StatusLogEnabled is true.
void Log(const std::string& message);

// "True" or "False", as the records' log lines write a Boolean.
inline const char* TrueFalse(bool value) { return value ? "True" : "False"; }

// Starts the command stored under app + " path" (RunApplication) and returns
// the platform's task id, 0 when nothing could be started.
std::int64_t StartApplication(const std::string& app, std::int32_t style);

}  // namespace STATUS
