#include "platform/win32/native/win32_session_notifications.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wtsapi32.h>

namespace velloria {

Win32SessionNotifications::Win32SessionNotifications() : taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated"))
{
    // A hidden top-level window, not a message-only one: broadcasts reach top-level windows only.
    HWND window = CreateWindowExW(0, L"STATIC", L"velloria-session", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window)
        WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION);
    window_ = window;
}

Win32SessionNotifications::~Win32SessionNotifications()
{
    if (HWND window = static_cast<HWND>(window_)) {
        // Unsubscribes while the window still exists, as the call needs its handle.
        WTSUnRegisterSessionNotification(window);
        DestroyWindow(window);
    }
}

Win32SessionNotifications::Event Win32SessionNotifications::classify(const void* message) const
{
    const MSG* msg = static_cast<const MSG*>(message);
    // One broadcast arrives once per top-level window of the thread: only our own window's copy counts.
    if (taskbar_created_ != 0 && msg->message == taskbar_created_ && msg->hwnd == static_cast<HWND>(window_))
        return Event::ShellRestarted;
    if (msg->message == WM_WTSSESSION_CHANGE && msg->hwnd == static_cast<HWND>(window_)) {
        if (msg->wParam == WTS_SESSION_LOCK)
            return Event::Locked;
        if (msg->wParam == WTS_SESSION_UNLOCK)
            return Event::Unlocked;
    }
    return Event::None;
}

} // namespace velloria
