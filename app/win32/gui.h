// `plaitor` without arguments on Windows: the program with its native window.
#pragma once

#include <string>
#include <vector>

namespace PlaitorWin32 {

// Opens the window and runs until it is closed; returns the exit status.
// `files` (files dropped on the program's icon, "Open with"), when there are
// any, are merged as a drop of them on the list would, once it is up.
// Started from Explorer, the console that Windows gave the program is let
// go at once; started from a console, the console stays the caller's.
int RunWindow(const std::vector<std::string>& files = {});

}  // namespace PlaitorWin32
