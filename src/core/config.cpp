#include "core/config.h"

#include "core/path_utils.h"
#include "core/service_config.h"
#include "log/logging.h"
#include "platform/credential_store.h"
#include "platform/system_utils.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <QThread>
#include <QUrl>

#include <stdexcept>

namespace velloria {

namespace {

const QString kAllowedDomains = QStringLiteral("allowed_domains");
const QString kImageExtensions = QStringLiteral("valid_image_extensions");
const QString kVideoExtensions = QStringLiteral("valid_video_extensions");
const QString kLegacyPassword = QStringLiteral("password");
const QString kLegacyLoginKey = QStringLiteral("login_key");
const QString kConnectivityHost = QStringLiteral("connectivity_host");
const QString kConnectivityPort = QStringLiteral("connectivity_port");
const QString kDefaultConnectivityHost = QStringLiteral("8.8.8.8");
constexpr int kDefaultConnectivityPort = 53;

// Keys listed here keep their values out of the debug log in get_locked and set_locked. The match
// is exact, so a new sensitive key has to be added by its full name, group included, as with
// session/token.
bool is_secret_key(const QString& key)
{
    return key == QLatin1String("error_reporting_api_key") || key == kLegacyPassword || key == kLegacyLoginKey ||
           key == QLatin1String("session/token");
}

QString describe(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("None");
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList)
        return QLatin1Char('[') + value.toStringList().join(QStringLiteral(", ")) + QLatin1Char(']');
    if (value.canConvert<QString>())
        return value.toString();
    return QStringLiteral("<%1>").arg(QLatin1String(value.typeName()));
}

// Text has to be a whole number after trimming: " 45 " gives 45, while "4.5" and an empty string
// give nullopt. A double loses its fraction instead, so 30.9 gives 30. Callers choose the fallback
// for nullopt.
std::optional<int> to_int(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    int result = 0;
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray)
        result = value.toString().trimmed().toInt(&ok);
    else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        result = static_cast<int>(value.toDouble(&ok));
    else
        result = value.toInt(&ok);
    return ok ? std::optional<int>(result) : std::nullopt;
}

// Keeps unset apart from empty: a null variant gives nullopt, while empty text gives an engaged
// empty string. from_optional_text makes the reverse step.
std::optional<QString> to_optional_text(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

QVariant from_optional_text(const std::optional<QString>& text)
{
    return text ? QVariant(*text) : QVariant();
}

// The native store hands a one-element list back as text and an empty list back as null.
std::optional<QStringList> as_string_list(const QVariant& value)
{
    // An absent key arrives here as a null variant when the caller gives no default, so missing
    // and emptied lists both come out as an empty list, not as nullopt.
    if (!value.isValid() || value.isNull())
        return QStringList();
    switch (value.typeId()) {
    case QMetaType::QStringList: return value.toStringList();
    case QMetaType::QString: {
        const QString text = value.toString();
        return text.isEmpty() ? QStringList() : QStringList{text};
    }
    // One item that is not text rejects the whole list; nullopt lets callers tell a damaged value
    // from an empty one and replace it.
    case QMetaType::QVariantList: {
        QStringList list;
        for (const QVariant& item : value.toList()) {
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            list.append(item.toString());
        }
        return list;
    }
    default: return std::nullopt;
    }
}

// Whether writing `value` would leave the stored value as it is. The native store may hand text
// back for booleans and numbers and a lone list element as text, so compare as it stores them;
// anything uncertain counts as a change.
bool same_as_stored(const QVariant& stored, const QVariant& value)
{
    const bool stored_null = !stored.isValid() || stored.isNull();
    const bool value_null = !value.isValid() || value.isNull();
    if (stored_null || value_null)
        return stored_null && value_null;
    if (value.typeId() == QMetaType::QStringList) {
        const auto list = as_string_list(stored);
        return list && *list == value.toStringList();
    }
    if (stored.typeId() == value.typeId())
        return stored == value;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::QString: return stored.typeId() == QMetaType::QString && stored.toString() == value.toString();
    default: return false;
    }
}

// Adding and removing both use this form, so " Example.COM " and "example.com" are one entry.
QString normalised_domain(const QString& domain)
{
    return domain.trimmed().toLower();
}

QString system_language_code()
{
    return current_system_locale().section(QLatin1Char('_'), 0, 0).toLower();
}

