#pragma once

#include "core/types.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velloria {

class CredentialStore;

inline const QStringList& DEFAULT_IMAGE_EXTENSIONS()
{
    static const QStringList list{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                  QStringLiteral(".webp")};
    return list;
}

inline const QStringList& DEFAULT_VIDEO_EXTENSIONS()
{
    static const QStringList list{QStringLiteral(".mp4"), QStringLiteral(".mov"), QStringLiteral(".webm"),
                                  QStringLiteral(".avi"), QStringLiteral(".mkv")};
    return list;
}

// The four default allowed domains, derived from the service configuration.
QStringList DEFAULT_ALLOWED_DOMAINS();

// The scheduler's stored state, in the order the settings hold it. `enabled` is the value as
// the store hands it back (it may be text); use get_scheduler_enabled for a boolean.
struct SchedulerSettings {
    QVariant enabled;
    std::optional<QString> source; // null when stored as null or absent
    int interval = 30;
    std::optional<RangeTypes> range_type; // null only when stored as null
};

// What the settings store asks of the platform, handed to it as the program starts
// (install_config_platform): a start that only relays its command line loads neither the
// credential store nor the GUI. Without it there is no credential store and no screen.
struct ConfigPlatform {
    std::function<std::shared_ptr<CredentialStore>()> credential_store;
    // True where the primary screen may be asked: a GUI application exists, on its thread.
    std::function<bool()> screen_ready;
    std::function<std::pair<int, int>()> screen_size;
};
void set_config_platform(ConfigPlatform platform);
// The platform's own: Secret Service / Credential Manager, and the GUI's primary screen.
void install_config_platform();

// The persistent settings of the program on QSettings (native format, organisation "Velloria",
// application "VelloriaApp"). Nothing is cached: each call reads or writes the store, under one
// lock. Secrets (password, login key) live in the credential store, never in the settings.
class Config {
public:
    // A null store means the platform's credential store (see ConfigPlatform).
    explicit Config(std::shared_ptr<CredentialStore> credentials = nullptr);
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // The stored value, or default_value when the key is absent. A key stored as null reads
    // back as a null QVariant.
    QVariant get(const QString& key, const QVariant& default_value = {}) const;
    void set(const QString& key, const QVariant& value);
    bool contains(const QString& key) const;

    static bool to_bool(const QVariant& value);

    // Build facts.
    QString get_app_name() const;
    void set_app_name(const QString& name);
    QString get_app_version() const;
    void set_app_version(const QString& version);
    void set_app_info(const QString& name, const QString& version);

    int get_log_tail_lines() const;
    void set_log_tail_lines(int lines);
    // Sent as the error reporter's X-Api-Key header; never logged.
    QString get_error_reporting_api_key() const;
    void set_error_reporting_api_key(const QString& key);

    std::optional<QString> get_last_video() const;
    void set_last_video(const std::optional<QString>& path);

    // Scheduler.
    SchedulerSettings get_scheduler_settings() const;
    void set_scheduler_settings(bool enabled, const std::optional<QString>& source, int interval,
                                const std::optional<RangeTypes>& range_type);
    bool get_scheduler_enabled() const;
    void set_scheduler_enabled(bool enabled);

    // The stored lower-case language code, else the system locale's language code.
    QString get_language() const;
    void set_language(const QString& code);

    // A stored null or an unknown text reads as default_range.
    RangeTypes get_range_preference(RangeTypes default_range = RangeTypes::ALL) const;
    void set_range_preference(RangeTypes range);

    // Login state.
    void set_auto_login_enabled(bool enabled);
    bool get_auto_login_enabled() const;
    // A null name is stored as empty text.
    void set_username(const QString& name);
    QString get_username() const;
    void set_login_url(const QString& url);
    QString get_login_url() const;
    bool get_login_status() const;
    void set_login_status(bool logged_in);
    void clear_session();

    // Credentials. When the credential store cannot be reached, a value set in this run is
    // kept in memory until the process ends, never written in clear.
    void set_login_key(const QString& key);
    QString get_login_key();
    void clear_login_key();
    void set_password(const QString& password);
    QString get_password();
    void clear_password();

