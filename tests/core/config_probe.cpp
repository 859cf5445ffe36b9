// Writes or reads settings in a process of its own, for the restart test of the settings store.
// Runs only inside a test's private HOME.
#include "core/config.h"
#include "platform/credential_store_memory.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSettings>

#include <cstdio>

using namespace velloria;

namespace {

// Turns a missing text into JSON null rather than an empty string, so the reading test can tell
// the two apart.
QJsonValue optional_json(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue();
}

// Writes the range as its text, for example "mp4" for ANIMATED, and a missing range as null.
QJsonValue optional_json(const std::optional<RangeTypes>& range)
{
    return range ? QJsonValue(range_value(*range)) : QJsonValue();
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariable("HOME").contains(QLatin1String("velloria-test-"))) {
        std::fprintf(stderr, "config_probe runs only inside a test environment\n");
        return 2;
    }
    // The settings store asks the platform for the screen, as in the program.
    install_config_platform();
    const QByteArray phase = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    auto store = std::make_shared<MemoryCredentialStore>();
    QJsonObject out;
    if (phase == "write") {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velloria"),
                  QStringLiteral("VelloriaApp"))
            .clear();
        Config config(store);
        config.set_scheduler_settings(true, std::nullopt, 17, std::nullopt);
        config.set_range_preference(RangeTypes::ANIMATED);
        config.set_last_video(std::nullopt);
        config.set_log_tail_lines(75);
        config.set_login_status(true);
        config.set_username(QStringLiteral("anna"));
        config.set_language(QStringLiteral("pl"));
        config.set(QStringLiteral("allowed_domains"), QStringList{QStringLiteral("one.example")});
        config.set(QStringLiteral("valid_video_extensions"), QStringList{QStringLiteral(".webm")});
        config.set(QStringLiteral("valid_image_extensions"), QStringList());
        out.insert(QStringLiteral("written"), true);
    } else if (phase == "read") {
        Config config(store);
        const SchedulerSettings scheduler = config.get_scheduler_settings();
        out.insert(QStringLiteral("scheduler_enabled_raw"), scheduler.enabled.toString());
        out.insert(QStringLiteral("scheduler_enabled"), config.get_scheduler_enabled());
        out.insert(QStringLiteral("scheduler_source"), optional_json(scheduler.source));
        out.insert(QStringLiteral("scheduler_interval"), scheduler.interval);
        out.insert(QStringLiteral("scheduler_range_type"), optional_json(scheduler.range_type));
        out.insert(QStringLiteral("range_preference"), range_value(config.get_range_preference()));
        out.insert(QStringLiteral("last_video"), optional_json(config.get_last_video()));
        out.insert(QStringLiteral("log_tail_lines"), config.get_log_tail_lines());
        out.insert(QStringLiteral("login_status"), config.get_login_status());
        out.insert(QStringLiteral("auto_login"), config.get_auto_login_enabled());
        out.insert(QStringLiteral("username"), config.get_username());
        out.insert(QStringLiteral("language"), config.get_language());
        out.insert(QStringLiteral("allowed_domains"), QJsonValue::fromVariant(config.get_allowed_domains()));
        out.insert(QStringLiteral("video_extensions"), QJsonValue::fromVariant(config.get_valid_video_extensions()));
        out.insert(QStringLiteral("image_extensions"), QJsonValue::fromVariant(config.get_valid_image_extensions()));
        out.insert(QStringLiteral("uri_id_url"), optional_json(config.get_uri_id_url()));
        out.insert(QStringLiteral("featured_before_app"),
                   config.get(QStringLiteral("super_wallpaper_url_all")).toString());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        const QSize screen = QGuiApplication::primaryScreen()->size();
        out.insert(QStringLiteral("screen"), QStringLiteral("&x=%1&y=%2&").arg(screen.width()).arg(screen.height()));
        out.insert(QStringLiteral("featured_with_app"), config.get_super_wallpaper_url(RangeTypes::ALL));
    } else if (phase == "start") {
        // What every start of the program does to the settings, and nothing more.
        Config config(store);
        out.insert(QStringLiteral("started"), true);
    } else {
        std::fprintf(stderr, "usage: config_probe write|read|start\n");
        return 2;
    }
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
}
