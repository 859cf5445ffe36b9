// Runs under with_secret_service.sh: a private session bus with an unlocked gnome-keyring.
#include "core/config.h"
#include "platform/credential_store_keychain.h"
#include "support/qt_print.h"

#include <QFile>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <thread>

using namespace velloria;

namespace {

// What the Secret Service holds for an entry of the application, asked with its own client.
QString secret_tool_lookup(const QString& entry)
{
    // Attribute names and the collection name here must match what the store writes, or the lookup
    // finds nothing and the checks below fail.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                               QStringLiteral("Velloria"), QStringLiteral("user"), entry});
    // waitForFinished is also false when the program can't be started. The marker text keeps both
    // cases apart from the empty string, which the tests read as "no such entry".
    if (!tool.waitForFinished(10000))
        return QStringLiteral("<secret-tool hung>");
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// An unreadable file comes back empty, so callers must rule out an empty result before checking
// that some text is absent.
QByteArray settings_file_text(const Config& config)
{
    QFile file(config.file_name());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The keyring and the settings file outlive a single test, so state is wiped before each one
// rather than after.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and skips the test body, so outside the private bus
        // neither the settings nor the keyring entries below are touched.
        if (qEnvironmentVariable("VELLORIA_TEST_KEEP_DBUS") != QLatin1String("1") ||
            qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
            GTEST_SKIP() << "needs a private session bus (run through with_secret_service.sh)";
        // The temporary QSettings is destroyed at the end of the statement, which writes the
        // cleared state out before a test opens its own Config.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velloria"),
                  QStringLiteral("VelloriaApp"))
            .clear();
        KeychainCredentialStore store;
        store.remove(QStringLiteral("password"));
        store.remove(QStringLiteral("login_key"));
    }
};

TEST_F(SecretServiceTest, StoreRoundTrip)
{
    KeychainCredentialStore store;
    EXPECT_EQ(store.read(QStringLiteral("velloria-test-entry")).status, CredentialStore::Status::NotFound);
    ASSERT_EQ(store.write(QStringLiteral("velloria-test-entry"), QStringLiteral("v1 ✓")), CredentialStore::Status::Ok);
    const auto read = store.read(QStringLiteral("velloria-test-entry"));
    EXPECT_EQ(read.status, CredentialStore::Status::Ok);
    EXPECT_EQ(read.value, QStringLiteral("v1 ✓"));
    EXPECT_EQ(store.remove(QStringLiteral("velloria-test-entry")), CredentialStore::Status::Ok);
    // Removing an entry that is already gone must still report Ok; SetUp relies on the same call
    // for entries that may not exist.
    EXPECT_EQ(store.remove(QStringLiteral("velloria-test-entry")), CredentialStore::Status::Ok);
    EXPECT_EQ(store.read(QStringLiteral("velloria-test-entry")).status, CredentialStore::Status::NotFound);
}

TEST_F(SecretServiceTest, PasswordGoesToTheKeyringNotTheSettings)
{
    Config config;
    config.set_password(QStringLiteral("pass wörd&=+"));
    config.set_login_key(QStringLiteral("key-from-login"));
    EXPECT_EQ(secret_tool_lookup(QStringLiteral("password")), QStringLiteral("pass wörd&=+"));
    EXPECT_EQ(secret_tool_lookup(QStringLiteral("login_key")), QStringLiteral("key-from-login"));
    EXPECT_EQ(config.get_password(), QStringLiteral("pass wörd&=+"));

    const QByteArray text = settings_file_text(config);
    // Without this check an unreadable file would satisfy the three absence checks that follow.
    ASSERT_FALSE(text.isEmpty());
    // The prefix stops before the "ö", so a plain-text copy is found however the non-ASCII letter
    // was escaped.
    EXPECT_FALSE(text.contains("pass w"));
    // Base64 is the form the legacy settings entry used, as the migration test below sets up.
    EXPECT_FALSE(text.contains(QStringLiteral("pass wörd&=+").toUtf8().toBase64()));
    EXPECT_FALSE(text.contains("key-from-login"));

    config.clear_password();
    EXPECT_EQ(secret_tool_lookup(QStringLiteral("password")), QString());
    EXPECT_EQ(config.get_password(), QString());
}

TEST_F(SecretServiceTest, LegacyPasswordMovesIntoTheKeyring)
{
    Config config;
    // The legacy layout held the password as Base64 of its UTF-8 bytes, but the login key as plain
    // text.
    config.set(QStringLiteral("password"), QString::fromLatin1(QByteArray("legacy pw ą").toBase64()));
    config.set(QStringLiteral("login_key"), QStringLiteral("legacy-key"));
    EXPECT_EQ(config.get_password(), QStringLiteral("legacy pw ą"));
    EXPECT_EQ(config.get_login_key(), QStringLiteral("legacy-key"));
    EXPECT_EQ(secret_tool_lookup(QStringLiteral("password")), QStringLiteral("legacy pw ą"));
    EXPECT_EQ(secret_tool_lookup(QStringLiteral("login_key")), QStringLiteral("legacy-key"));
    // After the getters have run, the old settings values must be gone, not just copied to the
    // keyring.
    EXPECT_EQ(config.get(QStringLiteral("password")).toString(), QString());
    EXPECT_EQ(config.get(QStringLiteral("login_key")).toString(), QString());
    EXPECT_FALSE(settings_file_text(config).contains(QByteArray("legacy pw ą").toBase64()));

    // Another run reads it from the keyring alone.
    Config next_run;
    EXPECT_EQ(next_run.get_password(), QStringLiteral("legacy pw ą"));
}

TEST_F(SecretServiceTest, WorksFromWorkerThreads)
{
    Config config;
    config.set_password(QStringLiteral("shared"));
    std::vector<std::thread> threads;
    // Four threads with three reads each give 12 when each read returns the full password. The
    // counter is atomic because the threads add to it at the same time.
    std::atomic<int> right{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 3; ++n)
                right += config.get_password() == QLatin1String("shared") ? 1 : 0;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(right.load(), 12);
}

} // namespace
