/*
 * Sets and reads the wallpaper on desktops that keep it in GSettings, with a small key table
 * standing for each desktop. Setting writes the picture keys and then the scaling option through
 * the tool, and reads them all back before reporting success. Values cross the command line as
 * GVariant text, so gvariant_string() quotes them on the way out and parse_gvariant_string()
 * undoes it on the way back. Where the desktop stores a URI, the path is encoded for writing and
 * decoded for reading.
 */
#include "platform/linux/gsettings_wallpaper.h"

#include "log/logging.h"
#include "platform/gnome_settings.h"

#include <QFileInfo>
#include <QUrl>

#include <stdexcept>

namespace velloria {

namespace {

// Applies to one run of the tool. Setting on GNOME takes up to six runs, three writes and three
// reads, and the first that times out ends the attempt.
constexpr int kGsettingsTimeoutMs = 10000;

bool is_hex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Lenient fallback for output that is not a well-formed GVariant string: strips whatever quotes
// stand at either end, matching or not.
QString strip_quotes(QString value)
{
    const auto is_quote = [](QChar c) { return c == QLatin1Char('\'') || c == QLatin1Char('"'); };
    while (!value.isEmpty() && is_quote(value.front()))
        value.remove(0, 1);
    while (!value.isEmpty() && is_quote(value.back()))
        value.chop(1);
    return value;
}

} // namespace

// The tool parses its value argument as GVariant text, so a bare apostrophe would end the string
// early: /a/it's.png becomes '/a/it\'s.png'.
QString gvariant_string(const QString& value)
{
    QString out = QStringLiteral("'");
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\'': out += QLatin1String("\\'"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + QLatin1Char('\'');
}

// Accepts both quote characters, because GVariant prints a string that contains an apostrophe in
// double quotes. No value means the text is not exactly one well-formed string.
std::optional<QString> parse_gvariant_string(const QString& text)
{
    const QString t = text.trimmed();
    // The length check comes first: a lone quote would otherwise pass as both the opening and the
    // closing one.
    if (t.size() < 2 || (t.front() != QLatin1Char('\'') && t.front() != QLatin1Char('"')) || t.back() != t.front())
        return std::nullopt;
    const QChar quote = t.front();
    QString out;
    for (qsizetype i = 1; i < t.size() - 1; ++i) {
        const QChar c = t.at(i);
        // An unescaped quote before the end means the string closed early and more text follows.
        if (c == quote)
            return std::nullopt;
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        // If the step lands on the last character, the closing quote was itself escaped. In 'abc\'
        // the backslash is at index 4 and the step reaches 5, the last index, so the text is
        // refused.
        if (++i >= t.size() - 1)
            return std::nullopt;
        const QChar e = t.at(i);
        switch (e.unicode()) {
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 'a': out += QChar(7); break;
        case 'b': out += QChar(8); break;
        case 'f': out += QChar(12); break;
        case 'v': out += QChar(11); break;
        case 'u':
        case 'U': {
            const int digits = e == QLatin1Char('u') ? 4 : 8;
            bool ok = false;
            const uint code = t.mid(i + 1, digits).toUInt(&ok, 16);
            if (!ok || i + digits > t.size() - 2)
                return std::nullopt;
            const char32_t wide = char32_t(code);
            // Going through UCS-4 turns a code above 0xFFFF into the surrogate pair QString needs.
            out += QString::fromUcs4(&wide, 1);
            i += digits;
            break;
        }
        // An escaped backslash or quote stands for itself.
        default: out += e;
        }
    }
    return out;
}

QString path_from_file_uri(const QString& value)
{
    const QString rest = value.mid(7);
    static const QString kNeverInUri = QStringLiteral(" \"<>\\^`{|}#?");
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest.at(i);
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || kNeverInUri.contains(c))
            return rest;
        // Both hex digits must exist, so a "%" among the last two characters also marks a raw
        // path.
        if (c == QLatin1Char('%') && (i + 2 >= rest.size() || !is_hex(rest.at(i + 1)) || !is_hex(rest.at(i + 2))))
            return rest;
    }
    const QUrl url(value, QUrl::StrictMode);
    if (url.isValid() && url.isLocalFile())
        return url.toLocalFile();
    return rest;
}

GsettingsWallpaper::Keys GsettingsWallpaper::gnome()
{
    // The dark style has a picture key of its own, and both are written so the picture shows in
    // either style. The order matters: current_wallpaper() reads the first key.
    return {QStringLiteral("GNOME"),
            QStringLiteral("org.gnome.desktop.background"),
            {QStringLiteral("picture-uri"), QStringLiteral("picture-uri-dark")},
            true,
            QStringLiteral("picture-options"),
            QStringLiteral("zoom")};
}

GsettingsWallpaper::Keys GsettingsWallpaper::cinnamon()
{
    return {QStringLiteral("Cinnamon"),        QStringLiteral("org.cinnamon.desktop.background"),
            {QStringLiteral("picture-uri")},   true,
            QStringLiteral("picture-options"), QStringLiteral("zoom")};
}

