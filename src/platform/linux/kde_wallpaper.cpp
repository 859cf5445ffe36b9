/*
 * Builds scripts for Plasma's desktop scripting, has plasmashell run them over the session bus,
 * and judges the outcome by what they print. The set script and the read script end in the same
 * body, which prints each desktop's image as one JSON array, so a write is checked by the same
 * reading that current_wallpaper uses. A call that returns without an error is not yet success:
 * set_wallpaper wants each desktop to read back exactly the URL it wrote. The calls block the
 * calling thread until plasmashell answers or the timeout passes.
 */
#include "platform/linux/kde_wallpaper.h"

#include "log/logging.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QUrl>

#include <algorithm>
#include <atomic>

namespace velloria {

namespace {

const QString kService = QStringLiteral("org.kde.plasmashell");
const QString kPath = QStringLiteral("/PlasmaShell");
const QString kInterface = QStringLiteral("org.kde.PlasmaShell");
constexpr int kCallTimeoutMs = 15000;

// Returns what the script printed, or no value with the reason in *why. The pointer is written
// without a test, so callers must pass a real string.
std::optional<QString> evaluate(const QString& script, QString* why)
{
    // A connection of its own for each call: the session bus may have come (or changed) since
    // the last one, and the shared one would keep the first it found.
    static std::atomic<int> serial{0};
    // Qt hands back the existing connection when a name is already in use, so the counter makes
    // each name new; it is atomic so that two threads cannot draw the same number.
    const QString name = QStringLiteral("velloria-plasma-%1").arg(serial++);
    std::optional<QString> out;
    {
        // Read from the environment at each call, so a changed address takes effect at the next
        // script.
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        QDBusConnection bus = address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                                : QDBusConnection::connectToBus(address, name);
        if (!bus.isConnected()) {
            *why = QStringLiteral("no session bus: %1").arg(bus.lastError().message());
        } else {
            QDBusMessage call =
                QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("evaluateScript"));
            call << script;
            // The reply is also invalid when it carries something other than a string, so a type
            // mismatch ends up in *why like a bus error.
            const QDBusReply<QString> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
            if (reply.isValid())
                out = reply.value();
            else
                *why = reply.error().message();
        }
    }
    // Done after the inner block, when the connection object and the reply are gone, and on the
    // failure path too; otherwise each call would leave a named connection behind in Qt.
    QDBusConnection::disconnectFromBus(name);
    return out;
}

QString json_string(const QString& text)
{
    // The string is wrapped in an array because a QJsonDocument holds an array or an object at its
    // top, not a bare string. Cutting one byte from each end leaves the quoted literal: a"b
    // becomes ["a\"b"], then "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // ["..."] -> "..."
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The script prints one JSON array of every desktop's image; the last line is the one we wrote.
std::optional<QStringList> images_of(const QString& printed)
{
    // Skipping empty parts keeps a trailing line break from counting as the last line:
    // "note\n[\"x\"]\n" gives two lines, and the array is the back one.
    const QStringList lines = printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(lines.back().toUtf8(), &error);
    // Text that is no JSON array gives no value, while "[]" gives an empty list; the callers turn
    // both away.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue& v : doc.array())
        out << v.toString();
    return out;
}

// A desktop that shows another wallpaper plugin gets an empty string rather than being left out,
// so the list keeps one entry per desktop and such a desktop fails the comparison after a write.
const char* const kReadBody =
    "var images = [];\n"
    "var all = desktops();\n"
    "for (var i = 0; i < all.length; i++) {\n"
    "    var d = all[i];\n"
    "    d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];\n"
    "    images.push(d.wallpaperPlugin === 'org.kde.image' ? String(d.readConfig('Image')) : '');\n"
    "}\n"
    "print(JSON.stringify(images));\n";

} // namespace

// The plugin is chosen before its config group is written, and the read body follows in the same
// script, so one call both sets and reports. The single arg() does not look again at what it
// inserted, so a %20 in the URL stays as it is.
QString KdeWallpaper::set_script(const QString& image_url)
{
    return QStringLiteral("var image = %1;\n"
                          "var all = desktops();\n"
                          "for (var i = 0; i < all.length; i++) {\n"
                          "    var d = all[i];\n"
                          "    d.wallpaperPlugin = 'org.kde.image';\n"
                          "    d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];\n"
                          "    d.writeConfig('Image', image);\n"
                          "    d.writeConfig('FillMode', 2);\n"
                          "}\n")
               .arg(json_string(image_url)) +
           QLatin1String(kReadBody);
}

QString KdeWallpaper::read_script()
{
    return QLatin1String(kReadBody);
}

bool KdeWallpaper::set_wallpaper(const QString& image, const CanvasComposer&)
{
    log_info(QStringLiteral("Applying KDE Plasma wallpaper"));
    const QString url = QUrl::fromLocalFile(QFileInfo(image).canonicalFilePath()).toString(QUrl::FullyEncoded);
    QString why;
    const std::optional<QString> printed = evaluate(set_script(url), &why);
    if (!printed) {
        log_error(QStringLiteral("plasmashell did not take the wallpaper script: %1").arg(why));
        return false;
    }
    const std::optional<QStringList> images = images_of(*printed);
    // The empty list needs its own test, since any_of finds no mismatch in it and would let a
    // session with no desktops pass as success.
    if (!images || images->isEmpty() ||
        std::any_of(images->begin(), images->end(), [&url](const QString& shown) { return shown != url; })) {
        log_error(
            QStringLiteral("KDE Plasma did not keep the wallpaper: the desktops read %1").arg(printed->trimmed()));
        return false;
    }
    log_info(QStringLiteral("Wallpaper successfully applied (Linux KDE Plasma, %1 desktops)").arg(images->size()));
    return true;
}

std::optional<QString> KdeWallpaper::current_wallpaper()
{
    QString why;
    const std::optional<QString> printed = evaluate(read_script(), &why);
    if (!printed) {
        log_warning(QStringLiteral("Reading the KDE Plasma wallpaper failed: %1").arg(why));
        return std::nullopt;
    }
    const std::optional<QStringList> images = images_of(*printed);
    // The first desktop stands for all of them; its entry is empty when it uses another plugin,
    // and then there is no picture to name.
    if (!images || images->isEmpty() || images->front().isEmpty())
        return std::nullopt;
    const QString first = images->front();
    const QUrl url(first);
    // A file URL is decoded back to a path; a value without that scheme, such as a plain path, is
    // returned unchanged.
    return url.isLocalFile() ? url.toLocalFile() : first;
}

} // namespace velloria