QString range_key(RangeTypes range)
{
    switch (range) {
    case RangeTypes::ANIMATED: return QStringLiteral("super_wallpaper_url_mp4");
    case RangeTypes::STATIC: return QStringLiteral("super_wallpaper_url_wallpaper");
    case RangeTypes::ALL: return QStringLiteral("super_wallpaper_url_all");
    }
    return {};
}

// UTF-8 text of Base64 data; empty when either step fails.
QString decode_legacy_password(const QString& stored)
{
    // Aborting on bad characters makes a damaged entry fail as a whole; a lenient decode would
    // skip them and yield a wrong password. "cGFzcw==" gives "pass".
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    // Stateless decoding reports a multi-byte character cut off at the end as an error instead of
    // holding it for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(*decoded);
    if (utf8.hasError())
        return {};
    return text;
}

// Works on its own copy of the template. With 1920, 1080 and en, "w={x}&h={y}&l={lang}" becomes
// "w=1920&h=1080&l=en". The language is percent-encoded because it can come from the settings and
// may hold characters that would change the address.
QString with_screen_and_lang(QString address, int x, int y, const QString& lang)
{
    return address.replace(QLatin1String("{x}"), QString::number(x))
        .replace(QLatin1String("{y}"), QString::number(y))
        .replace(QLatin1String("{lang}"), QString::fromLatin1(QUrl::toPercentEncoding(lang)));
}

constexpr std::pair<int, int> kFallbackScreen{1920, 1080};

std::mutex g_platform_mutex;
ConfigPlatform g_platform;

ConfigPlatform platform()
{
    std::lock_guard lock(g_platform_mutex);
    return g_platform;
}

bool gui_screen_ready()
{
    const ConfigPlatform p = platform();
    return p.screen_ready && p.screen_ready();
}

std::shared_ptr<CredentialStore> platform_credential_store()
{
    const ConfigPlatform p = platform();
    return p.credential_store ? p.credential_store() : nullptr;
}

std::pair<int, int> primary_screen_size()
{
    const ConfigPlatform p = platform();
    return p.screen_size ? p.screen_size() : kFallbackScreen;
}

// Where no credential store was given: every access answers that none is reachable.
class NoCredentialStore : public CredentialStore {
public:
    ReadResult read(const QString&) override { return {Status::Unavailable, {}}; }
    Status write(const QString&, const QString&) override { return Status::Unavailable; }
    Status remove(const QString&) override { return Status::Unavailable; }
};

} // namespace

// A credential: its entry in the credential store, its key in earlier installations' settings,
// and the value held for this run when the credential store could not be reached.
struct Config::Secret {
    QString entry;
    QString legacy_key;
    QString label;
    bool legacy_base64 = false;
    // Recursive: on the GUI thread a store access lets the event loop turn, and what runs
    // meanwhile may ask for the same credential.
    std::recursive_mutex mutex;
    // Once engaged, it hides the credential store until a write or clear succeeds there. An
    // engaged empty string means the credential counts as gone for this run.
    std::optional<QString> session_value;
};

QStringList DEFAULT_ALLOWED_DOMAINS()
{
    return service_config().default_allowed_domains();
}

// Writes of start-up values, which mostly repeat what is stored: only changed ones are written,
// and the store is synced once at the end, if at all. Holds the store's lock throughout.
class Config::WriteBatch {
public:
    explicit WriteBatch(Config& config) : config_(config), lock_(config.mutex_)
    {
        config_.start_up_batch_ = true;
        config_.start_up_changed_ = false;
    }
    ~WriteBatch()
    {
        config_.start_up_batch_ = false;
        if (config_.start_up_changed_)
            config_.sync_locked();
    }
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

private:
    Config& config_;
    std::lock_guard<std::recursive_mutex> lock_;
};

