#pragma once

#include <QString>

#include <memory>

namespace velloria {

class DesktopSession;
class DesktopWallpaper;
class GnomeSettings;
class WindowsDesktop;

enum class OsKind { Windows, Linux, MacOS, Other };

// The one answer to "which system runs, and through what do we reach it". On Windows the
// Windows desktop is set, on Linux the back end of the running desktop; tests may swap in the
// simulated Windows desktop so the Windows branches run here.
struct PlatformBackend {
    OsKind os = OsKind::Other;
    // The system's name as log lines show it ("Windows", "Linux", "Darwin", ...).
    QString name;
    std::shared_ptr<WindowsDesktop> windows;
    std::shared_ptr<GnomeSettings> gnome;
    // The wallpaper layer and the conditions that decide whether anyone sees it; null where
    // the system offers neither.
    std::shared_ptr<DesktopSession> session;
    // Linux: the static wallpaper through the running desktop's own means. Null with `gnome`
    // set means GNOME's settings.
    std::shared_ptr<DesktopWallpaper> wallpaper;
};

// A copy, so a backend swapped by a test stays alive for a caller still using it.
PlatformBackend platform_backend();

namespace platform_testing {
void set_backend(PlatformBackend backend);
// Back to the backend of the system the program runs on.
void reset_backend();

// Swaps the backend for the life of the object.
class ScopedBackend {
public:
    explicit ScopedBackend(PlatformBackend backend) { set_backend(std::move(backend)); }
    ~ScopedBackend() { reset_backend(); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;
};
} // namespace platform_testing

} // namespace velloria
