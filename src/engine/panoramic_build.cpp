#include "engine/panoramic_build.h"

#include "core/path_utils.h"
#include "engine/wallpaper_maker.h"
#include "log/logging.h"
#include "platform/system_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <vector>

namespace velloria {

namespace {

// Each build gets a file of its own, so a running player never sees its file rewritten.
const QRegularExpression& panoramic_name_pattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^wallpaper-\d+-\d+\.mp4$)"));
    return pattern;
}

std::atomic<int> g_panoramic_serial{0};

} // namespace

PanoramicBuild::PanoramicBuild(QObject* parent) : QObject(parent) {}

QString PanoramicBuild::new_path() const
{
    QDir().mkpath(TEMP_DIR());
    return QDir(TEMP_DIR())
        .filePath(QStringLiteral("wallpaper-%1-%2.mp4")
                      .arg(QDateTime::currentMSecsSinceEpoch())
                      .arg(g_panoramic_serial.fetch_add(1)));
}

void PanoramicBuild::start(const QString& video_path, Handlers handlers)
{
    cancel(true);
    const std::vector<MonitorInfo> monitors = get_monitors_info();
    const int copies = static_cast<int>(monitors.size());
    int height = 0;
    for (const MonitorInfo& m : monitors)
        height = height == 0 ? m.size.second : std::min(height, m.size.second);
    log_info(QStringLiteral("Creating panoramic wallpaper for %1 monitor from %2").arg(copies).arg(video_path));

    auto* maker = new WallpaperMaker(video_path, new_path(), copies, height, 0, QStringLiteral("slow"), this);
    maker_ = maker;
    // Queued deliveries may still arrive after the maker was replaced or deleted.
    const QPointer<WallpaperMaker> guard(maker);
    connect(maker, &WallpaperMaker::progress, this, [progress = handlers.progress](const QString& text) {
        if (progress)
            progress(text);
    });
    connect(maker, &WallpaperMaker::error, this, [guard, error = handlers.error](const QString& text) {
        if (guard && error)
            error(guard, text);
    });
    connect(maker, &WallpaperMaker::done, this, [guard, done = handlers.done](const QString& file) {
        if (guard && done)
            done(guard, file);
    });
    connect(maker, &QThread::finished, this, [this, guard] {
        if (guard && maker_ != guard)
            guard->deleteLater();
        remove_superseded();
    });
    maker->start();
}

void PanoramicBuild::cancel(bool superseded)
{
    WallpaperMaker* maker = maker_.data();
    if (!maker)
        return;
    // A build that already ended has nothing left to stop; what it delivered is dropped.
    if (superseded || maker->isFinished()) {
        maker_.clear();
        // Its outcome no longer matters; only its end is awaited, to remove what it wrote.
        disconnect(maker, &WallpaperMaker::progress, this, nullptr);
        disconnect(maker, &WallpaperMaker::error, this, nullptr);
        disconnect(maker, &WallpaperMaker::done, this, nullptr);
        if (maker->isFinished()) {
            maker->deleteLater();
            remove_superseded();
            return;
        }
    }
    maker->cancel();
}

void PanoramicBuild::release(bool dispose)
{
    if (dispose && maker_)
        maker_->deleteLater();
    maker_.clear();
}

void PanoramicBuild::set_playing(const std::optional<QString>& file)
{
    playing_ = file;
    remove_superseded();
}

void PanoramicBuild::remove_superseded()
{
    const QDir temp(TEMP_DIR());
    QStringList busy;
    if (playing_)
        busy << QFileInfo(*playing_).absoluteFilePath();
    if (switching_)
        busy << QFileInfo(*switching_).absoluteFilePath();
    if (maker_ && !maker_->isFinished())
        busy << QFileInfo(maker_->output_video).absoluteFilePath();
    const QStringList names = temp.entryList({QStringLiteral("wallpaper-*.mp4")}, QDir::Files);
    for (const QString& name : names) {
        const QString path = temp.absoluteFilePath(name);
        if (!panoramic_name_pattern().match(name).hasMatch() || busy.contains(path))
            continue;
        // A file still open in a player that is going away is removed on a later pass.
        if (QFile::remove(path))
            log_debug(QStringLiteral("Removed superseded panoramic file: %1").arg(path));
    }
}

} // namespace velloria
