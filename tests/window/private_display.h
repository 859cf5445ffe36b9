#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace velloria::test {

// An X server of the test's own with a real system tray host (trayer) on it, so tray tests
// never share a tray with another test. Set up before the application object exists.
class PrivateDisplay {
public:
    PrivateDisplay() = default;
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // Starts Xvfb on a free display and trayer on it (unless told not to, for a desktop without
    // a tray host); sets DISPLAY and QT_QPA_PLATFORM=xcb.
    // False, with the reason in error(), when either is missing or does not come up.
    bool start(bool with_tray = true);
    // After the application object exists: waits until Qt sees the tray host.
    bool wait_for_tray(int timeout_ms = 10000) const;
    QString display() const { return display_; }
    QString error() const { return error_; }

private:
    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> trayer_;
    QString display_;
    QString error_;
};

} // namespace velloria::test
