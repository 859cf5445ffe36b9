/*
 * Sets and reads the Xfce wallpaper by running xfconf-query once per property operation. Setting
 * lists the backdrop properties, then for each one saves the old value, writes the new path and
 * sets the style; a second pass reads them all back. A failed read or image write, or a value that
 * did not stick, writes the saved images back before returning false. Reading reports the first
 * listed backdrop only.
 */
#include "platform/linux/xfce_wallpaper.h"

#include "log/logging.h"
#include "platform/linux/tool_run.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace velloria {

namespace {

const QString kTool = QStringLiteral("xfconf-query");
const QString kChannel = QStringLiteral("xfce4-desktop");
// Xfce's "zoomed": the picture fills the monitor and keeps its aspect.
const QString kZoomed = QStringLiteral("5");

// Removes just the one newline the tool ends its output with, so other blanks in a stored path
// survive. why is written only on failure.
std::optional<QString> read_property(const QString& property, QString* why = nullptr)
{
    const ToolRun run = run_tool(kTool, {QStringLiteral("-c"), kChannel, QStringLiteral("-p"), property});
    if (!run.ok()) {
        if (why)
            *why = run.failure;
        return std::nullopt;
    }
    QString value = run.output;
    if (value.endsWith(QLatin1Char('\n')))
        value.chop(1);
    return value;
}

ToolRun write_image(const QString& property, const QString& path)
{
    return run_tool(kTool, {QStringLiteral("-c"), kChannel, QStringLiteral("-p"), property, QStringLiteral("-n"),
                            QStringLiteral("-t"), QStringLiteral("string"), QStringLiteral("-s"), path});
}

QString style_property(QString image_property)
{
    // The argument must end in "last-image", which the filter in image_properties() ensures:
    // ".../workspace0/last-image" loses 10 characters and becomes ".../workspace0/image-style".
    image_property.chop(QStringLiteral("last-image").size());
    return image_property + QStringLiteral("image-style");
}

} // namespace

QStringList XfceWallpaper::image_properties()
{
    const ToolRun run = run_tool(kTool, {QStringLiteral("-c"), kChannel, QStringLiteral("-l")});
    if (!run.ok()) {
        tool_failed(QStringLiteral("Listing the Xfce backdrops"), run);
        return {};
    }
    // Anchored at both ends, with the monitor name kept to one path segment, so sibling properties
    // such as ".../workspace0/image-style" are left out.
    static const QRegularExpression kImage(
        QStringLiteral("^/backdrop/screen[0-9]+/monitor[^/]+/workspace[0-9]+/last-image$"));
    QStringList out;
    for (const QString& line : run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (kImage.match(line.trimmed()).hasMatch())
            out << line.trimmed();
    }
    return out;
}

bool XfceWallpaper::set_wallpaper(const QString& image, const CanvasComposer&)
{
    log_info(QStringLiteral("Applying Xfce wallpaper"));
    // The canonical path is what gets stored, and the check at the end compares against this same
    // string.
    const QString path = QFileInfo(image).canonicalFilePath();
    const QStringList properties = image_properties();
    if (properties.isEmpty()) {
        log_error(QStringLiteral("Xfce keeps no backdrop in xfconf: is xfdesktop running?"));
        return false;
    }
    // What each backdrop showed, so that a half-made change is taken back.
    std::vector<std::pair<QString, QString>> previous;
    const auto undo = [&previous] {
        for (const auto& [property, value] : previous)
            write_image(property, value);
    };
    for (const QString& property : properties) {
        QString why;
        const std::optional<QString> old = read_property(property, &why);
        if (!old) {
            log_error(QStringLiteral("Reading %1 failed: %2").arg(property, why));
            undo();
            return false;
        }
        // Saved before the write, so undo also covers the property whose own write fails. The
        // lambda holds a reference and sees whatever has been added by the time it runs.
        previous.emplace_back(property, *old);
        const ToolRun set = write_image(property, path);
        if (!set.ok()) {
            tool_failed(QStringLiteral("Setting %1").arg(property), set);
            undo();
            return false;
        }
        // A failed style only warns: the picture itself is already in place.
        const ToolRun style = run_tool(kTool, {QStringLiteral("-c"), kChannel, QStringLiteral("-p"),
                                               style_property(property), QStringLiteral("-n"), QStringLiteral("-t"),
                                               QStringLiteral("int"), QStringLiteral("-s"), kZoomed});
        if (!style.ok())
            log_warning(QStringLiteral("Setting the style of %1 failed: %2").arg(property, style.failure));
    }
    for (const QString& property : properties) {
        QString why;
        const std::optional<QString> stored = read_property(property, &why);
        // A failed read holds no value, which compares unequal to the path, so it is undone like a
        // wrong value and the message shows why instead.
        if (stored != path) {
            log_error(
                QStringLiteral("Xfce did not keep the wallpaper: %1 reads %2").arg(property, stored ? *stored : why));
            undo();
            return false;
        }
    }
    log_info(QStringLiteral("Wallpaper successfully applied (Linux Xfce, %1 backdrops)").arg(properties.size()));
    return true;
}

std::optional<QString> XfceWallpaper::current_wallpaper()
{
    const QStringList properties = image_properties();
    if (properties.isEmpty())
        return std::nullopt;
    QString why;
    const std::optional<QString> value = read_property(properties.front(), &why);
    if (!value)
        log_warning(QStringLiteral("Reading the Xfce wallpaper failed: %1").arg(why));
    // An empty stored value means no picture and is reported the same way as a failed read.
    if (value && value->isEmpty())
        return std::nullopt;
    return value;
}

} // namespace velloria
