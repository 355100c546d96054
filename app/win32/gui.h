// `plaitor` without arguments on Windows: the program with its native window.
#pragma once

namespace PlaitorWin32 {

// Opens the window and runs until it is closed; returns the exit status.
// Started from Explorer, the console that Windows gave the program is let
// go at once; started from a console, the console stays the caller's.
int RunWindow();

}  // namespace PlaitorWin32
