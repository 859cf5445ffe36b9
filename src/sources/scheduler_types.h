#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <functional>
#include <variant>

namespace velloria {

// A wallpaper the online scheduler downloaded ahead of time: the address and the whole file.
struct PrefetchedWallpaper {
    QString url;
    QByteArray data;
};

// What the scheduler hands to the window: a file path (offline) or a prefetched wallpaper (online).
using ScheduledChange = std::variant<QString, PrefetchedWallpaper>;

// The window's side of the scheduler. Each callback runs on the GUI thread, in the order the
// scheduler produced the events.
using ChangeCallback = std::function<void(const ScheduledChange& change)>;
using StatusCallback = std::function<void(const QString& text)>;
// The online list came back empty; the text explains it. The window stops the scheduler.
using StopSignalCallback = std::function<void(const QString& text)>;

} // namespace velloria

Q_DECLARE_METATYPE(velloria::PrefetchedWallpaper)
