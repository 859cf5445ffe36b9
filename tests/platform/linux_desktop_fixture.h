#pragma once

// What the Linux desktop back end tests share: the back end installed for the engine's calls,
// pictures with awkward names, and the bad-input table every back end must pass.

#include "engine/static_wallpaper.h"
#include "engine/wallpaper_images.h"
#include "platform/desktop_wallpaper.h"
#include "platform/platform_backend.h"
#include "support/test_env.h"
#include "support/x_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <functional>
#include <memory>

namespace velloria::test {

// Sets (or, with no value, removes) an environment variable for the life of the object.
class ScopedEnvVar {
public:
    ScopedEnvVar(const char* name, const std::optional<QString>& value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }
    ~ScopedEnvVar()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    ScopedEnvVar(const ScopedEnvVar&) = delete;
    ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

// The engine's Linux path, with this back end as the running desktop's.
inline std::unique_ptr<platform_testing::ScopedBackend> use_desktop(std::shared_ptr<DesktopWallpaper> wallpaper)
{
    PlatformBackend backend;
    backend.os = OsKind::Linux;
    backend.name = QStringLiteral("Linux");
    backend.wallpaper = std::move(wallpaper);
    return std::make_unique<platform_testing::ScopedBackend>(backend);
}

inline QString picture(const QString& folder, const QString& name, int w, int h, unsigned seed = 7)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    EXPECT_TRUE(save_image(make_pattern(w, h, Pattern::Smooth, seed), path)) << path.toStdString();
    return path;
}

// A file name with a line break and both quotes, as a shell or a script would mangle it.
inline QString awkward_name()
{
    return QStringLiteral("it's \"mine\"\n$(touch pwned); rm -rf x.png");
}

// Four quadrants of plain colours (400 x 300): what a desktop draws of each is easy to sample.
inline QString quadrants(const QString& path, const QColor (&colours)[4])
{
    QImage img(400, 300, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, 200, 150, colours[0]);
    p.fillRect(200, 0, 200, 150, colours[1]);
    p.fillRect(0, 150, 200, 150, colours[2]);
    p.fillRect(200, 150, 200, 150, colours[3]);
    p.end();
    EXPECT_TRUE(img.save(path));
    return path;
}

// The middle of each quadrant on a 1280 x 720 screen that the picture fills, cropped.
inline constexpr QPoint kQuadrantMiddles[4] = {{320, 200}, {960, 200}, {320, 520}, {960, 520}};

inline int colour_distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

inline bool shows_quadrants(const QImage& shot, const QColor (&colours)[4])
{
    if (shot.size() != QSize(1280, 720))
        return false;
    for (int i = 0; i < 4; ++i) {
        if (colour_distance(shot.pixelColor(kQuadrantMiddles[i]), colours[i]) > 12)
            return false;
    }
    return true;
}

inline void expect_quadrants(const QImage& shot, const QColor (&colours)[4])
{
    ASSERT_EQ(shot.size(), QSize(1280, 720));
    for (int i = 0; i < 4; ++i) {
        const QColor got = shot.pixelColor(kQuadrantMiddles[i]);
        EXPECT_LE(colour_distance(got, colours[i]), 12) << "quadrant " << i << " shows " << got.name().toStdString();
    }
}

// What the X display's root window shows now (its children drawn in), also saved under `name`
// in VELLORIA_SCREENSHOT_DIR (or `folder`) for a look.
inline QImage root_screenshot(const QString& display, const QString& folder, const QString& name)
{
    xcb_connection_t* c = xcb_connect(display.toUtf8().constData(), nullptr);
    QImage copy;
    if (!xcb_connection_has_error(c)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const int w = screen->width_in_pixels, h = screen->height_in_pixels;
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, std::uint16_t(w), std::uint16_t(h), ~0u),
            nullptr);
        if (r)
            copy = QImage(xcb_get_image_data(r), w, h, w * 4, QImage::Format_RGB32).copy();
        std::free(r);
    }
    xcb_disconnect(c);
    EXPECT_FALSE(copy.isNull()) << "no screenshot of " << display.toStdString();
    copy.save(qEnvironmentVariable("VELLORIA_SCREENSHOT_DIR", folder) + QLatin1Char('/') + name);
    return copy;
}

// A desktop repaints (and may fade) on its own time: screenshots until every quadrant shows
// its colour (at most 20 s), the last one answered.
inline QImage root_screenshot_showing(const QString& display, const QString& folder, const QString& name,
                                      const QColor (&colours)[4])
{
    QElapsedTimer clock;
    clock.start();
    QImage shot;
    do {
        shot = root_screenshot(display, folder, name);
        if (shows_quadrants(shot, colours))
            break;
        QThread::msleep(100);
    } while (clock.elapsed() < 20000);
    return shot;
}

// Waits (at most 30 s) for the desktop program to map its desktop-type window.
inline bool wait_for_desktop_window(const QString& display, QProcess& desktop)
{
    XClient x(display);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && desktop.state() == QProcess::Running) {
        for (xcb_window_t w : x.windows("_NET_CLIENT_LIST")) {
            for (const QString& type : x.atom_names(w, "_NET_WM_WINDOW_TYPE"))
                if (type == QLatin1String("_NET_WM_WINDOW_TYPE_DESKTOP"))
                    return true;
        }
        desktop.waitForFinished(50);
    }
    return false;
}

// Ends a desktop program a test started.
inline void end_program(QProcess& program)
{
    if (program.state() == QProcess::NotRunning)
        return;
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
}

enum class AwkwardPath {
    Set,     // the desktop takes any name: set as exactly that path
    Refused, // the desktop's own channel cannot carry it: refused, nothing changes
};

// Missing file and not an image: refused, and the desktop still shows what `state` read before.
// An existing picture whose name holds a line break and quotes is set as exactly that path,
// or, where the desktop cannot take such a name, refused with nothing changed.
inline void check_bad_input(const QString& folder, const std::function<QString()>& state,
                            AwkwardPath awkward = AwkwardPath::Set)
{
    const QString before = state();
    EXPECT_FALSE(set_static_desktop_wallpaper(folder + QStringLiteral("/missing.png")));
    EXPECT_EQ(state(), before) << "missing file";

    QFile text(folder + QStringLiteral("/notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture\n");
    text.close();
    EXPECT_FALSE(set_static_desktop_wallpaper(text.fileName()));
    EXPECT_EQ(state(), before) << "not an image";

    const QString odd = picture(folder, awkward_name(), 64, 48, 3);
    if (awkward == AwkwardPath::Refused) {
        EXPECT_FALSE(set_static_desktop_wallpaper(odd));
        EXPECT_EQ(state(), before) << "a name with a line break";
    } else {
        ASSERT_TRUE(set_static_desktop_wallpaper(odd));
        EXPECT_EQ(get_current_desktop_wallpaper(), QFileInfo(odd).canonicalFilePath());
    }
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + QStringLiteral("/pwned")));
}

} // namespace velloria::test