Config::Config(std::shared_ptr<CredentialStore> credentials)
    : credentials_(credentials ? std::move(credentials) : platform_credential_store()),
      password_(new Secret{QStringLiteral("password"), kLegacyPassword, QStringLiteral("password"), true, {}, {}}),
      login_key_(new Secret{QStringLiteral("login_key"), kLegacyLoginKey, QStringLiteral("login key"), false, {}, {}})
{
    std::lock_guard lock(mutex_);
    log_debug(QStringLiteral("Initializing QSettings config backend"));
    settings_ = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velloria"),
                                            QStringLiteral("VelloriaApp"));
    // Every start, a secondary's included, passes here: a start that changes nothing never takes
    // the settings file's lock.
    {
        WriteBatch batch(*this);
        const ServiceConfig service = service_config();
        set_app_info(QStringLiteral("Velloria"), velloria::get_app_version());
        ensure_default_domains();
        ensure_valid_image_extensions();
        ensure_valid_video_extensions();
        // Started before the application object exists, the featured lists carry the fallback
        // screen size; they are rebuilt once with the real size on the first read on the GUI thread.
        // Until then lists stored by an earlier run stay: rewriting them here would change them on
        // every start only to change them back.
        screen_urls_pending_ = !gui_screen_ready();
        const bool have_featured_lists = contains(range_key(RangeTypes::ANIMATED)) &&
                                         contains(range_key(RangeTypes::STATIC)) &&
                                         contains(range_key(RangeTypes::ALL));
        if (!screen_urls_pending_ || !have_featured_lists)
            set_default_super_wallpaper_urls();
        set_login_url(service.login_url());
        set_uri_urls(service.uri_id_template(), service.uri_typed_template(), service.uri_typed_template());
        set_error_reporter_url(service.error_report_url());
        set_version_check_url(service.update_manifest_url());
        set_auto_login_enabled(true);
        set_token_validation_url(service.token_validation_url());
        if (!contains(kConnectivityHost))
            set_locked(kConnectivityHost, kDefaultConnectivityHost);
        if (!contains(kConnectivityPort))
            set_locked(kConnectivityPort, kDefaultConnectivityPort);
        // The platform starts with the default target; leave a target chosen earlier in this
        // process (tests point it at loopback) alone unless the settings or environment name one.
        const auto target = get_connectivity_target();
        if (target != std::pair<QString, int>{kDefaultConnectivityHost, kDefaultConnectivityPort})
            velloria::set_connectivity_target(target.first, target.second);
    }
    log_info(QStringLiteral("QSettings backend initialized"));
}

Config::~Config() = default;

void Config::sync_locked()
{
    std::lock_guard lock(mutex_);
    settings_->sync();
    if (settings_->status() == QSettings::NoError || save_failure_seen_)
        return;
    save_failure_seen_ = true;
    const QFileInfo file(settings_->fileName());
    const QString why = file.isDir()                                    ? QStringLiteral("a folder stands in its place")
                        : settings_->status() == QSettings::AccessError ? QStringLiteral("it cannot be written")
                                                                        : QStringLiteral("it cannot be read");
    log_error(QStringLiteral("Settings cannot be saved to %1: %2; changes last only until Velloria closes")
                  .arg(settings_->fileName(), why));
    if (save_failure_notice_ && !save_failure_told_) {
        save_failure_told_ = true;
        save_failure_notice_(settings_->fileName());
    }
}

void Config::set_save_failure_notice(std::function<void(const QString& file)> notice)
{
    std::lock_guard lock(mutex_);
    save_failure_notice_ = std::move(notice);
    if (save_failure_notice_ && save_failure_seen_ && !save_failure_told_) {
        save_failure_told_ = true;
        save_failure_notice_(settings_->fileName());
    }
}

QVariant Config::get_locked(const QString& key, const QVariant& default_value) const
{
    std::lock_guard lock(mutex_);
    // The default is returned but not stored, and it stands in for an absent key alone: a key
    // holding a null gives that null.
    const QVariant value = settings_->contains(key) ? settings_->value(key) : default_value;
    if (logging::enabled(LogLevel::Debug)) {
        if (is_secret_key(key))
            log_debug(QStringLiteral("Config get → %1 (value not shown)").arg(key));
        else
            log_debug(
                QStringLiteral("Config get → %1 = %2 (default=%3)").arg(key, describe(value), describe(default_value)));
    }
    return value;
}

void Config::set_locked(const QString& key, const QVariant& value)
{
    std::lock_guard lock(mutex_);
    // A value set to what is stored already (the window sets its controls from the settings at
    // every start) is not written again: each write is a synced rewrite of the whole file.
    if (settings_->contains(key) && same_as_stored(settings_->value(key), value))
        return;
    if (start_up_batch_) {
        settings_->setValue(key, value);
        start_up_changed_ = true;
    } else {
        settings_->setValue(key, value);
        // The store lives until the process ends and is never destroyed: write through at once.
        sync_locked();
    }
    if (logging::enabled(LogLevel::Debug)) {
        if (is_secret_key(key))
            log_debug(QStringLiteral("Config set → %1 (value not shown)").arg(key));
        else
            log_debug(QStringLiteral("Config set → %1 = %2").arg(key, describe(value)));
    }
}

