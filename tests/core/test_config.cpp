/*
 * Checks Config against the real per-user settings file and a credential store, covering defaults,
 * repair, persistence, secrets and failed saves. The fixture empties the settings before each
 * test, and every Config built in a test shares that file and the fixture's store, so building a
 * second one stands for the next start of the program. Ordinary values are checked through the
 * getters and through the raw file text; passwords and login keys must reach the credential store
 * and stay out of the file. Where a value must cross a real restart, a separate probe process
 * writes or reads it and reports back as JSON. Some tests also change process-wide state, namely
 * environment variables, log outputs and the connectivity target.
 */
#include "core/config.h"
#include "core/service_config.h"
#include "log/log_outputs.h"
#include "log/logging.h"
#include "platform/credential_store_keychain.h"
#include "platform/credential_store_memory.h"
#include "platform/system_utils.h"
#include "support/log_capture.h"
#include "support/qt_print.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QScreen>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace velloria;

namespace {

// Empties the same user-scope settings that Config reads. The sync pushes the removal to disk at
// once, so that a Config or child process started next does not see the old values.
void clear_settings()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velloria"),
                       QStringLiteral("VelloriaApp"));
    settings.clear();
    settings.sync();
}

// The settings live on disk and outlast a test, so each test starts by clearing them rather than
// relying on the one before to tidy up. The environment overrides are removed afterwards because
// they belong to the whole process and would move the addresses of the next Config built.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_settings();
        log = std::make_unique<test::LogCapture>();
        store = std::make_shared<MemoryCredentialStore>();
    }
    void TearDown() override
    {
        log.reset();
        for (const char* name : {"VELLORIA_SERVICE_BASE", "VELLORIA_SERVICE_WWW_BASE", "VELLORIA_MAKER_SITE",
                                 "VELLORIA_CONNECTIVITY_HOST", "VELLORIA_CONNECTIVITY_PORT"})
            qunsetenv(name);
    }

    // Passes whatever store the fixture holds at the time of the call. Calling it twice gives two
    // Configs with separate memory but the same file and credentials, as two runs would have. A
    // test that needs fresh credentials must replace the store first.
    std::unique_ptr<Config> make_config() { return std::make_unique<Config>(store); }

    // The raw value in the settings file, as another process would see it.
    QString file_text() const
    {
        // The temporary QSettings serves only to find the path; the content is read straight from
        // disk, past any cached values. A file that cannot be opened gives an empty string.
        QFile file(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velloria"),
                             QStringLiteral("VelloriaApp"))
                       .fileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    std::unique_ptr<test::LogCapture> log;
    std::shared_ptr<MemoryCredentialStore> store;
};

