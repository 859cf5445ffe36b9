#pragma once

// The wallpaper layer as the shell lays it out after 0x052C: the top-level WorkerW that follows
// the window holding the icon view. Shared by the stand-in weebp tool and win_probe; Win32 only.

#include <windows.h>

namespace velloria_tools {

inline HWND wallpaper_layer()
{
    HWND layer = nullptr;
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            if (FindWindowExW(hwnd, nullptr, L"SHELLDLL_DefView", nullptr) == nullptr)
                return TRUE;
            *reinterpret_cast<HWND*>(param) = FindWindowExW(nullptr, hwnd, L"WorkerW", nullptr);
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&layer));
    return layer;
}

} // namespace velloria_tools
