#include "window_fixture.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "engine/static_wallpaper.h"
#include "engine/wallpaper_controller.h"
#include "platform/gnome/gsettings_program.h"
#include "platform/platform_backend.h"
#include "platform/system_utils.h"
#include "support/event_wait.h"
#include "support/gsettings_tool.h"
#include "support/test_env.h"
#include "ui/icon_resources.h"
#include "ui/velloria_app_test_seam.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>

namespace velloria::test {

namespace {

const QString kBackground = QStringLiteral("org.gnome.desktop.background");

// The same picture, whatever the scale: small copies differ little pixel by pixel.
bool similar(const QImage& a, const QImage& b)
{
    // An image that could not be loaded is null and never counts as a match.
    if (a.isNull() || b.isNull())
        return false;
    // Both pictures are shrunk to the same 576 pixels, so their original sizes do not matter and
    // fine detail is averaged away.
    const QSize size(32, 18);
    const QImage x =
        a.convertToFormat(QImage::Format_RGB32).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage y =
        b.convertToFormat(QImage::Format_RGB32).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    qint64 total = 0;
    for (int row = 0; row < size.height(); ++row) {
        for (int col = 0; col < size.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    // The mean difference per colour channel, over 1728 values. Plain red against plain blue
    // differs by 510 per pixel, a mean of 170, and is rejected; small losses from JPEG stay far
    // below 16.
    return total / (size.width() * size.height() * 3) < 16;
}

void copy_translations(const QString& root)
{
    const QString from = source_root() + QStringLiteral("/data/translations");
    const QString to = root + QStringLiteral("/translations");
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        // QFile::copy() does not overwrite, so an older copy has to go first.
        QFile::remove(to + QLatin1Char('/') + name);
        QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
    }
}

} // namespace

// The result becomes part of the test's name, where googletest allows only letters, digits and
// underscores.
std::string desktop_name(const ::testing::TestParamInfo<Desktop>& info)
{
    return info.param == Desktop::Gnome ? "Gnome" : "SimulatedWindows";
}

void WindowTest::SetUpTestSuite()
{
    // As the program does at start, before any widget loads an icon.
    static const bool icons = (velloria_init_icon_resources(), true);
    (void)icons;
    // Owned by the suite through a plain pointer and deleted in TearDownTestSuite(). Faults and
    // records in it last from test to test, so SetUp() clears both.
    service = new StandIn();
    ASSERT_TRUE(service->start()) << service->error().toStdString();
    service->export_to_process_environment();
}

void WindowTest::TearDownTestSuite()
{
    delete service;
    service = nullptr;
}

void WindowTest::SetUp()
{
    tree = std::make_unique<VideoTree>();
    copy_translations(tree->root());
    // One player window for the tool to list, so video starts attach.
    const WindowHandle player = tree->add_player_window();
    tree->set_listing(VideoTree::listing_line(player));

    if (desktop() == Desktop::Gnome) {
        // Skipping leaves SetUp() here, before the window exists; TearDown() still runs and so has
        // to cope with a null window.
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            GTEST_SKIP() << "gsettings is not installed";
        PlatformBackend gnome;
        gnome.os = OsKind::Linux;
        gnome.name = QStringLiteral("Linux");
        gnome.gnome = std::make_shared<GSettingsProgram>();
        platform_testing::set_backend(gnome);
        gnome_initial = QStringLiteral("file:///old/initial.png");
        // A known starting value, so a test can tell an untouched desktop from a changed one.
        gsettings({QStringLiteral("set"), kBackground, QStringLiteral("picture-uri"), gnome_initial});
    }

    ASSERT_TRUE(ensure_collection_folders());
    QDir saves(SAVES_DIR());
    // Files saved by an earlier test, hidden ones included, would otherwise be taken for this
    // test's results.
    for (const QString& name : saves.entryList(QDir::Files | QDir::Hidden))
        saves.remove(name);

    Config& config = get_config();
    const QString port = QString::number(service->port());
    // The port is known only once the service runs, so the allowed hosts are put together here,
    // under both names of the local machine.
    config.set(QStringLiteral("allowed_domains"),
               QStringList{QStringLiteral("127.0.0.1:") + port, QStringLiteral("localhost:") + port});
    config.set_last_video(std::nullopt);
    velloria::set_connectivity_target(QStringLiteral("127.0.0.1"), service->port());
    ASSERT_TRUE(service->clear_faults());

    // Both come before the window, so boxes and log lines from its construction are caught too.
    answerer = std::make_unique<MessageBoxAnswerer>();
    log = std::make_unique<LogCapture>();
    window = std::make_unique<VelloriaApp>();
    WallpaperController::TestSeam::timing(*seam(*window).controller()) = {30, 10, 10, 10, 2, 15.0};
    ASSERT_TRUE(buttons_enabled());
    // Last of all, so that requests made while the window started do not count as the test's own.
    ASSERT_TRUE(service->reset_records());
}

void WindowTest::TearDown()
{
    // Playback is stopped while the window and the tree still exist. The window goes next, as it
    // may still log or show a box on its way out.
    if (window) {
        seam(*window).controller()->force_stop();
        // Workers still running end with the window; let their last signals drain first.
        pump_for(50);
    }
    window.reset();
    log.reset();
    answerer.reset();
    tree.reset();
}

void WindowTest::type_and_load(const QString& text)
{
    seam(*window).ui()->urlInput->setText(text);
    seam(*window).ui()->loadUrlButton->click();
}

bool WindowTest::wait(const std::function<bool()>& done, int timeout_ms)
{
    return wait_until(done, timeout_ms);
}

// Asks for both in the same round: a result may be visible while the buttons are still locked by
// the running work.
bool WindowTest::wait_for_end(const std::function<bool()>& done, int timeout_ms)
{
    return wait_until([&] { return buttons_enabled() && done(); }, timeout_ms);
}

bool WindowTest::buttons_enabled() const
{
    const Ui::MainWindow& ui = *seam(*window).ui();
    return ui.randomButton->isEnabled() && ui.randomAnimButton->isEnabled() && ui.loadUrlButton->isEnabled() &&
           ui.logInBnt->isEnabled() && ui.resetButton->isEnabled() && ui.startButton->isEnabled();
}

// Not the opposite of buttons_enabled(): with one of the six in another state than the rest, both
// return false.
bool WindowTest::buttons_disabled() const
{
    const Ui::MainWindow& ui = *seam(*window).ui();
    return !ui.randomButton->isEnabled() && !ui.randomAnimButton->isEnabled() && !ui.loadUrlButton->isEnabled() &&
           !ui.logInBnt->isEnabled() && !ui.resetButton->isEnabled() && !ui.startButton->isEnabled();
}

QString WindowTest::status() const
{
    return seam(*window).ui()->statusLabel->text();
}

// Rebuilt from the debug log, so a status that was soon replaced in the label is still found, in
// order.
QStringList WindowTest::statuses() const
{
    QStringList out;
    const QString prefix = QStringLiteral("Setting status: ");
    for (const QString& line : log->messages(LogLevel::Debug))
        if (line.startsWith(prefix))
            out << line.mid(prefix.size());
    return out;
}

QString WindowTest::text(const QString& key) const
{
    return get_language_controller().text(key);
}

QString WindowTest::format(const QString& key, const QString& arg) const
{
    return LanguageController::format_positional(text(key), {arg});
}

std::optional<QString> WindowTest::last_video() const
{
    return get_config().get_last_video();
}

// Meant for comparing before and after on the same desktop; the GNOME value keeps the quotes
// gsettings prints.
WindowTest::Snapshot WindowTest::snapshot() const
{
    if (desktop() == Desktop::Gnome)
        return {gsettings({QStringLiteral("get"), kBackground, QStringLiteral("picture-uri")})};
    return {tree->desktop()->wallpaper()};
}

bool WindowTest::shows(const QString& image) const
{
    if (desktop() == Desktop::Gnome) {
        // gsettings prints the address in single quotes and percent-encoded, so a space in the
        // path must become %20 here to match.
        const QString uri = QUrl::fromLocalFile(QFileInfo(image).canonicalFilePath()).toString(QUrl::FullyEncoded);
        return gsettings({QStringLiteral("get"), kBackground, QStringLiteral("picture-uri")}) ==
               QLatin1Char('\'') + uri + QLatin1Char('\'');
    }
    // The stitched file has the same path for every picture, so the path alone proves nothing and
    // the contents are compared as well.
    return tree->desktop()->wallpaper() == QDir::toNativeSeparators(stitched_wallpaper_path()) &&
           similar(QImage(stitched_wallpaper_path()), QImage(image));
}

bool WindowTest::plays(const QString& video) const
{
    if (!seam(*window).controller()->current_is_video())
        return false;
    const auto loads = tree->loads();
    // The latest load decides. Only when there was none does the first argument of the last
    // started player count.
    if (!loads.empty())
        return loads.back().value(QLatin1String("file")).toString() == video;
    const auto players = tree->players();
    return !players.empty() && strings(players.back().value(QLatin1String("args")).toArray()).value(0) == video;
}

QString WindowTest::make_local_image(const QString& name, Qt::GlobalColor color) const
{
    const QString dir = make_temp_dir(QStringLiteral("pictures"));
    QImage image(160, 90, QImage::Format_RGB888);
    image.fill(color);
    const QString path = dir + QLatin1Char('/') + name;
    // The format follows the suffix: png gives PNG, any other name gets JPEG data. EXPECT is used
    // because ASSERT cannot return from a function with a result.
    EXPECT_TRUE(image.save(path, QFileInfo(name).suffix().toLower() == QLatin1String("png") ? "PNG" : "JPG"));
    return path;
}

QString WindowTest::make_local_video(const QString& name) const
{
    const QString path = make_temp_dir(QStringLiteral("videos")) + QLatin1Char('/') + name;
    EXPECT_TRUE(make_video(path));
    return path;
}

QString WindowTest::saved(const QString& name) const
{
    return QDir(SAVES_DIR()).filePath(name);
}

bool WindowTest::drag_enter(const QMimeData& data)
{
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starts out ignored, so a true result can only come from the handler accepting it. drop()
    // does the same.
    event.ignore();
    QApplication::sendEvent(seam(*window).ui()->uploadArea, &event);
    return event.isAccepted();
}

void WindowTest::drag_leave()
{
    QDragLeaveEvent event;
    QApplication::sendEvent(seam(*window).ui()->uploadArea, &event);
}

bool WindowTest::drop(const QMimeData& data)
{
    QDropEvent event(QPointF(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.ignore();
    QApplication::sendEvent(seam(*window).ui()->uploadArea, &event);
    return event.isAccepted();
}

std::unique_ptr<QMimeData> WindowTest::files(const QStringList& paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    // Text beginning with http, which includes https, becomes a web address; everything else is
    // taken as a local path.
    for (const QString& path : paths)
        urls << (path.startsWith(QLatin1String("http")) ? QUrl(path) : QUrl::fromLocalFile(path));
    data->setUrls(urls);
    return data;
}

} // namespace velloria::test
