// The X11 root window back end on a real X server (Xvfb) with a real window manager, with one
// monitor and with two RandR monitors: what the root shows is compared with the composed canvas.
#include "engine/stitched_canvas.h"
#include "platform/linux/x11_root_wallpaper.h"
#include "platform/linux_desktop_fixture.h"
#include "support/log_capture.h"
#include "support/x_session.h"

#include <QImage>
#include <QProcess>

#include <xcb/xcb.h>

namespace velloria::test {
namespace {

// xcb hands out replies allocated with malloc that the caller must release with free, not delete.
// A null reply is fine, as unique_ptr then skips the deleter.
template <typename T> struct Freed {
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, Freed<T>>;

// The fixture watches the server through a connection of its own, so the checks rest on what the X
// server holds and not on what the back end remembers.
class X11RootWallpaperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = std::make_unique<XSession>(XSession::Options{1280, 720, true});
        if (session->display().isEmpty())
            GTEST_SKIP() << session->error().toStdString();
        display = std::make_unique<ScopedEnvVar>("DISPLAY", session->display());
        c = xcb_connect(session->display().toUtf8().constData(), nullptr);
        // xcb_connect returns a non-null connection even when it fails, so the error flag has to
        // be asked for.
        ASSERT_FALSE(xcb_connection_has_error(c));
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        backend = use_desktop(std::make_shared<X11RootWallpaper>());
        dir = make_temp_dir(QStringLiteral("x11root"));
    }
    void TearDown() override
    {
        // Still null when SetUp skipped before connecting; TearDown runs in that case too.
        if (c)
            xcb_disconnect(c);
    }

    xcb_atom_t atom(const char* name)
    {
        // With only_if_exists at 0 a missing atom is created, so 0 comes back just when the
        // request failed.
        Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(strlen(name)), name), nullptr));
        return r ? r->atom : 0;
    }

    std::optional<std::uint32_t> pixmap_property(const char* name)
    {
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, atom(name), XCB_ATOM_PIXMAP, 0, 1), nullptr));
        // A request length of 1 means one 32-bit unit, hence 4 bytes. A missing property has
        // format 0 and one of another type comes without a value, so both end up as nullopt.
        if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) != 4)
            return std::nullopt;
        return *static_cast<std::uint32_t*>(xcb_get_property_value(r.get()));
    }

    bool pixmap_alive(std::uint32_t pixmap)
    {
        // Asking for the geometry of a freed pixmap is an error in X, which xcb reports as a null
        // reply.
        Reply<xcb_get_geometry_reply_t> r(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
        return r != nullptr;
    }

    QImage screenshot(const QString& name) { return root_screenshot(session->display(), dir, name); }

    // Every 23rd pixel of the screen against the canvas composed for these monitors.
    void expect_shows(const QImage& shot, const QString& image, const std::vector<MonitorArea>& monitors)
    {
        const StitchedCanvas canvas = StitchedCanvas::compose(image, monitors);
        ASSERT_EQ(canvas.width(), shot.width());
        ASSERT_EQ(canvas.height(), shot.height());
        // At 1280x720 the step of 23 gives 56 columns by 32 rows, 1792 samples. Counting the
        // misses gives one failure message in place of up to 1792.
        int wrong = 0;
        for (int y = 0; y < shot.height(); y += 23) {
            for (int x = 0; x < shot.width(); x += 23) {
                const auto want = canvas.pixel(x, y);
                const QRgb got = shot.pixel(x, y);
                if (qRed(got) != want[0] || qGreen(got) != want[1] || qBlue(got) != want[2])
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    void split_into_two_monitors()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), session->display());
        // A geometry reads width/mm x height/mm + x + y: 500 and 780 pixels add up to the 1280 of
        // the screen. The output named screen goes to LEFT, and RIGHT is made without one.
        for (const QStringList& args : {QStringList{QStringLiteral("--setmonitor"), QStringLiteral("LEFT"),
                                                    QStringLiteral("500/130x720/190+0+0"), QStringLiteral("screen")},
                                        QStringList{QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"),
                                                    QStringLiteral("780/200x720/190+500+0"), QStringLiteral("none")}}) {
            QProcess xrandr;
            xrandr.setProcessEnvironment(env);
            xrandr.start(QStringLiteral("xrandr"), args);
            ASSERT_TRUE(xrandr.waitForFinished(20000));
            ASSERT_EQ(xrandr.exitCode(), 0) << xrandr.readAllStandardError().toStdString();
        }
    }

    std::unique_ptr<XSession> session;
    std::unique_ptr<ScopedEnvVar> display;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    std::unique_ptr<platform_testing::ScopedBackend> backend;
    LogCapture log;
    QString dir;
};