    // Allowed domains.
    QStringList get_allowed_domains();
    bool add_allowed_domain(const QString& domain);
    bool remove_allowed_domain(const QString& domain);
    bool ensure_default_domains(const QStringList& defaults = DEFAULT_ALLOWED_DOMAINS());

    // Media extensions, lower case with the leading dot.
    bool ensure_valid_image_extensions(const QStringList& defaults = DEFAULT_IMAGE_EXTENSIONS());
    bool ensure_valid_video_extensions(const QStringList& defaults = DEFAULT_VIDEO_EXTENSIONS());
    QStringList get_valid_image_extensions();
    QStringList get_valid_video_extensions();
    QStringList get_all_valid_extensions();

    // Featured lists. The text overloads take the range's stored value ("mp4", "wallpaper",
    // "all"); any other value writes nothing and reads as empty.
    void set_super_wallpaper_url(const QString& url, RangeTypes range);
    void set_super_wallpaper_url(const QString& url, const QString& range_value);
    QString get_super_wallpaper_url(RangeTypes range);
    QString get_super_wallpaper_url(const QString& range_value);
    void set_default_super_wallpaper_urls();

    // Favourites. Throws std::invalid_argument for an empty name and changes nothing.
    void set_fvrt_wallpaper_url(const QString& user_name);
    QString get_frvt_wallpaper_url() const;

    // URI templates.
    void set_uri_image_url(const QString& url);
    QString get_uri_image_url() const;
    void set_uri_video_url(const QString& url);
    QString get_uri_video_url() const;
    void set_uri_id_url(const QString& url);
    std::optional<QString> get_uri_id_url() const;
    void set_uri_urls(const QString& id_url, const QString& image_url, const QString& video_url);

    QString get_error_reporter_url() const;
    void set_error_reporter_url(const QString& url);
    void set_version_check_url(const QString& url);
    QString get_version_check_url() const;

    // Where the login key can be validated (header "Authorization: Bearer {key}").
    QString get_token_validation_url() const;
    void set_token_validation_url(const QString& url);

    // The TCP target of the connectivity test. The environment (VELLORIA_CONNECTIVITY_HOST,
    // VELLORIA_CONNECTIVITY_PORT) wins over the stored value.
    std::pair<QString, int> get_connectivity_target() const;
    void set_connectivity_target(const QString& host, int port);

    // When the video wallpaper pauses: under a full-screen window (default on), while the
    // session is locked (default on), on battery (default off).
    bool get_pause_when_covered() const;
    void set_pause_when_covered(bool enabled);
    bool get_pause_when_locked() const;
    void set_pause_when_locked(bool enabled);
    bool get_pause_on_battery() const;
    void set_pause_on_battery(bool enabled);

    // The settings file (on Windows the registry path).
    QString file_name() const;

    // Told once per process, with the settings file's path, the first time a change cannot be
    // written (a read-only file, a folder in its place); a failure met before a notice is set is
    // handed to it when it is. Called on the writing thread, possibly under the store's lock:
    // it must only hand the news on.
    void set_save_failure_notice(std::function<void(const QString& file)> notice);

private:
    struct Secret;
    class WriteBatch;

    // Writes the store through and notices the first failure to do so.
    void sync_locked();

    QVariant get_locked(const QString& key, const QVariant& default_value) const;
    void set_locked(const QString& key, const QVariant& value);
    bool ensure_list_locked(const QString& key, const QStringList& defaults);
    QStringList extensions(const QString& key, const QStringList& defaults);
    std::optional<RangeTypes> read_range(const QString& key, std::optional<RangeTypes> absent) const;
    void refresh_screen_urls_if_due();

    CredentialStore& credentials();
    QString read_secret(Secret& secret);
    void write_secret(Secret& secret, const QString& value);
    void clear_secret(Secret& secret);

    mutable std::recursive_mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    std::shared_ptr<CredentialStore> credentials_;
    std::unique_ptr<Secret> password_;
    std::unique_ptr<Secret> login_key_;
    bool screen_urls_pending_ = false;
    // While a WriteBatch is open: only changed values are written, synced once at its end.
    bool start_up_batch_ = false;
    bool start_up_changed_ = false;
    std::function<void(const QString&)> save_failure_notice_;
    bool save_failure_seen_ = false;
    bool save_failure_told_ = false;
};

// The one settings store of the process, created on the first call.
Config& get_config();

} // namespace velloria