QVariant Config::get(const QString& key, const QVariant& default_value) const
{
    return get_locked(key, default_value);
}

void Config::set(const QString& key, const QVariant& value)
{
    set_locked(key, value);
}

bool Config::contains(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return settings_->contains(key);
}

QString Config::file_name() const
{
    std::lock_guard lock(mutex_);
    return settings_->fileName();
}

// Text counts as true just for true, 1, yes and on, in either letter case but without trimming, so
// "2" and " true" are false while the integer 2 is true. Containers are true when not empty, null
// is false, and types not listed are true.
bool Config::to_bool(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return false;
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = value.toString().toLower();
        return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes") ||
               text == QLatin1String("on");
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return value.toLongLong() != 0;
    case QMetaType::Double:
    case QMetaType::Float: return value.toDouble() != 0.0;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: return !value.toList().isEmpty();
    case QMetaType::QVariantMap: return !value.toMap().isEmpty();
    case QMetaType::QVariantHash: return !value.toHash().isEmpty();
    default: return true;
    }
}

// Build facts.

QString Config::get_app_name() const
{
    return get(QStringLiteral("app_name"), QStringLiteral("Velloria")).toString();
}

void Config::set_app_name(const QString& name)
{
    set(QStringLiteral("app_name"), name);
}

QString Config::get_app_version() const
{
    return get(QStringLiteral("app_version"), velloria::get_app_version()).toString();
}

void Config::set_app_version(const QString& version)
{
    set(QStringLiteral("app_version"), version);
}

void Config::set_app_info(const QString& name, const QString& version)
{
    std::lock_guard lock(mutex_);
    set_app_name(name);
    set_app_version(version);
}

// 50 covers an absent key as well as a value that is not a number. Zero and negative numbers are
// returned unchanged.
int Config::get_log_tail_lines() const
{
    return to_int(get(QStringLiteral("log_tail_lines"), 50)).value_or(50);
}

void Config::set_log_tail_lines(int lines)
{
    set(QStringLiteral("log_tail_lines"), lines);
}

QString Config::get_error_reporting_api_key() const
{
    return get(QStringLiteral("error_reporting_api_key"), QString()).toString();
}

void Config::set_error_reporting_api_key(const QString& key)
{
    set(QStringLiteral("error_reporting_api_key"), key);
}

std::optional<QString> Config::get_last_video() const
{
    return to_optional_text(get(QStringLiteral("last_video")));
}

void Config::set_last_video(const std::optional<QString>& path)
{
    set(QStringLiteral("last_video"), from_optional_text(path));
}

// Scheduler.

std::optional<RangeTypes> Config::read_range(const QString& key, std::optional<RangeTypes> absent) const
{
    // There are three ways out besides a valid range: a missing key gives `absent`, a stored null
    // gives nullopt, meaning no range was chosen, and unknown text gives `absent` after a warning.
    // Text is trimmed and lower-cased before it is matched.
    std::lock_guard lock(mutex_);
    if (!settings_->contains(key))
        return absent;
    const QVariant value = get(key, absent ? QVariant(range_value(*absent)) : QVariant());
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (const auto range = range_from_value(value.toString().trimmed().toLower()))
        return range;
    log_warning(QStringLiteral("Unknown range type stored under %1: %2").arg(key, describe(value)));
    return absent;
}

// Read under one lock, just as set_scheduler_settings writes under one, so a caller does not get
// half of such an update. An interval that is not a number becomes 30.
SchedulerSettings Config::get_scheduler_settings() const
{
    std::lock_guard lock(mutex_);
    SchedulerSettings result;
    result.enabled = get(QStringLiteral("scheduler_enabled"), false);
    result.source = to_optional_text(get(QStringLiteral("scheduler_source")));
    result.interval = to_int(get(QStringLiteral("scheduler_interval"), 30)).value_or(30);
    result.range_type = read_range(QStringLiteral("scheduler_range_type"), RangeTypes::ALL);
    return result;
}

