#pragma once

#include "platform/desktop_wallpaper.h"

namespace velloria {

// LXQt and LXDE: the desktop's file manager draws it, told by `pcmanfm-qt --set-wallpaper` /
// `pcmanfm --set-wallpaper`; the change is confirmed in the settings file it saves.
class PcmanfmWallpaper : public DesktopWallpaper {
public:
    enum class Flavour { Qt, Gtk };
    explicit PcmanfmWallpaper(Flavour flavour) : flavour_(flavour) {}

    QString desktop_name() const override;
    bool set_wallpaper(const QString& image, const CanvasComposer& compose) override;
    std::optional<QString> current_wallpaper() override;

    // The wallpaper each profile's settings file names, first profile first.
    std::vector<QString> stored_wallpapers() const;

private:
    Flavour flavour_;
};

// A GLib key file value with its escapes (\s \n \t \r \\) undone.
QString unescape_key_file_value(const QString& raw);

} // namespace velloria
