// Which back end a session gets, from what it says of itself and what runs in it.
#include "platform/desktop_wallpaper.h"
#include "platform/linux/desktop_choice.h"
#include "platform/linux/unknown_desktop_wallpaper.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace velloria::test {
namespace {

// Copies each row of a table into a SessionFacts and compares what choose_linux_desktop answers
// with the row's last column. The facts are plain values, so the test starts no desktop and sets
// no environment variable; a new rule is covered by adding a row.
TEST(DesktopChoice, FromTheSession)
{
    using D = LinuxDesktop;
    // The session type and the two display flags are kept apart because they can disagree: type
    // "tty" with a Wayland display expects Wlroots, while "tty" with neither display expects
    // Unknown.
    struct Case {
        const char* current_desktop;
        const char* session_type;
        bool wayland, x;
        QStringList running;
        LinuxDesktop chosen;
    };
    // The desktop name may be a colon-separated list, and a match need not come first among the
    // running programs either: "bash" stands before "xfdesktop" and Xfce is still expected.
    const Case cases[] = {
        {"GNOME", "wayland", true, true, {}, D::Gnome},
        {"ubuntu:GNOME", "x11", false, true, {}, D::Gnome},
        {"Unity", "x11", false, true, {}, D::Gnome},
        {"Budgie:GNOME", "x11", false, true, {}, D::Gnome},
        {"GNOME-Flashback:GNOME", "x11", false, true, {}, D::Gnome},
        {"X-Cinnamon", "x11", false, true, {}, D::Cinnamon},
        {"MATE", "x11", false, true, {}, D::Mate},
        {"XFCE", "x11", false, true, {}, D::Xfce},
        {"KDE", "wayland", true, true, {}, D::Kde},
        {"LXQt", "x11", false, true, {}, D::Lxqt},
        {"LXDE", "x11", false, true, {}, D::Lxde},
        {"sway", "wayland", true, false, {}, D::Wlroots},
        {"Hyprland", "wayland", true, false, {}, D::Wlroots},
        // Case does not matter; the first known entry wins over later ones.
        {"xfce:gnome", "x11", false, true, {}, D::Xfce},
        {"Pop:GNOME", "wayland", true, true, {}, D::Gnome},
        // Unknown names: what runs tells, then the kind of session.
        {"Openbox", "x11", false, true, {}, D::X11Root},
        {"i3", "x11", false, true, {}, D::X11Root},
        {"", "", false, true, {}, D::X11Root},
        {"", "x11", false, true, {QStringLiteral("bash"), QStringLiteral("xfdesktop")}, D::Xfce},
        {"", "x11", false, true, {QStringLiteral("plasmashell")}, D::Kde},
        {"river-something", "wayland", true, false, {}, D::Wlroots},
        {"", "tty", true, false, {}, D::Wlroots},
        // A wlroots name in an X11 session has no layer shell for swaybg.
        {"sway", "x11", false, true, {}, D::X11Root},
        {"", "tty", false, false, {}, D::Unknown},
        {"Weird", "", false, false, {}, D::Unknown},
    };
    for (const Case& c : cases) {
        SessionFacts facts;
        facts.current_desktop = QString::fromLatin1(c.current_desktop);
        facts.session_type = QString::fromLatin1(c.session_type);
        facts.wayland_display = c.wayland;
        facts.x_display = c.x;
        facts.running = c.running;
        // A mismatch does not end the loop, so one run reports every failing row. The choice is
        // made a second time only to print its label.
        EXPECT_EQ(choose_linux_desktop(facts), c.chosen)
            << c.current_desktop << " / " << c.session_type << " -> "
            << linux_desktop_label(choose_linux_desktop(facts)).toStdString();
    }
}

TEST(DesktopChoice, EachChoiceHasItsBackEnd)
{
    // The list is written by hand, so a new LinuxDesktop value goes unchecked until it is added
    // here. Unknown is left out because the next test covers it.
    for (LinuxDesktop d :
         {LinuxDesktop::Gnome, LinuxDesktop::Cinnamon, LinuxDesktop::Mate, LinuxDesktop::Xfce, LinuxDesktop::Kde,
          LinuxDesktop::Lxqt, LinuxDesktop::Lxde, LinuxDesktop::Wlroots, LinuxDesktop::X11Root}) {
        const auto wallpaper = make_desktop_wallpaper(d, nullptr, {});
        // Ends the test on a null back end, which the next line would dereference.
        ASSERT_TRUE(wallpaper);
        EXPECT_EQ(wallpaper->desktop_name(), linux_desktop_label(d));
    }
}

TEST(DesktopChoice, AnUnknownDesktopSaysSoAndRefuses)
{
    // The capture has to exist before set_wallpaper runs so that the error is recorded. The
    // session type stays empty in the facts, which the message words as "session unset".
    LogCapture log;
    SessionFacts facts;
    facts.current_desktop = QStringLiteral("Weird");
    const auto wallpaper = make_desktop_wallpaper(LinuxDesktop::Unknown, nullptr, facts);
    EXPECT_FALSE(wallpaper->set_wallpaper(QStringLiteral("/some/picture.png"), {}));
    EXPECT_EQ(wallpaper->current_wallpaper(), std::nullopt);
    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("No way is known to set the wallpaper on this desktop "
                                                        "(XDG_CURRENT_DESKTOP Weird, session unset)")));
}

} // namespace
} // namespace velloria::test
