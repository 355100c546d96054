// `plaitor` without arguments: the program with its window.
#pragma once

#include <string>
#include <vector>

namespace PlaitorQt {

// Opens the window and runs until it is closed; returns the exit status.
// `files` (in the core's path form), when there are any, are merged as a
// drop of them on the list would, once the window is up.
// Without a display it prints why on standard error and returns 1.
//
// PLAITOR_SCREENSHOT=FILE saves a PNG picture of the window, as the screen
// shows it, once the window is up (for tests and documentation).
int RunWindow(int& argc, char** argv, const std::vector<std::string>& files = {});

}  // namespace PlaitorQt
