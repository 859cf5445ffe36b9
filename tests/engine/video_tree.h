#pragma once

#include "platform/simulated/simulated_windows_desktop.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace velloria::test {

// An application tree whose shipped tools are the fake weebp tool and the stand-in player,
// with the roots of the folder layout pointed at it, and a simulated Windows desktop with a
// wallpaper layer. Everything the fakes record lands in a fresh folder per tree.
class VideoTree {
public:
    VideoTree();
    ~VideoTree();
    VideoTree(const VideoTree&) = delete;
    VideoTree& operator=(const VideoTree&) = delete;

    QString root() const { return root_; }
    QString bin() const { return root_ + QStringLiteral("/bin"); }
    QString weebp() const { return bin() + QStringLiteral("/weebp/wp.exe"); }
    QString player() const { return bin() + QStringLiteral("/mpv/mpv.exe"); }
    QString records() const { return records_; }

    std::shared_ptr<SimulatedWindowsDesktop> desktop() const { return desktop_; }
    SimulatedWindowTree& windows() const { return desktop_->windows(); }
    // The WorkerW window behind the icons.
    WindowHandle worker() const { return worker_; }

    void write_settings(const QString& toml) const;
    void remove_settings() const;
    // What the weebp tool prints for `ls`: for every listing, or for the n-th one (1-based).
    void set_listing(const QString& text) const;
    void set_listing(int n, const QString& text) const;
    // A player window as the tool would show it, with its line for the listing.
    WindowHandle add_player_window(WindowHandle handle = 0x0001A2B3);
    static QString listing_line(WindowHandle handle);

    // The recorded weebp calls: each {"args": [...], "cwd": "...", "pid": n}.
    std::vector<QJsonObject> calls() const;
    std::vector<QJsonObject> calls_of(const QString& command) const;
    // Every player started: {"args": [...], "cwd": "...", "pid": n}, in start order.
    std::vector<QJsonObject> players() const;
    // Every "loadfile" the players received: {"pid": n, "file": "...", "mode": "..."}.
    std::vector<QJsonObject> loads() const;

    // A small image of one colour, for the static wallpaper paths.
    QString make_image(const QString& name, Qt::GlobalColor color) const;

private:
    QString root_;
    QString records_;
    std::shared_ptr<SimulatedWindowsDesktop> desktop_;
    WindowHandle worker_ = 0;
};

// Strings of a JSON array.
QStringList strings(const QJsonArray& array);

// A property of the player on the control socket of screen 0; no value when it gives none.
std::optional<QJsonValue> player_property(const QString& name);
std::optional<bool> player_paused();

// The real mpv's options for the tests: the X11 output (the default one falls back slowly on
// Xvfb), no hardware decoding, no terminal output. Written to the test's configuration folder.
bool write_player_config();

// A tiny test video made by ffmpeg (320 × 180, 1 s) at the path; false when ffmpeg failed.
bool make_video(const QString& path, int width = 320, int height = 180);

} // namespace velloria::test
