#include "win32/gui.h"

#include <cstdio>

#include "win32/main_window.h"
#include "window.h"

#include <commctrl.h>

namespace PlaitorWin32 {
namespace {

// plaitor.exe is a console program, so that its subcommands print in a
// console. Started for its window from Explorer, it has a console of its own
// that nobody reads: that console goes away.
void LetGoOfOwnConsole() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return;
    if (HWND console = GetConsoleWindow()) ::ShowWindow(console, SW_HIDE);
    FreeConsole();
}

}  // namespace

int RunWindow(const std::vector<std::string>& files) {
    LetGoOfOwnConsole();
    if (FAILED(OleInitialize(nullptr))) {
        std::fprintf(stderr, "plaitor: cannot open the window: OLE could not be initialised\n");
        return 1;
    }
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    int status = 1;
    {
        MainWindow window;
        if (!window.Created()) {
            std::fprintf(stderr, "plaitor: cannot open the window (error %lu)\n", GetLastError());
        } else {
            Platform::InstallUi(&window);
            Window::ApplyDesign();
            window.Load();
            // The merge runs the window's messages at its yields.
            if (!files.empty() && !window.ProgramEnded()) Window::Drop(Platform::Control::ListBox, {files});
            status = window.ProgramEnded() ? 0 : window.Run();
            Platform::InstallUi(nullptr);
        }
    }
    OleUninitialize();
    return status;
}

}  // namespace PlaitorWin32
