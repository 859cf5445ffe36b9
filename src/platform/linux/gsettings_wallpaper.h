#pragma once

#include "platform/desktop_wallpaper.h"

#include <QStringList>

namespace velloria {

class GnomeSettings;

// The GNOME family's background settings through `gsettings`: GNOME (also Unity and Budgie),
// Cinnamon and MATE, each with its own schema and keys.
class GsettingsWallpaper : public DesktopWallpaper {
public:
    struct Keys {
        QString label; // "GNOME", as the log lines name it
        QString schema;
        QStringList picture_keys; // every key that gets the picture; the first is read back as current
        bool file_uri = true;     // a file:// URI (GNOME, Cinnamon) or a plain path (MATE)
        QString options_key;
        QString options_value;
    };
    static Keys gnome();
    static Keys cinnamon();
    static Keys mate();

    GsettingsWallpaper(Keys keys, std::shared_ptr<GnomeSettings> tool);

    QString desktop_name() const override { return keys_.label; }
    bool set_wallpaper(const QString& image, const CanvasComposer& compose) override;
    std::optional<QString> current_wallpaper() override;

private:
    std::optional<QString> read_key(const QString& key, QString* why);

    Keys keys_;
    std::shared_ptr<GnomeSettings> tool_;
};

// GVariant text for a string, as `gsettings set` parses it: the value arrives whole whatever
// quotes, backslashes or line breaks it holds.
QString gvariant_string(const QString& value);
// The string a `gsettings get` printed; no value when the text is no GVariant string.
std::optional<QString> parse_gvariant_string(const QString& text);
// The path a file:// URI names; an unencoded (older) value is taken as it is.
QString path_from_file_uri(const QString& value);

} // namespace velloria
