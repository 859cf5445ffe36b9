/*
 * Builds the set of system back ends for the platform compiled for, keeps it for the whole
 * process, and hands out copies. The first platform_backend() call creates it; tests can replace
 * it or drop it. Copies share the objects behind the pointers.
 */
#include "platform/platform_backend.h"

#include "platform/gnome/gsettings_program.h"

#include <QSysInfo>

#include <mutex>
#include <optional>

#ifdef Q_OS_WIN
#include "platform/win32/win32_desktop.h"
#include "platform/windows_desktop_session.h"
#endif
#ifdef Q_OS_LINUX
#include "log/logging.h"
#include "platform/desktop_wallpaper.h"
#include "platform/linux/desktop_choice.h"
#include "platform/x11/x11_desktop_session.h"
#endif

namespace velloria {

namespace {

PlatformBackend native_backend()
{
    PlatformBackend b;
#if defined(Q_OS_WIN)
    b.os = OsKind::Windows;
    b.name = QStringLiteral("Windows");
    b.windows = std::make_shared<Win32Desktop>();
    // The session works on the same desktop object that the backend hands out.
    b.session = std::make_shared<WindowsDesktopSession>(b.windows);
#elif defined(Q_OS_LINUX)
    b.os = OsKind::Linux;
    b.name = QStringLiteral("Linux");
    b.gnome = std::make_shared<GSettingsProgram>();
    b.session = std::make_shared<X11DesktopSession>();
    const SessionFacts facts = current_session_facts();
    const LinuxDesktop desktop = choose_linux_desktop(facts);
    b.wallpaper = make_desktop_wallpaper(desktop, b.gnome, facts);
    log_info(QStringLiteral("Desktop wallpaper back end: %1 (XDG_CURRENT_DESKTOP '%2', session '%3')")
                 .arg(linux_desktop_label(desktop), facts.current_desktop, facts.session_type));
#elif defined(Q_OS_MACOS)
    b.os = OsKind::MacOS;
    b.name = QStringLiteral("Darwin");
#else
    b.os = OsKind::Other;
    b.name = QSysInfo::kernelType();
#endif
    return b;
}

std::mutex g_mutex;
std::optional<PlatformBackend> g_backend;

} // namespace

PlatformBackend platform_backend()
{
    std::lock_guard lock(g_mutex);
    // Built while the lock is held, so two threads cannot both create it. The mutex is not
    // recursive: nothing that native_backend() runs may call platform_backend().
    if (!g_backend)
        g_backend = native_backend();
    return *g_backend;
}

namespace platform_testing {

void set_backend(PlatformBackend backend)
{
    std::lock_guard lock(g_mutex);
    g_backend = std::move(backend);
}

void reset_backend()
{
    std::lock_guard lock(g_mutex);
    // The next platform_backend() call builds the native one afresh.
    g_backend.reset();
}

} // namespace platform_testing

} // namespace velloria
