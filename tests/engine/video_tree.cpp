/*
 * Builds the folders, the tool copies and the simulated desktop that video wallpaper tests run
 * against, and reads back what the tools recorded. The constructor points process-wide state (path
 * roots, environment variables, platform backend) at the new tree and the destructor resets the
 * backend, so one tree should live at a time. The recorded JSON is parsed afresh on each call of a
 * reading method. The free functions ask a running player for its state and prepare its
 * configuration and videos.
 */
#include "engine/video_tree.h"

#include "core/path_utils.h"
#include "engine/mpv_ipc.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

namespace velloria::test {

namespace {

void install(const QString& from, const QString& to)
{
    // QFile::copy() neither creates folders nor replaces a file, so the folder is made and an old
    // copy removed first.
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    // A copy, not a link: the engine recognises its tools by the path of the running program.
    QFile::copy(from, to);
    QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
}

std::vector<QJsonObject> read_lines(const QString& path)
{
    std::vector<QJsonObject> out;
    QFile file(path);
    // No file yet means that nothing was recorded, so the result is empty and not an error.
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The text after the last line break is an empty piece, which must not count as a record.
        if (!line.trimmed().isEmpty())
            out.push_back(QJsonDocument::fromJson(line).object());
    }
    return out;
}

void write_file(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(data);
}

} // namespace

VideoTree::VideoTree()
    : root_(make_temp_dir(QStringLiteral("video-tree"))), records_(make_temp_dir(QStringLiteral("records"))),
      desktop_(std::make_shared<SimulatedWindowsDesktop>())
{
    install(QStringLiteral(VELLORIA_FAKE_WEEBP), weebp());
    install(QStringLiteral(VELLORIA_STAND_IN_PLAYER), player());
    write_settings(QStringLiteral("[settings]\nmode = \"single\"\nretry = false\nretry_attempts = 10\n"));
    path_testing::set_roots(root_, root_, false);
    // Child processes inherit the environment, so these are set before the first tool is started.
    qputenv("VELLORIA_FAKE_WEEBP_DIR", QFile::encodeName(records_));
    qputenv("VELLORIA_STAND_IN_PLAYER_READY_MS", "50");

    desktop_->set_monitor_rects({{0, 0, 1920, 1080}});
    desktop_->set_build_number(22631);
    desktop_->set_wallpaper(make_image(QStringLiteral("initial.png"), Qt::red));
    worker_ =
        windows().add_wallpaper_layer({0, 0, 1920, 1080}, SimulatedWindowTree::WallpaperLayer::IconHostThenWorker);
    // Set last, when the monitors, the wallpaper and the worker window are already in the desktop
    // that the backend serves.
    platform_testing::set_backend(platform_testing::simulated_windows(desktop_));
}

VideoTree::~VideoTree()
{
    platform_testing::reset_backend();
    qunsetenv("VELLORIA_FAKE_WEEBP_DIR");
}

void VideoTree::write_settings(const QString& toml) const
{
    write_file(bin() + QStringLiteral("/playback_settings.toml"), toml.toUtf8());
}

void VideoTree::remove_settings() const
{
    QFile::remove(bin() + QStringLiteral("/playback_settings.toml"));
}

void VideoTree::set_listing(const QString& text) const
{
    write_file(records_ + QStringLiteral("/ls.txt"), text.toUtf8());
}

void VideoTree::set_listing(int n, const QString& text) const
{
    write_file(records_ + QStringLiteral("/ls.%1.txt").arg(n), text.toUtf8());
}

WindowHandle VideoTree::add_player_window(WindowHandle handle)
{
    // listing_line() prints the same two names, so a change here must be made there too.
    return windows().add_window(QStringLiteral("mpv"), QStringLiteral("mpv_wallpaper_0"), 0, {100, 100, 740, 460},
                                handle);
}

QString VideoTree::listing_line(WindowHandle handle)
{
    // Eight upper-case hex digits with leading zeros: 0x0001A2B3 becomes [0001A2B3].
    const QString digits = QStringLiteral("%1").arg(handle, 8, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("[%1] mpv_wallpaper_0 (mpv)\n").arg(digits);
}

std::vector<QJsonObject> VideoTree::calls() const
{
    return read_lines(records_ + QStringLiteral("/calls.jsonl"));
}

std::vector<QJsonObject> VideoTree::calls_of(const QString& command) const
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& call : calls()) {
        // The first argument is the command; a call without arguments gives an empty string here.
        if (call.value(QLatin1String("args")).toArray().at(0).toString() == command)
            out.push_back(call);
    }
    return out;
}

std::vector<QJsonObject> VideoTree::players() const
{
    std::vector<QJsonObject> out;
    QDir dir(records_);
    // Time sorts newest first and Reversed turns that round, so the order rests on the files'
    // modification times.
    for (const QFileInfo& info :
         dir.entryInfoList({QStringLiteral("player-*.json")}, QDir::Files, QDir::Time | QDir::Reversed)) {
        QFile file(info.absoluteFilePath());
        if (file.open(QIODevice::ReadOnly))
            out.push_back(QJsonDocument::fromJson(file.readAll()).object());
    }
    return out;
}

std::vector<QJsonObject> VideoTree::loads() const
{
    return read_lines(records_ + QStringLiteral("/loads.jsonl"));
}

QString VideoTree::make_image(const QString& name, Qt::GlobalColor color) const
{
    // 64 × 36 has the 16:9 shape of the simulated 1920 × 1080 monitor.
    QImage image(64, 36, QImage::Format_RGB888);
    image.fill(color);
    const QString path = root_ + QLatin1Char('/') + name;
    image.save(path);
    return path;
}

QStringList strings(const QJsonArray& array)
{
    QStringList out;
    // A value that is not a string becomes an empty one, so positions stay the same.
    for (const QJsonValue& v : array)
        out << v.toString();
    return out;
}

std::optional<QJsonValue> player_property(const QString& name)
{
    const auto reply = _mpv_ipc_json(mpv_pipe_name(0), QJsonArray{QStringLiteral("get_property"), name}, true, 2000);
    if (!reply || !reply->contains(QLatin1String("data")))
        return std::nullopt;
    return reply->value(QLatin1String("data"));
}

// No value means that the state is unknown, not that the player runs, so callers must check for a
// value before they read the flag.
std::optional<bool> player_paused()
{
    const auto value = player_property(QStringLiteral("pause"));
    if (!value || !value->isBool())
        return std::nullopt;
    return value->toBool();
}

bool write_player_config()
{
    const QString folder = test_env().config + QStringLiteral("/mpv");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/mpv.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write("vo=x11\nhwdec=no\nterminal=no\n") > 0;
}

bool make_video(const QString& path, int width, int height)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // ffmpeg runs once per size and container in a test process; later calls copy its file.
    static QTemporaryDir cache;
    const QString cached =
        cache.filePath(QStringLiteral("%1x%2.%3").arg(width).arg(height).arg(QFileInfo(path).suffix()));
    if (!QFileInfo::exists(cached)) {
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=size=%1x%2:rate=10").arg(width).arg(height), QStringLiteral("-t"),
                      QStringLiteral("1"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), cached});
        // This also covers a start that failed and a run over 60 seconds. The partial file must
        // go, or the next call would take it for a finished video.
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
            QFile::remove(cached);
            return false;
        }
    }
    QFile::remove(path);
    return QFile::copy(cached, path);
}

} // namespace velloria::test