GsettingsWallpaper::Keys GsettingsWallpaper::mate()
{
    // This key holds a plain path, so no URI encoding or decoding takes place.
    return {QStringLiteral("MATE"),
            QStringLiteral("org.mate.background"),
            {QStringLiteral("picture-filename")},
            false,
            QStringLiteral("picture-options"),
            QStringLiteral("zoom")};
}

GsettingsWallpaper::GsettingsWallpaper(Keys keys, std::shared_ptr<GnomeSettings> tool)
    : keys_(std::move(keys)), tool_(std::move(tool))
{
}

// The composer goes unused, since the desktop scales the picture itself by the option written
// last.
bool GsettingsWallpaper::set_wallpaper(const QString& image, const CanvasComposer&)
{
    log_info(QStringLiteral("Applying %1 wallpaper").arg(keys_.label));
    // Absolute and with links resolved, as the desktop reads the file from a process with its own
    // working directory.
    const QString file = QFileInfo(image).canonicalFilePath();
    // Encoded, so that "#", "%", "?" or a blank in the path survive as part of it.
    const QString picture = keys_.file_uri ? QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) : file;
    std::vector<std::pair<QString, QString>> settings;
    for (const QString& key : keys_.picture_keys)
        settings.emplace_back(key, picture);
    settings.emplace_back(keys_.options_key, keys_.options_value);
    for (const auto& [key, value] : settings) {
        const SettingsToolRun run =
            tool_->run({QStringLiteral("set"), keys_.schema, key, gvariant_string(value)}, kGsettingsTimeoutMs);
        // A tool that cannot be started is thrown, which lets the caller tell it from a setting
        // that was refused.
        if (run.status == SettingsToolRun::Status::NotFound)
            throw std::runtime_error(run.error_text.toStdString());
        if (!run.succeeded()) {
            // A tool that ran to its end explains itself on its error stream; otherwise the reason
            // comes from the runner.
            const QString why =
                run.status == SettingsToolRun::Status::Exited ? run.error_output.trimmed() : run.error_text;
            log_error(QStringLiteral("gsettings error: %1").arg(why));
            return false;
        }
    }
    // Without a settings daemon or session bus gsettings answers success and keeps nothing.
    for (const auto& [key, value] : settings) {
        QString why;
        // read_key() has undone the quoting, so plain texts are compared. A failed read has no
        // value, which is unequal to any text and fails here too.
        const std::optional<QString> stored = read_key(key, &why);
        if (stored != value) {
            log_error(QStringLiteral("The %1 settings did not keep the wallpaper: %2 reads %3")
                          .arg(keys_.label, key, stored ? *stored : why));
            return false;
        }
    }
    log_info(QStringLiteral("Wallpaper successfully applied (Linux %1)").arg(keys_.label));
    return true;
}

// `why` must point to a string; it is written only when no value is returned.
std::optional<QString> GsettingsWallpaper::read_key(const QString& key, QString* why)
{
    const SettingsToolRun run = tool_->run({QStringLiteral("get"), keys_.schema, key}, kGsettingsTimeoutMs);
    if (!run.succeeded()) {
        *why = run.status == SettingsToolRun::Status::Exited ? run.error_output.trimmed() : run.error_text;
        return std::nullopt;
    }
    const auto value = parse_gvariant_string(run.output);
    if (!value)
        *why = run.output.trimmed();
    return value;
}

std::optional<QString> GsettingsWallpaper::current_wallpaper()
{
    const SettingsToolRun run =
        tool_->run({QStringLiteral("get"), keys_.schema, keys_.picture_keys.front()}, kGsettingsTimeoutMs);
    switch (run.status) {
    case SettingsToolRun::Status::NotFound:
        log_warning(QStringLiteral("gsettings command not found - likely not running on GNOME desktop"));
        return std::nullopt;
    case SettingsToolRun::Status::TimedOut:
        log_error(QStringLiteral("gsettings command timed out while retrieving wallpaper"));
        return std::nullopt;
    // A crash leaves the switch as well and is caught by the succeeded() check below, logged with
    // return code -1.
    case SettingsToolRun::Status::Crashed:
    case SettingsToolRun::Status::Exited: break;
    }
    if (!run.succeeded()) {
        log_error(QStringLiteral("gsettings command failed - returncode: %1, stderr: %2")
                      .arg(run.exit_code)
                      .arg(run.error_output.trimmed()));
        return std::nullopt;
    }
    // Output that does not parse is still used, with its outer quotes stripped.
    const QString value = parse_gvariant_string(run.output).value_or(strip_quotes(run.output.trimmed()));
    if (!keys_.file_uri) {
        if (!value.isEmpty())
            return value;
    } else if (value.startsWith(QLatin1String("file://"))) {
        return path_from_file_uri(value);
    } else if (!value.isEmpty()) {
        log_info(QStringLiteral("Current Linux wallpaper (non-file URI): %1").arg(value));
        return value;
    }
    // Reached only with an empty value, for paths and URIs alike.
    log_warning(QStringLiteral("gsettings returned empty wallpaper URI"));
    return std::nullopt;
}

} // namespace velloria