TEST_F(X11RootWallpaperTest, EachMonitorShowsItsPartAndThePixmapIsPublished)
{
    // 900x400 is wider in shape than the screen (2.25 against 1.78), so the picture does not fill
    // it by plain scaling in proportion.
    const QString first = picture(dir, QStringLiteral("wide.png"), 900, 400, 1);
    ASSERT_TRUE(set_static_desktop_wallpaper(first));
    expect_shows(screenshot(QStringLiteral("x11_one_monitor.png")), first, {{0, 0, 1280, 720}});
    const auto pixmap = pixmap_property("_XROOTPMAP_ID");
    ASSERT_TRUE(pixmap);
    // Programs look for the root pixmap under either name, so both must hold the same id.
    EXPECT_EQ(pixmap_property("ESETROOT_PMAP_ID"), pixmap);
    EXPECT_TRUE(pixmap_alive(*pixmap));
    EXPECT_EQ(get_current_desktop_wallpaper(), QFileInfo(first).canonicalFilePath());

    // Two monitors of different widths: each is filled on its own.
    split_into_two_monitors();
    const QString second = picture(dir, QStringLiteral("tall.png"), 300, 500, 2);
    ASSERT_TRUE(set_static_desktop_wallpaper(second));
    expect_shows(screenshot(QStringLiteral("x11_two_monitors.png")), second, {{0, 0, 500, 720}, {500, 0, 780, 720}});
    const auto replaced = pixmap_property("_XROOTPMAP_ID");
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, pixmap);
    EXPECT_TRUE(pixmap_alive(*replaced));
    EXPECT_FALSE(pixmap_alive(*pixmap)) << "the previous background pixmap was not freed";
    EXPECT_TRUE(
        log.has(LogLevel::Info, QStringLiteral("Wallpaper successfully applied (X11 root window, 2 monitors)")));
}

TEST_F(X11RootWallpaperTest, BadInputLeavesTheBackgroundAlone)
{
    ASSERT_TRUE(set_static_desktop_wallpaper(picture(dir, QStringLiteral("start.png"), 640, 360)));
    // The id changes when a new pixmap is published, the hash when the screen looks different;
    // either would show that bad input had an effect.
    check_bad_input(dir, [this] {
        const QImage shot = screenshot(QStringLiteral("x11_state.png"));
        return QString::number(pixmap_property("_XROOTPMAP_ID").value_or(0)) + QLatin1Char(' ') +
               QString::number(qHash(QByteArray(reinterpret_cast<const char*>(shot.constBits()), shot.sizeInBytes())));
    });
}

TEST_F(X11RootWallpaperTest, ABackgroundOfAnotherProgramIsNotTakenForOurs)
{
    // Another setter's pixmap, left as such setters leave it.
    const xcb_pixmap_t foreign = xcb_generate_id(c);
    // Nothing is drawn into it: what counts is that a live pixmap stands under both names without
    // coming from this back end.
    xcb_create_pixmap(c, screen->root_depth, foreign, screen->root, 16, 16);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom(name), XCB_ATOM_PIXMAP, 32, 1, &foreign);
    // xcb buffers requests. Without the flush the last property change could still sit in this
    // process while the back end asks the server over another connection.
    xcb_flush(c);
    EXPECT_EQ(get_current_desktop_wallpaper(), std::nullopt);
}

} // namespace
} // namespace velloria::test