void Config::set_scheduler_settings(bool enabled, const std::optional<QString>& source, int interval,
                                    const std::optional<RangeTypes>& range_type)
{
    // Outside start-up each set syncs on its own, so the enabled flag reaches the store after the
    // source, interval and range that go with it.
    std::lock_guard lock(mutex_);
    set(QStringLiteral("scheduler_source"), from_optional_text(source));
    set(QStringLiteral("scheduler_interval"), interval);
    set(QStringLiteral("scheduler_range_type"), range_type ? QVariant(range_value(*range_type)) : QVariant());
    set(QStringLiteral("scheduler_enabled"), enabled);
}

bool Config::get_scheduler_enabled() const
{
    return to_bool(get(QStringLiteral("scheduler_enabled"), false));
}

void Config::set_scheduler_enabled(bool enabled)
{
    set(QStringLiteral("scheduler_enabled"), enabled);
}

// An absent key follows the system language without storing it, so a later change of that language
// still takes effect. A stored empty string is returned as it is, which is why
// set_default_super_wallpaper_urls checks for one.
QString Config::get_language() const
{
    std::lock_guard lock(mutex_);
    if (!settings_->contains(QStringLiteral("language")))
        return system_language_code();
    return get(QStringLiteral("language")).toString();
}

void Config::set_language(const QString& code)
{
    set(QStringLiteral("language"), code);
}

RangeTypes Config::get_range_preference(RangeTypes default_range) const
{
    // A stored null also ends as default_range here, because value_or replaces the nullopt that
    // read_range gives for it.
    return read_range(QStringLiteral("range_preference"), default_range).value_or(default_range);
}

void Config::set_range_preference(RangeTypes range)
{
    set(QStringLiteral("range_preference"), range_value(range));
}

// Login state.

void Config::set_auto_login_enabled(bool enabled)
{
    set(QStringLiteral("auto_login_enabled"), enabled);
}

bool Config::get_auto_login_enabled() const
{
    return to_bool(get(QStringLiteral("auto_login_enabled"), false));
}

void Config::set_username(const QString& name)
{
    set(QStringLiteral("username"), name.isNull() ? QStringLiteral("") : name);
}

QString Config::get_username() const
{
    return get(QStringLiteral("username"), QString()).toString();
}

void Config::set_login_url(const QString& url)
{
    set(QStringLiteral("login_url"), url);
}

QString Config::get_login_url() const
{
    return get(QStringLiteral("login_url"), service_config().login_url()).toString();
}

bool Config::get_login_status() const
{
    return to_bool(get(QStringLiteral("isLogin"), false));
}

void Config::set_login_status(bool logged_in)
{
    set(QStringLiteral("isLogin"), logged_in);
}

void Config::clear_session()
{
    std::lock_guard lock(mutex_);
    settings_->remove(QStringLiteral("session"));
    sync_locked();
    log_debug(QStringLiteral("Config session group cleared"));
}

// Credentials.

void set_config_platform(ConfigPlatform platform)
{
    std::lock_guard lock(g_platform_mutex);
    g_platform = std::move(platform);
}

// Made on first use, so that a store created before the platform was handed over still gets it.
CredentialStore& Config::credentials()
{
    std::lock_guard lock(mutex_);
    if (!credentials_)
        credentials_ = platform_credential_store();
    if (!credentials_)
        credentials_ = std::make_shared<NoCredentialStore>();
    return *credentials_;
}

QString Config::read_secret(Secret& secret)
{
    std::lock_guard lock(secret.mutex);
    if (secret.session_value)
        return *secret.session_value;

    const CredentialStore::ReadResult stored = credentials().read(secret.entry);
    if (stored.status == CredentialStore::Status::Ok && !stored.value.isEmpty())
        return stored.value;

    const QString legacy = get(secret.legacy_key, QString()).toString();
    if (legacy.isEmpty())
        return {};
    const QString value = secret.legacy_base64 ? decode_legacy_password(legacy) : legacy;
    if (value.isEmpty())
        return {};
    if (stored.status != CredentialStore::Status::Unavailable &&
        credentials().write(secret.entry, value) == CredentialStore::Status::Ok) {
        set(secret.legacy_key, QStringLiteral(""));
        log_info(QStringLiteral("Moved the saved %1 to the credential store").arg(secret.label));
    } else {
        // Left where it was, so it is not lost; moved on a later run when the store answers.
        log_warning(QStringLiteral("Credential store unavailable: the saved %1 stays in the old settings entry")
                        .arg(secret.label));
    }
    return value;
}