// The text rule is stricter than QVariant::toBool, which takes any text except empty, "0" and
// "false" as true. Here "no", "off" and "maybe" are false, while "true", "yes", "on" and "1" are
// true in any letter case. Numbers are true when not zero, lists when not empty, and an invalid
// value is false.
TEST(ConfigToBool, FollowsTheTextAndValueRules)
{
    struct Case {
        QVariant value;
        bool expected;
    };
    const Case cases[] = {
        {QVariant(true), true},
        {QVariant(false), false},
        {QStringLiteral("true"), true},
        {QStringLiteral("TRUE"), true},
        {QStringLiteral("Yes"), true},
        {QStringLiteral("oN"), true},
        {QStringLiteral("1"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("0"), false},
        {QStringLiteral("no"), false},
        {QStringLiteral(""), false},
        {QStringLiteral("off"), false},
        {QStringLiteral("maybe"), false},
        {QVariant(), false},
        {QVariant(0), false},
        {QVariant(2), true},
        {QVariant(0.0), false},
        {QVariant(QStringList()), false},
        {QVariant(QStringList{QStringLiteral("a")}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Config::to_bool(c.value), c.expected)
            << c.value.toString().toStdString() << " " << c.value.typeName();
}

TEST_F(ConfigTest, ConstructionWritesDefaultsAndAddresses)
{
    auto config = make_config();
    // Expected addresses are built from the service defaults, so the test pins the paths and query
    // strings and follows the hosts wherever the defaults put them.
    const ServiceConfig service = ServiceConfig::defaults();
    EXPECT_EQ(config->get_allowed_domains(), (QStringList{"velloria.invalid", "www.velloria.invalid",
                                                          "velloria-makers.invalid", "www.velloria-makers.invalid"}));
    EXPECT_EQ(config->get_valid_image_extensions(), DEFAULT_IMAGE_EXTENSIONS());
    EXPECT_EQ(config->get_valid_video_extensions(), DEFAULT_VIDEO_EXTENSIONS());
    EXPECT_EQ(config->get_all_valid_extensions(), DEFAULT_IMAGE_EXTENSIONS() + DEFAULT_VIDEO_EXTENSIONS());
    EXPECT_EQ(config->get_app_name(), QStringLiteral("Velloria"));
    EXPECT_FALSE(config->get_app_version().isEmpty());
    EXPECT_EQ(config->get_login_url(), service.base + "/program/login_2025.php");
    // The braces are part of the stored address: they are placeholders that come back unfilled.
    EXPECT_EQ(config->get_uri_id_url(), std::optional<QString>(service.www_base + "/app_uri/{wallpaper_id}"));
    EXPECT_EQ(config->get_uri_image_url(), service.www_base + "/app_uri/{file_type}/{wallpaper_id}");
    EXPECT_EQ(config->get_uri_video_url(), service.www_base + "/app_uri/{file_type}/{wallpaper_id}");
    EXPECT_EQ(config->get_error_reporter_url(), service.www_base + "/program/logi_2025.php");
    EXPECT_EQ(config->get_version_check_url(), service.www_base + "/program/exe/update_2025.json");
    EXPECT_EQ(config->get_token_validation_url(), service.base + "/program/token_2025.php");
    EXPECT_TRUE(config->get_auto_login_enabled());
    EXPECT_EQ(config->get_connectivity_target(), (std::pair<QString, int>{QStringLiteral("8.8.8.8"), 53}));

    const auto [x, y] = get_primary_screen_dimensions();
    const QString lang = config->get_language();
    // The size comes from the same helper for any screen, so the expectation holds on every
    // machine. A featured list address is the base path, then the range word, then this tail:
    // ANIMATED gives "all_mp4&x=…&y=…&lang=…".
    const QString tail = QStringLiteral("&x=%1&y=%2&lang=%3").arg(x).arg(y).arg(lang);
    const QString list = service.base + "/program/wybierz_tapete_2025.php?pokaz=";
    EXPECT_EQ(config->get_super_wallpaper_url(RangeTypes::ANIMATED), list + "all_mp4" + tail);
    EXPECT_EQ(config->get_super_wallpaper_url(RangeTypes::STATIC), list + "all_img" + tail);
    EXPECT_EQ(config->get_super_wallpaper_url(RangeTypes::ALL), list + "all" + tail);
    // A range may also be given as text; "wallpaper" selects the same list as STATIC.
    EXPECT_EQ(config->get_super_wallpaper_url(QStringLiteral("wallpaper")), list + "all_img" + tail);
    EXPECT_TRUE(log->has(LogLevel::Info, QStringLiteral("QSettings backend initialized")));
}

// Stored values fall into two groups. Addresses and the automatic login flag are set again at each
// construction, so changes to them last only for one run. The domain and extension lists belong to
// the user and are kept, unless they are empty.
TEST_F(ConfigTest, ConstructionRewritesAddressesButKeepsUserLists)
{
    {
        auto config = make_config();
        config->set_login_url(QStringLiteral("https://elsewhere.example/login"));
        config->set(QStringLiteral("allowed_domains"), QStringList{QStringLiteral("only.example")});
        config->set(QStringLiteral("valid_video_extensions"), QStringList{QStringLiteral(".mp4")});
        // An empty list counts as missing, so the next construction puts the default image
        // extensions back, while the one-entry video list above survives.
        config->set(QStringLiteral("valid_image_extensions"), QStringList());
        config->set_auto_login_enabled(false);
    }
    auto config = make_config();
    EXPECT_EQ(config->get_login_url(), ServiceConfig::defaults().base + "/program/login_2025.php");
    EXPECT_TRUE(config->get_auto_login_enabled());
    EXPECT_EQ(config->get_allowed_domains(), QStringList{QStringLiteral("only.example")});
    EXPECT_EQ(config->get_valid_video_extensions(), QStringList{QStringLiteral(".mp4")});
    EXPECT_EQ(config->get_valid_image_extensions(), DEFAULT_IMAGE_EXTENSIONS());
    EXPECT_TRUE(log->has(LogLevel::Debug, QStringLiteral("allowed_domains already set, no default applied")));
    EXPECT_TRUE(
        log->has(LogLevel::Info, QStringLiteral("valid_image_extensions missing or empty, applying default values")));
}

TEST_F(ConfigTest, EnvironmentMovesEveryAddressAndDomain)
{
    // The trailing slash must be dropped before paths are appended: the login address below has a
    // single slash between the port and "program".
    qputenv("VELLORIA_SERVICE_BASE", "http://127.0.0.1:8080/");
    qputenv("VELLORIA_SERVICE_WWW_BASE", "http://localhost:8080");
    qputenv("VELLORIA_MAKER_SITE", "http://127.0.0.1:8080/makers");
    qputenv("VELLORIA_CONNECTIVITY_HOST", "127.0.0.1");
    qputenv("VELLORIA_CONNECTIVITY_PORT", "8080");
    // The variables are read during construction, so they have to be set before this line.
    auto config = make_config();
    // The domain checks compare whole authorities, so a service on its own port is allowed on it.
    EXPECT_EQ(config->get_allowed_domains(), (QStringList{"127.0.0.1:8080", "localhost:8080"}));
    EXPECT_EQ(config->get_login_url(), QStringLiteral("http://127.0.0.1:8080/program/login_2025.php"));
    EXPECT_EQ(config->get_error_reporter_url(), QStringLiteral("http://localhost:8080/program/logi_2025.php"));
    EXPECT_TRUE(config->get_super_wallpaper_url(RangeTypes::ALL).startsWith("http://127.0.0.1:8080/program/"));
    EXPECT_EQ(connectivity_target(), (std::pair<QString, int>{QStringLiteral("127.0.0.1"), 8080}));
    // With the overrides gone, a target set through Config both reaches the process-wide target
    // and is saved, which is why a newly built Config below agrees with it.
    qunsetenv("VELLORIA_CONNECTIVITY_HOST");
    qunsetenv("VELLORIA_CONNECTIVITY_PORT");
    config->set_connectivity_target(QStringLiteral("127.0.0.2"), 5353);
    EXPECT_EQ(connectivity_target(), (std::pair<QString, int>{QStringLiteral("127.0.0.2"), 5353}));
    EXPECT_EQ(make_config()->get_connectivity_target(), connectivity_target());

    // Default settings leave a target chosen earlier in the process alone.
    clear_settings();
    velloria::set_connectivity_target(QStringLiteral("127.0.0.3"), 9);
    EXPECT_EQ(make_config()->get_connectivity_target(), (std::pair<QString, int>{QStringLiteral("8.8.8.8"), 53}));
    EXPECT_EQ(connectivity_target(), (std::pair<QString, int>{QStringLiteral("127.0.0.3"), 9}));
}

// Adding and removing both trim the name and lower its case before comparing, so one host cannot
// appear twice under different spellings. The returned flag tells whether the list changed.
TEST_F(ConfigTest, DomainListEditsNormaliseAndReportChanges)
{
    auto config = make_config();
    config->set(QStringLiteral("allowed_domains"), QStringList{QStringLiteral("a.example")});
    EXPECT_TRUE(config->add_allowed_domain(QStringLiteral("  Mixed.Example.COM \t")));
    EXPECT_EQ(config->get_allowed_domains(), (QStringList{"a.example", "mixed.example.com"}));
    // Differs from the stored entry only in case, so it is a duplicate and the list stays at two
    // entries.
    EXPECT_FALSE(config->add_allowed_domain(QStringLiteral("MIXED.example.com")));
    // Blank text is empty after trimming and is refused with a warning, the same as a null string.
    EXPECT_FALSE(config->add_allowed_domain(QStringLiteral("   ")));
    EXPECT_FALSE(config->add_allowed_domain(QString()));
    EXPECT_TRUE(log->has(LogLevel::Warning, QStringLiteral("Attempted to add empty domain to allowed_domains")));
    EXPECT_EQ(config->get_allowed_domains(), (QStringList{"a.example", "mixed.example.com"}));
    EXPECT_FALSE(config->remove_allowed_domain(QStringLiteral("absent.example")));
    EXPECT_TRUE(log->has(LogLevel::Info, QStringLiteral("Attempted to remove non-existing domain: absent.example")));
    EXPECT_TRUE(config->remove_allowed_domain(QStringLiteral(" A.EXAMPLE")));
    EXPECT_EQ(config->get_allowed_domains(), QStringList{QStringLiteral("mixed.example.com")});
}

// The getters repair as they read, but not alike. A domain list of the wrong type becomes an empty
// list and stays so until ensure_default_domains fills it; an empty or null extension list is
// replaced by its defaults right in the getter.
TEST_F(ConfigTest, RepairsListsOfTheWrongTypeOrEmpty)
{
    auto config = make_config();
    config->set(QStringLiteral("allowed_domains"), 42);
    EXPECT_EQ(config->get_allowed_domains(), QStringList());
    EXPECT_TRUE(log->has(LogLevel::Warning, QStringLiteral("allowed_domains was not a list, resetting")));
    EXPECT_EQ(config->get(QStringLiteral("allowed_domains")).toStringList(), QStringList());
    EXPECT_TRUE(config->ensure_default_domains());
    EXPECT_EQ(config->get_allowed_domains(), DEFAULT_ALLOWED_DOMAINS());
    // The second call finds a filled list and reports that it changed nothing.
    EXPECT_FALSE(config->ensure_default_domains());

    config->set(QStringLiteral("valid_video_extensions"), QStringList());
    EXPECT_EQ(config->get_valid_video_extensions(), DEFAULT_VIDEO_EXTENSIONS());
    // Read through the plain getter to show that the defaults were stored and not merely returned.
    EXPECT_EQ(config->get(QStringLiteral("valid_video_extensions")).toStringList(), DEFAULT_VIDEO_EXTENSIONS());
    config->set(QStringLiteral("valid_image_extensions"), QVariant());
    EXPECT_EQ(config->get_valid_image_extensions(), DEFAULT_IMAGE_EXTENSIONS());
}

// A key that was never set and a key set to null mean different things. An unset range type reads
// as ALL, whereas one stored as null reads as no range; the source and last video read as null in
// both cases.
TEST_F(ConfigTest, NullsAndRangesReadBackAsWritten)
{
    auto config = make_config();
    EXPECT_EQ(config->get_scheduler_settings().range_type, std::optional(RangeTypes::ALL));
    EXPECT_EQ(config->get_scheduler_settings().source, std::nullopt);
    EXPECT_EQ(config->get_last_video(), std::nullopt);

    for (const RangeTypes range : {RangeTypes::ANIMATED, RangeTypes::STATIC, RangeTypes::ALL}) {
        config->set_scheduler_settings(true, QStringLiteral("/saves"), 5, range);
        config->set_range_preference(range);
        EXPECT_EQ(config->get_scheduler_settings().range_type, std::optional(range));
        EXPECT_EQ(config->get_range_preference(), range);
    }
    config->set_scheduler_settings(false, std::nullopt, 30, std::nullopt);
    const SchedulerSettings reset = config->get_scheduler_settings();
    // Setting null keeps the key. Removing it instead would turn a deliberately empty range type
    // back into ALL on the next read.
    EXPECT_TRUE(config->contains(QStringLiteral("scheduler_source")));
    EXPECT_EQ(reset.source, std::nullopt);
    EXPECT_EQ(reset.range_type, std::nullopt);
    EXPECT_FALSE(Config::to_bool(reset.enabled));

    config->set_last_video(QStringLiteral("/v.mp4"));
    config->set_last_video(std::nullopt);
    EXPECT_EQ(config->get_last_video(), std::nullopt);
    EXPECT_TRUE(config->contains(QStringLiteral("last_video")));

    // Values come back from the settings file as text, so the typed getters must convert: "45"
    // becomes 45 and "On" becomes true.
    config->set(QStringLiteral("scheduler_interval"), QStringLiteral("45"));
    config->set(QStringLiteral("log_tail_lines"), QStringLiteral("120"));
    config->set(QStringLiteral("scheduler_enabled"), QStringLiteral("On"));
    EXPECT_EQ(config->get_scheduler_settings().interval, 45);
    EXPECT_EQ(config->get_log_tail_lines(), 120);
    EXPECT_TRUE(config->get_scheduler_enabled());
    // Text that is not a number falls back to the default of 50 lines rather than to 0.
    config->set(QStringLiteral("log_tail_lines"), QStringLiteral("lots"));
    EXPECT_EQ(config->get_log_tail_lines(), 50);
}

// A range that is neither a known word nor a known enum value is ignored on writing and gives an
// empty address on reading. The call throws nothing, so a caller sees the rejection only by
// reading back.
TEST_F(ConfigTest, FeaturedListAddressesOnlyForKnownRanges)
{
    auto config = make_config();
    const QString before = config->get_super_wallpaper_url(RangeTypes::ALL);
    config->set_super_wallpaper_url(QStringLiteral("http://x.example/list"), QStringLiteral("bogus"));
    config->set_super_wallpaper_url(QStringLiteral("http://x.example/list"), static_cast<RangeTypes>(7));
    EXPECT_EQ(config->get_super_wallpaper_url(QStringLiteral("bogus")), QString());
    EXPECT_EQ(config->get_super_wallpaper_url(static_cast<RangeTypes>(7)), QString());
    EXPECT_EQ(config->get_super_wallpaper_url(RangeTypes::ALL), before);
    // Searching the raw text also catches an address saved under some unexpected key, which the
    // getters would not reveal.
    EXPECT_FALSE(file_text().contains(QStringLiteral("x.example")));
    // "mp4" is the text form of ANIMATED, so the value set by word is read back by enum.
    config->set_super_wallpaper_url(QStringLiteral("http://x.example/list"), QStringLiteral("mp4"));
    EXPECT_EQ(config->get_super_wallpaper_url(RangeTypes::ANIMATED), QStringLiteral("http://x.example/list"));
}

TEST_F(ConfigTest, FavouritesAddressNeedsAUserAndEncodesIt)
{
    auto config = make_config();
    // The address is useless without a user, so a null name throws. The two checks after the
    // handler show that the exception leaves no key behind.
    try {
        config->set_fvrt_wallpaper_url(QString());
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "User name must be provided to set favorite wallpaper URL.");
    }
    EXPECT_EQ(config->get_frvt_wallpaper_url(), QString());
    EXPECT_FALSE(config->contains(QStringLiteral("fvrt_wallpaper_url")));

    // The name contains characters that have a meaning in a query. Unencoded, its "&pokaz=all"
    // would be read as a parameter of its own and compete with the real one; encoded, it stays
    // inside the user value as "%26pokaz%3Dall".
    config->set_fvrt_wallpaper_url(QStringLiteral("anna&pokaz=all x"));
    const auto [x, y] = get_primary_screen_dimensions();
    // QString::arg replaces the lowest-numbered marker first. The encoded name holds "%26", "%3"
    // and "%20", which look like markers too, but %1 and %2 are lower, so the two calls fill x and
    // y and leave the name intact. A third arg call would damage it.
    EXPECT_EQ(config->get_frvt_wallpaper_url(),
              ServiceConfig::defaults().www_base +
                  QStringLiteral("/program/wybierz_tapete_2025.php?user=anna%26pokaz%3Dall%20x&pokaz=ulubione_tap"
                                 "&x=%1&y=%2&hd=1")
                      .arg(x)
                      .arg(y));
}

TEST_F(ConfigTest, LoginStateAndSession)
{
    auto config = make_config();
    // A null name is stored as empty text; the key exists afterwards.
    config->set_username(QString());
    EXPECT_EQ(config->get_username(), QString(""));
    EXPECT_TRUE(config->contains(QStringLiteral("username")));
    config->set_username(QStringLiteral("anna"));
    EXPECT_EQ(config->get_username(), QStringLiteral("anna"));
    EXPECT_FALSE(config->get_login_status());
    config->set_login_status(true);
    EXPECT_TRUE(config->get_login_status());

    // Clearing the session removes the keys under "session/" and must leave a key outside that
    // group alone.
    config->set(QStringLiteral("session/token"), QStringLiteral("t"));
    config->set(QStringLiteral("session/user_id"), 7);
    config->set(QStringLiteral("other"), 1);
    config->clear_session();
    EXPECT_FALSE(config->contains(QStringLiteral("session/token")));
    EXPECT_FALSE(config->contains(QStringLiteral("session/user_id")));
    EXPECT_TRUE(config->contains(QStringLiteral("other")));
}

// Secrets are checked from both sides: present in the store under their plain names, and absent
// from the settings file.
TEST_F(ConfigTest, CredentialsLiveInTheCredentialStore)
{
    auto config = make_config();
    config->set_password(QStringLiteral("pässwörd 1"));
    config->set_login_key(QStringLiteral("key-abc"));
    EXPECT_EQ(config->get_password(), QStringLiteral("pässwörd 1"));
    EXPECT_EQ(config->get_login_key(), QStringLiteral("key-abc"));
    EXPECT_EQ(store->entries().value(QStringLiteral("password")), QStringLiteral("pässwörd 1"));
    EXPECT_EQ(store->entries().value(QStringLiteral("login_key")), QStringLiteral("key-abc"));
    EXPECT_FALSE(file_text().contains(QStringLiteral("key-abc")));
    // QSettings writes non-ASCII letters as hex escapes, so the "ä" of this password would appear
    // in the file as a backslash followed by "xe4". Searching for the password as typed would find
    // nothing even if it had been written.
    EXPECT_FALSE(file_text().contains(QStringLiteral("p\\xe4")));

    config->clear_password();
    // Setting a null login key acts as clearing it: the next read gives an empty string.
    config->set_login_key(QString());
    EXPECT_EQ(config->get_password(), QString());
    EXPECT_EQ(config->get_login_key(), QString());
    EXPECT_FALSE(store->entries().contains(QStringLiteral("password")));
}

// Credentials found in the settings file are moved to the credential store by the first read. The
// password is expected there as base64 of UTF-8 text, the login key as plain text. A password that
// fails either decoding step reads as empty and never enters the store.
TEST_F(ConfigTest, LegacyCredentialsMoveOnce)
{
    struct Case {
        const char* name;
        QString key;
        QString stored;
        QString expected;
    };
    const Case cases[] = {
        {"base64 utf-8", QStringLiteral("password"), QString::fromLatin1(QStringLiteral("zażółć").toUtf8().toBase64()),
         QStringLiteral("zażółć")},
        {"not base64", QStringLiteral("password"), QStringLiteral("!!not*base64!!"), QString()},
        {"not utf-8", QStringLiteral("password"), QString::fromLatin1(QByteArray("\xff\xfe\x80").toBase64()),
         QString()},
        {"plain login key", QStringLiteral("login_key"), QStringLiteral("legacy-key"), QStringLiteral("legacy-key")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_settings();
        // A new store for each case, since a secret moved by the case before would be found first
        // and hide the result of this one.
        store = std::make_shared<MemoryCredentialStore>();
        auto config = make_config();
        // Planted after construction, so it is the getter below that does the moving.
        config->set(c.key, c.stored);
        const QString value = c.key == QLatin1String("password") ? config->get_password() : config->get_login_key();
        EXPECT_EQ(value, c.expected);
        // Nothing could be decoded, so nothing may be moved, and the checks on a completed move do
        // not apply.
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(store->entries().isEmpty());
            continue;
        }
        EXPECT_EQ(store->entries().value(c.key), c.expected);
        // The old value is blanked once the store has it, but the key itself remains.
        EXPECT_EQ(config->get(c.key).toString(), QString());
        EXPECT_TRUE(config->contains(c.key));
        // A second read comes from the credential store alone.
        EXPECT_EQ(c.key == QLatin1String("password") ? config->get_password() : config->get_login_key(), c.expected);
    }
}

// Without a reachable store, a new secret is held by the Config object alone and is lost with it.
// An old secret already in the file is treated differently: it is the sole copy, so reading it
// must not erase it.
TEST_F(ConfigTest, UnreachableCredentialStoreKeepsSecretsInMemoryOnly)
{
    store->set_available(false);
    auto config = make_config();
    config->set(QStringLiteral("password"), QString::fromLatin1(QByteArray("old-secret").toBase64()));
    config->set_password(QStringLiteral("session-secret"));
    EXPECT_EQ(config->get_password(), QStringLiteral("session-secret"));
    // Setting a new password also blanks the outdated one in the file; otherwise the next run
    // would read "old-secret" again and take it for current.
    EXPECT_EQ(config->get(QStringLiteral("password")).toString(), QString());
    EXPECT_TRUE(log->count_starting(LogLevel::Warning, QStringLiteral("Credential store unavailable")) > 0);
    EXPECT_FALSE(file_text().contains(QStringLiteral("session-secret")));

    // Another run with the store still unreachable has nothing.
    auto next_run = make_config();
    // The first Config still exists here and still holds its password, so the empty answer shows
    // that the two share no memory.
    EXPECT_EQ(next_run->get_password(), QString());

    // A legacy value stays where it was until the store can take it.
    next_run->set(QStringLiteral("login_key"), QStringLiteral("legacy-key"));
    EXPECT_EQ(next_run->get_login_key(), QStringLiteral("legacy-key"));
    EXPECT_EQ(next_run->get(QStringLiteral("login_key")).toString(), QStringLiteral("legacy-key"));
    // Once the store can be reached, the same read both returns the legacy key and completes the
    // move, which leaves the settings value blank.
    store->set_available(true);
    auto third_run = make_config();
    EXPECT_EQ(third_run->get_login_key(), QStringLiteral("legacy-key"));
    EXPECT_EQ(third_run->get(QStringLiteral("login_key")).toString(), QString());
}

// Runs secrets through the setters, the getters, the legacy move and the raw set and get, then
// searches the log file for each of them.
TEST_F(ConfigTest, LogFileNeverShowsSecrets)
{
    const QString path = test::make_temp_dir(QStringLiteral("cfg-log")) + QStringLiteral("/app.log");
    auto file = std::make_shared<RotatingFileOutput>(path, 5 * 1024 * 1024, 2);
    ASSERT_TRUE(file->is_open());
    // Sends the log lines to a file whose bytes can be searched; 5 MiB is far more than these few
    // calls produce, so no rotation takes lines away.
    logging::set_outputs({file});
    {
        auto config = make_config();
        config->set(QStringLiteral("password"), QString::fromLatin1(QByteArray("legacy-pw-123").toBase64()));
        EXPECT_EQ(config->get_password(), QStringLiteral("legacy-pw-123"));
        config->set_password(QStringLiteral("top-secret-pw"));
        config->get_password();
        config->set_login_key(QStringLiteral("login-key-xyz"));
        config->set(QStringLiteral("login_key"), QStringLiteral("legacy-key-456"));
        config->get(QStringLiteral("login_key"));
        config->set_error_reporting_api_key(QStringLiteral("api-key-789"));
        EXPECT_EQ(config->get_error_reporting_api_key(), QStringLiteral("api-key-789"));
    }
    logging::clear_outputs();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Confirms that Config's messages did reach the file, naming the key without its value.
    // Without this, an empty log would pass the searches below.
    EXPECT_TRUE(text.contains("Config set → error_reporting_api_key")) << text.toStdString();
    for (const char* secret : {"legacy-pw-123", "top-secret-pw", "login-key-xyz", "legacy-key-456", "api-key-789"}) {
        EXPECT_FALSE(text.contains(secret)) << secret;
        // The legacy password is stored as base64, so a log line that quoted the stored value
        // would expose it in that form.
        EXPECT_FALSE(text.contains(QByteArray(secret).toBase64())) << secret;
    }
}

// Adding a domain reads the list, extends it and writes it back. If two threads did this at once
// without a lock, the later write would drop the other's entry.
TEST_F(ConfigTest, ConcurrentListEditsLoseNothing)
{
    auto config = make_config();
    config->set(QStringLiteral("allowed_domains"), QStringList{QStringLiteral("seed.example")});
    logging::set_threshold(LogLevel::Warning);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it. Config is
        // captured by reference, which is valid because the threads are joined before it goes
        // away.
        threads.emplace_back([&config, t] {
            for (int i = 0; i < 25; ++i)
                config->add_allowed_domain(QStringLiteral("d%1-%2.example").arg(t).arg(i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Four threads add 25 different names each, which with the seed makes 101; a smaller count
    // means an edit was lost.
    EXPECT_EQ(config->get_allowed_domains().size(), 101);
}

// The test main points the session bus at nothing, as on a desktop without a Secret Service.
TEST_F(ConfigTest, NoSecretServiceMeansSessionOnlyAndNoHang)
{
    // The limit bounds how long a call to the key store may take, so a missing service ends as an
    // error and not as a test that hangs.
    auto keychain = std::make_shared<KeychainCredentialStore>(QStringLiteral("Velloria"), std::chrono::seconds(10));
    // The failure has to be reported as Unavailable, since that status is what makes Config keep
    // the password for the session.
    EXPECT_EQ(keychain->read(QStringLiteral("password")).status, CredentialStore::Status::Unavailable);
    Config config(keychain);
    config.set_password(QStringLiteral("only-this-run"));
    EXPECT_EQ(config.get_password(), QStringLiteral("only-this-run"));
    EXPECT_FALSE(file_text().contains(QStringLiteral("only-this-run")));
    EXPECT_FALSE(file_text().contains(QStringLiteral("b25seS10aGlzLXJ1bg")));
    EXPECT_TRUE(log->has(LogLevel::Warning,
                         QStringLiteral("Credential store unavailable: the password is kept for this session only")));
}

// Each phase runs in a fresh process of the probe, so the values are read back from the file.
QJsonObject run_probe(const QString& phase, int timeout_ms = 60000)
{
    QProcess probe;
    QProcessEnvironment env = test::child_environment();
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(VELLORIA_CONFIG_PROBE), {phase});
    // On a timeout the process is killed and then waited for, because a QProcess should not be
    // destroyed while its child is running. The empty object returned is what the callers test
    // for.
    if (!probe.waitForFinished(timeout_ms)) {
        probe.kill();
        probe.waitForFinished(5000);
        return {};
    }
    const QByteArray out = probe.readAllStandardOutput();
    // Skips any output printed before the JSON. With no brace at all the parse fails, and the
    // result is an empty object again.
    const QJsonDocument doc = QJsonDocument::fromJson(out.mid(out.indexOf('{')));
    // An EXPECT is needed here: the ASSERT forms return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    return doc.object();
}

TEST_F(ConfigTest, ValuesSurviveARestartWithTheirTypes)
{
    // Both phases must produce output before the values are compared, or missing fields would read
    // as null and satisfy the null checks.
    const QJsonObject written = run_probe(QStringLiteral("write"));
    ASSERT_FALSE(written.isEmpty());
    const QJsonObject read = run_probe(QStringLiteral("read"));
    ASSERT_FALSE(read.isEmpty());
    // The file keeps no types: the flag comes back as the text "true", and the typed getter turns
    // it into a bool again.
    EXPECT_EQ(read.value("scheduler_enabled_raw").toString(), QStringLiteral("true"));
    EXPECT_EQ(read.value("scheduler_enabled").toBool(), true);
    EXPECT_TRUE(read.value("scheduler_source").isNull());
    EXPECT_EQ(read.value("scheduler_interval").toInt(), 17);
    EXPECT_TRUE(read.value("scheduler_range_type").isNull());
    EXPECT_EQ(read.value("range_preference").toString(), QStringLiteral("mp4"));
    EXPECT_TRUE(read.value("last_video").isNull());
    EXPECT_EQ(read.value("log_tail_lines").toInt(), 75);
    EXPECT_EQ(read.value("login_status").toBool(), true);
    EXPECT_EQ(read.value("auto_login").toBool(), true);
    EXPECT_EQ(read.value("username").toString(), QStringLiteral("anna"));
    EXPECT_EQ(read.value("language").toString(), QStringLiteral("pl"));
    EXPECT_EQ(read.value("allowed_domains").toVariant().toStringList(), QStringList{QStringLiteral("one.example")});
    EXPECT_EQ(read.value("video_extensions").toVariant().toStringList(), QStringList{QStringLiteral(".webm")});
    EXPECT_EQ(read.value("image_extensions").toVariant().toStringList(), DEFAULT_IMAGE_EXTENSIONS());
    EXPECT_TRUE(read.value("uri_id_url").toString().endsWith(QStringLiteral("/app_uri/{wallpaper_id}")));
    // Written before the application object existed; rebuilt with the real screen once it does.
    EXPECT_TRUE(read.value("featured_before_app").toString().contains(QStringLiteral("&x=1920&y=1080&")));
    EXPECT_TRUE(read.value("featured_with_app").toString().contains(read.value("screen").toString()))
        << read.value("featured_with_app").toString().toStdString();
}

// A start whose values are all in place already writes nothing and so never waits for the
// settings lock; one that finds values changed or missing writes them.
TEST_F(ConfigTest, AStartWritesOnlyWhatChanged)
{
    // This start fills the empty settings, so the next one should find everything in place.
    ASSERT_FALSE(run_probe(QStringLiteral("start")).isEmpty());
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velloria"),
                       QStringLiteral("VelloriaApp"));
    const QString path = settings.fileName();
    // Inode and modification time are compared together: QSettings replaces its file when it
    // writes, so even a rewrite with identical text would show.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    const QString text = file_text();
    const QString login_url = settings.value(QStringLiteral("login_url")).toString();
    ASSERT_TRUE(login_url.endsWith(QStringLiteral("/program/login_2025.php")));

    {
        // Another process holds the settings lock (as one writing a batch would) all along.
        QLockFile held(path + QStringLiteral(".lock"));
        // QSettings takes this lock file when it writes. A start with something to save would
        // block here, run past the 20 seconds and come back as an empty object.
        ASSERT_TRUE(held.tryLock(1000));
        EXPECT_FALSE(run_probe(QStringLiteral("start"), 20000).isEmpty()) << "the start waited for the lock";
    }
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the settings file was written again";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(file_text(), text);

    // Prepares one value of each kind: a changed address and application name, which must be
    // restored, a missing list, which must be filled, and a user name, which must be left alone.
    settings.setValue(QStringLiteral("login_url"), QStringLiteral("https://stale.example/login"));
    settings.setValue(QStringLiteral("app_name"), QStringLiteral("Other"));
    settings.remove(QStringLiteral("valid_image_extensions"));
    settings.setValue(QStringLiteral("username"), QStringLiteral("kept"));
    // The probe is another process and sees only what is on disk.
    settings.sync();
    ASSERT_FALSE(run_probe(QStringLiteral("start")).isEmpty());
    QSettings reread(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velloria"),
                     QStringLiteral("VelloriaApp"));
    EXPECT_EQ(reread.value(QStringLiteral("login_url")).toString(), login_url);
    EXPECT_EQ(reread.value(QStringLiteral("app_name")).toString(), QStringLiteral("Velloria"));
    EXPECT_EQ(reread.value(QStringLiteral("valid_image_extensions")).toStringList(), DEFAULT_IMAGE_EXTENSIONS());
    EXPECT_EQ(reread.value(QStringLiteral("username")).toString(), QStringLiteral("kept"));
}

// The window sets its controls from the settings at every start, and each control writes its value
// back: a value set to what is stored is not written again, also when the file hands it back as
// text (as after a restart) rather than the type it was set with; any other value still is.
TEST_F(ConfigTest, SettingTheStoredValueWritesNothing)
{
    // The first setter of each case runs three times: to establish the value, to repeat it, and to
    // restore it after the other setter has changed it. Both setters therefore have to touch the
    // same keys.
    struct Case {
        const char* what;
        std::function<void(Config&)> set_same;
        std::function<void(Config&)> set_other;
    };
    const std::vector<Case> cases = {
        {"flag", [](Config& c) { c.set_scheduler_enabled(true); }, [](Config& c) { c.set_scheduler_enabled(false); }},
        {"range", [](Config& c) { c.set_range_preference(RangeTypes::STATIC); },
         [](Config& c) { c.set_range_preference(RangeTypes::ANIMATED); }},
        {"scheduler",
         [](Config& c) { c.set_scheduler_settings(true, QStringLiteral("/pictures"), 5, RangeTypes::ALL); },
         [](Config& c) { c.set_scheduler_settings(true, QStringLiteral("/pictures"), 6, RangeTypes::ALL); }},
        {"language", [](Config& c) { c.set_language(QStringLiteral("pl")); },
         [](Config& c) { c.set_language(QStringLiteral("en")); }},
    };
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velloria"),
                  QStringLiteral("VelloriaApp"));
    // Every write replaces the file: while the file seen before is held open its inode cannot be
    // reused, so another inode under the name means it was written.
    const QString path = raw.fileName();
    // Gives 0 when the file does not exist.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const auto hold = [&] {
        auto file = std::make_unique<QFile>(path);
        EXPECT_TRUE(file->open(QIODevice::ReadOnly));
        return file;
    };
    auto config = make_config();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set_same(*config);
        const QString text = file_text();
        // The file must be held before its inode is noted, and until the end of the case, or a
        // later file could receive the same number and a write would go unnoticed.
        auto held = hold();
        const ino_t written = inode();
        c.set_same(*config);
        EXPECT_EQ(inode(), written) << "the same value was written again";
        c.set_other(*config);
        EXPECT_NE(inode(), written) << "a changed value was not written";
        c.set_same(*config);
        // The whole text is compared, so the round trip must restore the value and leave every
        // other key as it was.
        EXPECT_EQ(file_text(), text) << "the value set back was not written";
    }

    // Replaces the typed values with their text forms behind Config's back. The setters below pass
    // a bool and a number, so they must compare by meaning: 5 equals "5".
    raw.setValue(QStringLiteral("scheduler_enabled"), QStringLiteral("true"));
    raw.setValue(QStringLiteral("scheduler_interval"), QStringLiteral("5"));
    raw.sync();
    // Taken after the sync, which itself replaced the file.
    auto held = hold();
    const ino_t as_text = inode();
    config->set_scheduler_enabled(true);
    // Repeats the four values that the scheduler case left stored; a difference in a single one
    // would cause a rightful write and spoil the check.
    config->set_scheduler_settings(true, QStringLiteral("/pictures"), 5, RangeTypes::ALL);
    EXPECT_EQ(inode(), as_text) << "a value stored as text was written again";
}

// A settings file that cannot be written (a folder in its place): the failure is logged once, and
// the user is told once, also of a failure that came before anyone was there to tell.
TEST_F(ConfigTest, AnUnsavableFileIsToldOnceAlsoWhenTheFailureCameFirst)
{
    // Built while the file is still writable, so the failures counted below come from the three
    // set calls alone.
    auto config = make_config();
    const QString file = config->file_name();
    const QString aside = file + QStringLiteral(".aside");
    // QFile::rename does not overwrite, so a leftover from an interrupted run would make the next
    // step fail.
    QFile::remove(aside);
    ASSERT_TRUE(QFile::rename(file, aside));
    ASSERT_TRUE(QDir().mkdir(file)) << "a folder in the settings file's place";

    // Fails with no notice installed: it is logged, and there is nobody to tell yet.
    config->set(QStringLiteral("probe"), 1);
    QStringList told;
    config->set_save_failure_notice([&told](const QString& name) { told << name; });
    config->set(QStringLiteral("probe"), 2);
    // Installing a notice again must not repeat a failure that has already been told.
    config->set_save_failure_notice([&told](const QString& name) { told << name; });
    config->set(QStringLiteral("probe"), 3);
    // The notice holds a reference to the local list, so it is taken out before that list goes
    // away.
    config->set_save_failure_notice({});
    // The folder has to go first, because the rename back needs its name to be free.
    QDir().rmdir(file);
    QFile::rename(aside, file);

    // Three failed writes and two installed notices lead to a single message, which carries the
    // path of the settings file.
    EXPECT_EQ(told, QStringList{file});
    EXPECT_EQ(log->count_starting(LogLevel::Error, QStringLiteral("Settings cannot be saved to ")), 1);
}

} // namespace
