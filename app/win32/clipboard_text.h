// The clipboard's UTF-16 text as the window's tests read it back ("<none>"
// without one, "<not opened>" when another program holds the clipboard).
#pragma once

#include <windows.h>

#include <string>

namespace PlaitorWin32 {

inline std::wstring ClipboardText() {
    if (!OpenClipboard(nullptr)) return L"<not opened>";
    std::wstring text = L"<none>";
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* at = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = at;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

}  // namespace PlaitorWin32