void Config::write_secret(Secret& secret, const QString& value)
{
    std::lock_guard lock(secret.mutex);
    const CredentialStore::Status status =
        value.isEmpty() ? credentials().remove(secret.entry) : credentials().write(secret.entry, value);
    if (status == CredentialStore::Status::Ok) {
        secret.session_value.reset();
    } else {
        secret.session_value = value;
        log_warning(
            QStringLiteral("Credential store unavailable: the %1 is kept for this session only").arg(secret.label));
    }
    if (!get(secret.legacy_key, QString()).toString().isEmpty())
        set(secret.legacy_key, QStringLiteral(""));
}

void Config::clear_secret(Secret& secret)
{
    std::lock_guard lock(secret.mutex);
    if (credentials().remove(secret.entry) == CredentialStore::Status::Ok) {
        secret.session_value.reset();
    } else {
        secret.session_value = QString();
        log_warning(
            QStringLiteral("Credential store unavailable: the %1 could not be removed from it").arg(secret.label));
    }
    set(secret.legacy_key, QStringLiteral(""));
}

void Config::set_login_key(const QString& key)
{
    write_secret(*login_key_, key.isNull() ? QStringLiteral("") : key);
}

QString Config::get_login_key()
{
    return read_secret(*login_key_);
}

void Config::clear_login_key()
{
    clear_secret(*login_key_);
}

void Config::set_password(const QString& password)
{
    write_secret(*password_, password);
}

QString Config::get_password()
{
    return read_secret(*password_);
}

void Config::clear_password()
{
    clear_secret(*password_);
}

// Allowed domains.

QStringList Config::get_allowed_domains()
{
    // Reading can write: a value that is not a list of text is replaced by an empty list, so the
    // next read finds a valid one and does not warn again.
    std::lock_guard lock(mutex_);
    const auto list = as_string_list(get(kAllowedDomains, QStringList()));
    if (!list) {
        log_warning(QStringLiteral("allowed_domains was not a list, resetting"));
        set(kAllowedDomains, QStringList());
        return {};
    }
    return *list;
}

bool Config::add_allowed_domain(const QString& domain)
{
    const QString name = normalised_domain(domain);
    if (name.isEmpty()) {
        log_warning(QStringLiteral("Attempted to add empty domain to allowed_domains"));
        return false;
    }
    // Held across reading, checking and writing back; otherwise two threads adding at once could
    // each write a list without the other's domain.
    std::lock_guard lock(mutex_);
    QStringList domains = get_allowed_domains();
    if (domains.contains(name)) {
        log_info(QStringLiteral("Domain already exists in allowed_domains: %1").arg(name));
        return false;
    }
    domains.append(name);
    set(kAllowedDomains, domains);
    log_info(QStringLiteral("Added domain to allowed_domains: %1").arg(name));
    return true;
}

bool Config::remove_allowed_domain(const QString& domain)
{
    const QString name = normalised_domain(domain);
    std::lock_guard lock(mutex_);
    QStringList domains = get_allowed_domains();
    if (!domains.contains(name)) {
        log_info(QStringLiteral("Attempted to remove non-existing domain: %1").arg(name));
        return false;
    }
    // Drops repeated entries too. If the list ends up empty, the constructor puts the default
    // domains back at the next start.
    domains.removeAll(name);
    set(kAllowedDomains, domains);
    log_info(QStringLiteral("Removed domain from allowed_domains: %1").arg(name));
    return true;
}

// Returns whether defaults were written. Missing, empty and unreadable lists are treated alike, so
// a damaged value is replaced, while a list with entries is left as it is.
bool Config::ensure_list_locked(const QString& key, const QStringList& defaults)
{
    std::lock_guard lock(mutex_);
    const auto current = as_string_list(get(key));
    if (current && !current->isEmpty()) {
        log_debug(QStringLiteral("%1 already set, no default applied").arg(key));
        return false;
    }
    log_info(QStringLiteral("%1 missing or empty, applying default %2")
                 .arg(key, key == kAllowedDomains ? QStringLiteral("domains") : QStringLiteral("values")));
    set(key, defaults);
    return true;
}

bool Config::ensure_default_domains(const QStringList& defaults)
{
    return ensure_list_locked(kAllowedDomains, defaults);
}

// Media extensions.

bool Config::ensure_valid_image_extensions(const QStringList& defaults)
{
    return ensure_list_locked(kImageExtensions, defaults);
}

bool Config::ensure_valid_video_extensions(const QStringList& defaults)
{
    return ensure_list_locked(kVideoExtensions, defaults);
}

