#pragma once

namespace velloria {

// The session's messages that reach the thread's message loop: the shell's registered
// "TaskbarCreated" broadcast when it starts again, and WM_WTSSESSION_CHANGE for the lock, both as
// they reach a hidden window of our own (the broadcast reaches every top-level window of the
// thread; only that window's copy counts). Make it on the thread that runs the loop.
class Win32SessionNotifications {
public:
    enum class Event { None, ShellRestarted, Locked, Unlocked };

    Win32SessionNotifications();
    ~Win32SessionNotifications();
    Win32SessionNotifications(const Win32SessionNotifications&) = delete;
    Win32SessionNotifications& operator=(const Win32SessionNotifications&) = delete;

    // What one message (a MSG) means for the session.
    Event classify(const void* message) const;

private:
    unsigned taskbar_created_ = 0;
    void* window_ = nullptr;
};

} // namespace velloria
