#pragma once

#include <QString>

#include <optional>

namespace velloria {

// The kind of a wallpaper being applied.
enum class WallpaperType { STATIC, ANIMATED };

// Which media a source yields. The values are what the service and the settings store use.
enum class RangeTypes { ANIMATED, STATIC, ALL };

// The layout of a video over several monitors.
enum class PlayBackMode { TILED, SINGLE };

inline QString range_value(RangeTypes r)
{
    switch (r) {
    case RangeTypes::ANIMATED: return QStringLiteral("mp4");
    case RangeTypes::STATIC: return QStringLiteral("wallpaper");
    case RangeTypes::ALL: return QStringLiteral("all");
    }
    return QStringLiteral("all");
}

inline std::optional<RangeTypes> range_from_value(const QString& value)
{
    if (value == QLatin1String("mp4"))
        return RangeTypes::ANIMATED;
    if (value == QLatin1String("wallpaper"))
        return RangeTypes::STATIC;
    if (value == QLatin1String("all"))
        return RangeTypes::ALL;
    return std::nullopt;
}

inline QString playback_value(PlayBackMode m)
{
    return m == PlayBackMode::TILED ? QStringLiteral("tiled") : QStringLiteral("single");
}

inline std::optional<PlayBackMode> playback_from_value(const QString& value)
{
    if (value == QLatin1String("tiled"))
        return PlayBackMode::TILED;
    if (value == QLatin1String("single"))
        return PlayBackMode::SINGLE;
    return std::nullopt;
}

} // namespace velloria