// Repeats the start-up check on each read, so a list emptied or damaged during the run is filled
// again and the caller gets the defaults in its place.
QStringList Config::extensions(const QString& key, const QStringList& defaults)
{
    std::lock_guard lock(mutex_);
    const auto current = as_string_list(get(key));
    if (current && !current->isEmpty())
        return *current;
    log_info(QStringLiteral("%1 missing or empty, applying default values").arg(key));
    set(key, defaults);
    return defaults;
}

QStringList Config::get_valid_image_extensions()
{
    return extensions(kImageExtensions, DEFAULT_IMAGE_EXTENSIONS());
}

QStringList Config::get_valid_video_extensions()
{
    return extensions(kVideoExtensions, DEFAULT_VIDEO_EXTENSIONS());
}

// Image extensions come first, then video; one present in both lists appears twice. Each list is
// read under its own lock, so a change can fall between the two.
QStringList Config::get_all_valid_extensions()
{
    const QStringList all = get_valid_image_extensions() + get_valid_video_extensions();
    log_debug(QStringLiteral("Combined valid extensions: %1").arg(describe(all)));
    return all;
}

// Featured lists.

void Config::set_super_wallpaper_url(const QString& url, RangeTypes range)
{
    const QString key = range_key(range);
    if (key.isEmpty()) {
        log_warning(QStringLiteral("Unknown range type for a featured list address: %1").arg(int(range)));
        return;
    }
    set(key, url);
}

void Config::set_super_wallpaper_url(const QString& url, const QString& range_text)
{
    if (const auto range = range_from_value(range_text))
        set_super_wallpaper_url(url, *range);
    else
        log_warning(QStringLiteral("Unknown range type for a featured list address: %1").arg(range_text));
}

QString Config::get_super_wallpaper_url(RangeTypes range)
{
    const QString key = range_key(range);
    if (key.isEmpty())
        return {};
    // Has to run before the read, or the first read on the GUI thread could return an address
    // built for the fallback size or for an earlier run's screen.
    refresh_screen_urls_if_due();
    return get(key, QString()).toString();
}

QString Config::get_super_wallpaper_url(const QString& range_text)
{
    const auto range = range_from_value(range_text);
    return range ? get_super_wallpaper_url(*range) : QString();
}

void Config::refresh_screen_urls_if_due()
{
    std::lock_guard lock(mutex_);
    if (!screen_urls_pending_ || !gui_screen_ready())
        return;
    screen_urls_pending_ = false;
    // The same screen as last time gives the same addresses (this runs as the window is built,
    // before its first frame).
    WriteBatch batch(*this);
    set_default_super_wallpaper_urls();
}

void Config::set_default_super_wallpaper_urls()
{
    std::lock_guard lock(mutex_);
    // Before the application exists there is no screen to ask; the addresses are rebuilt with
    // the real size on the first read after it exists.
    const auto [x, y] = gui_screen_ready() ? primary_screen_size() : kFallbackScreen;
    QString lang = get_language();
    if (lang.isEmpty())
        lang = system_language_code();
    log_debug(QStringLiteral("Setting default super wallpaper URLs with x=%1, y=%2, lang=%3").arg(x).arg(y).arg(lang));
    const ServiceConfig service = service_config();
    for (const RangeTypes range : {RangeTypes::ANIMATED, RangeTypes::STATIC, RangeTypes::ALL})
        set_super_wallpaper_url(with_screen_and_lang(service.featured_list_template(range), x, y, lang), range);
    log_debug(QStringLiteral("Default super wallpaper URLs set successfully"));
}

// Favourites.

void Config::set_fvrt_wallpaper_url(const QString& user_name)
{
    if (user_name.isEmpty())
        throw std::invalid_argument("User name must be provided to set favorite wallpaper URL.");
    const auto [x, y] = primary_screen_size();
    set(QStringLiteral("fvrt_wallpaper_url"), service_config().favourites_url(user_name, x, y));
}

QString Config::get_frvt_wallpaper_url() const
{
    return get(QStringLiteral("fvrt_wallpaper_url"), QString()).toString();
}

// URI templates.

void Config::set_uri_image_url(const QString& url)
{
    set(QStringLiteral("uri_image_url"), url);
}

QString Config::get_uri_image_url() const
{
    return get(QStringLiteral("uri_image_url"), QString()).toString();
}

void Config::set_uri_video_url(const QString& url)
{
    set(QStringLiteral("uri_video_url"), url);
}

QString Config::get_uri_video_url() const
{
    return get(QStringLiteral("uri_video_url"), QString()).toString();
}

void Config::set_uri_id_url(const QString& url)
{
    set(QStringLiteral("uri_id_image"), url);
}

std::optional<QString> Config::get_uri_id_url() const
{
    return to_optional_text(get(QStringLiteral("uri_id_image")));
}

void Config::set_uri_urls(const QString& id_url, const QString& image_url, const QString& video_url)
{
    std::lock_guard lock(mutex_);
    set_uri_image_url(image_url);
    set_uri_video_url(video_url);
    set_uri_id_url(id_url);
}

QString Config::get_error_reporter_url() const
{
    return get(QStringLiteral("error_reporter_url"), service_config().error_report_url()).toString();
}

void Config::set_error_reporter_url(const QString& url)
{
    set(QStringLiteral("error_reporter_url"), url);
}

void Config::set_version_check_url(const QString& url)
{
    set(QStringLiteral("version_check_url"), url);
}

QString Config::get_version_check_url() const
{
    return get(QStringLiteral("version_check_url"), service_config().update_manifest_url()).toString();
}

QString Config::get_token_validation_url() const
{
    return get(QStringLiteral("token_validation_url"), service_config().token_validation_url()).toString();
}

void Config::set_token_validation_url(const QString& url)
{
    set(QStringLiteral("token_validation_url"), url);
}

std::pair<QString, int> Config::get_connectivity_target() const
{
    std::lock_guard lock(mutex_);
    // Host and port are settled separately: environment first, then settings, then the built-in
    // default. A host counts when it is not blank, a port when it is from 1 to 65535. With
    // VELLORIA_CONNECTIVITY_PORT at 70000 and 8053 stored, the port is 8053, whatever supplied the
    // host.
    QString host = qEnvironmentVariable("VELLORIA_CONNECTIVITY_HOST").trimmed();
    if (host.isEmpty())
        host = get(kConnectivityHost, kDefaultConnectivityHost).toString().trimmed();
    if (host.isEmpty())
        host = kDefaultConnectivityHost;
    std::optional<int> port = to_int(qEnvironmentVariable("VELLORIA_CONNECTIVITY_PORT"));
    if (!port || *port <= 0 || *port > 65535)
        port = to_int(get(kConnectivityPort, kDefaultConnectivityPort));
    // Checked again because the stored port can be just as unusable, for example 0 or text that is
    // not a number. After this step the optional holds a value, which the return relies on.
    if (!port || *port <= 0 || *port > 65535)
        port = kDefaultConnectivityPort;
    return {host, *port};
}

void Config::set_connectivity_target(const QString& host, int port)
{
    std::lock_guard lock(mutex_);
    set(kConnectivityHost, host);
    set(kConnectivityPort, port);
    // Read back instead of passed on, because the environment outranks the stored values. The
    // arguments are stored unchecked: a port of 0 goes into the settings, and the platform gets
    // the environment's port or the default in its place.
    const auto [effective_host, effective_port] = get_connectivity_target();
    velloria::set_connectivity_target(effective_host, effective_port);
}

// When the video wallpaper pauses. Nothing is written until the user changes one: an absent
// key reads as its default.
bool Config::get_pause_when_covered() const
{
    return to_bool(get(QStringLiteral("pause_when_covered"), true));
}

void Config::set_pause_when_covered(bool enabled)
{
    set(QStringLiteral("pause_when_covered"), enabled);
}

bool Config::get_pause_when_locked() const
{
    return to_bool(get(QStringLiteral("pause_when_locked"), true));
}

void Config::set_pause_when_locked(bool enabled)
{
    set(QStringLiteral("pause_when_locked"), enabled);
}

// Unlike the other two pause settings, this one is off until it is turned on.
bool Config::get_pause_on_battery() const
{
    return to_bool(get(QStringLiteral("pause_on_battery"), false));
}

void Config::set_pause_on_battery(bool enabled)
{
    set(QStringLiteral("pause_on_battery"), enabled);
}

// The first call builds the object, and C++ makes concurrent first callers wait for it. If that
// call comes before the application object exists, refresh_screen_urls_if_due rebuilds the
// featured lists later.
Config& get_config()
{
    // Never destroyed: background threads may still read settings while the process exits.
    static Config* const config = new Config();
    return *config;
}

} // namespace velloria
