#include "core/config.h"
#include "core/path_utils.h"
#include "core/service_config.h"
#include "log/error_hook.h"
#include "platform/credential_store.h"
#include "sources/scheduler.h"
#include "support/event_wait.h"
#include "support/log_capture.h"
#include "support/message_box_answerer.h"
#include "support/qt_print.h"
#include "support/stand_in_suite.h"
#include "support/test_env.h"
#include "ui/velloria_app_test_seam.h"

#include <QDesktopServices>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace velloria;

namespace {

// Records the addresses the window hands to the desktop's browser.
class BrowserSpy : public QObject {
    Q_OBJECT
public:
    // The handler is looked up by scheme, so http and https are registered separately. The slot is
    // found by its name at run time, so the string "open" must stay in step with the slot below.
    BrowserSpy()
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    // The handlers are global to the process and point at this object, so they must be gone before
    // it is.
    ~BrowserSpy() override
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // Kept in the order of the clicks; the test compares the whole list.
    QStringList opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url.toString(); }
};

QString closed_port_url()
{
    QTcpServer probe;
    // No port is named, so the system picks a free one.
    probe.listen(QHostAddress::LocalHost);
    // Read before close(): a server that no longer listens reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/program/login_2025.php").arg(port);
}

class LoginPanel : public test::StandInSuite<> {
protected:
    // This static function hides the one in the base class, so the base has to be called by hand
    // or the service would not be set up.
    static void SetUpTestSuite()
    {
        test::StandInSuite<>::SetUpTestSuite();
        // The window runs inside the test process, so the service's settings must be in this
        // process's own environment.
        service->export_to_process_environment();
        path_testing::set_roots(test::dev_root(), test::dev_root(), false);
    }

    void SetUp() override
    {
        Config& config = get_config();
        // Two tests point the address at a closed port; this undoes it for the next one.
        config.set_login_url(service_config().login_url());
        config.set_login_status(false);
        config.set_username(QString());
        config.clear_password();
        config.clear_login_key();
        // Lets a test count login attempts from zero.
        service->reset_records();
        // A report is kept as one string that starts with the context and a bar, so a test can
        // match it by a prefix such as "silent login|".
        set_error_reporter([this](const std::optional<ErrorInfo>& e, const QString& context, const QVariantMap& extra) {
            reports << context + QLatin1Char('|') + (e ? e->message : QString()) + QLatin1Char('|') +
                           QVariant(extra).toString();
            return true;
        });
    }

    // Wherever a secret could end up: no log line (debug included), the settings file, any report.
    void TearDown() override
    {
        // The window goes before the search, so that what it logs, reports or stores while being
        // destroyed is searched as well.
        window.reset();
        // The reporter holds a pointer to this fixture and must not outlive it.
        set_error_reporter({});
        QFile settings(get_config().file_name());
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        const QByteArray stored = settings.readAll();
        for (const QString& secret : secrets) {
            EXPECT_FALSE(stored.contains(secret.toUtf8())) << "in the settings file";
            for (const test::CapturedLine& line : log.lines())
                EXPECT_FALSE(line.message.contains(secret) || line.details.contains(secret))
                    << line.message.toStdString();
            for (const QString& report : reports)
                EXPECT_FALSE(report.contains(secret)) << report.toStdString();
            for (const MessageBoxRecord& box : answerer.boxes())
                EXPECT_FALSE(box.text.contains(secret)) << box.text.toStdString();
        }
    }

    // Building the window already acts on the stored login, so a test prepares the configuration
    // before calling this. The fixture owns the window and the reference ends with it. The
    // assignment builds a new window before the old one is destroyed, so a test that needs them
    // one after the other resets the first itself.
    VelloriaApp& make_window()
    {
        window = std::make_unique<VelloriaApp>();
        return *window;
    }

    // Gives null when no child has both this type and this exact object name. Callers use the
    // result unchecked, so a renamed widget crashes the test.
    template <typename T> T* child(const char* name) { return window->findChild<T*>(QLatin1String(name)); }

    // Goes through the widgets as a user would. The click returns before the service has answered,
    // and on a disabled button it does nothing.
    void log_in(const QString& login, const QString& password)
    {
        child<QLineEdit>("emailInput")->setText(login);
        child<QLineEdit>("passwordInput")->setText(password);
        child<QPushButton>("logInBnt")->click();
    }

    // Both success and failure end in a message box, so one box more than before means the request
    // is over. The caller passes the number seen so far: 1 after the blank-field box, 2 after the
    // refusal. False after 20 seconds without one.
    bool wait_for_result(int boxes_before)
    {
        return test::wait_until([&] { return int(answerer.count()) > boxes_before; }, 20000);
    }

    const test::StandIn::Options& account() const { return service->options(); }

    test::MessageBoxAnswerer answerer;
    test::LogCapture log;
    QStringList reports;
    // The second entry is the first cut off at its ampersand, so a password truncated there is
    // found too.
    QStringList secrets{QStringLiteral("secret pass&=+"), QStringLiteral("secret pass"), QStringLiteral("wrong-Pa55")};
    std::unique_ptr<VelloriaApp> window;
};

TEST_F(LoginPanel, SuccessShowsTheNameAndStoresTheSession)
{
    auto& w = make_window();
    // Drops boxes from the window's start, such as the one about a missing tray, so that the count
    // begins at zero.
    answerer.clear();
    log_in(QStringLiteral("  ") + account().account_email + QStringLiteral(" "), account().account_password);
    // Checked straight after the click and before waiting: once the result is in, the button is
    // enabled again and reads "Log out".
    EXPECT_FALSE(child<QPushButton>("logInBnt")->isEnabled()) << "no second request while one runs";
    EXPECT_EQ(child<QLabel>("statusLabel")->text(), QStringLiteral("Logging in..."));
    ASSERT_TRUE(wait_for_result(0));

    EXPECT_EQ(answerer.last().title, QStringLiteral("Logged in"));
    EXPECT_EQ(answerer.last().text, QStringLiteral("You are now logged in as tester"));
    EXPECT_TRUE(seam(w).isLogin());
    // isHidden() tells whether the label itself was hidden. The window is not shown here, so
    // isVisible() would be false in either case.
    EXPECT_FALSE(child<QLabel>("user_name_label")->isHidden());
    EXPECT_EQ(child<QLabel>("user_name_label")->text(), QStringLiteral("tester"));
    EXPECT_TRUE(child<QLineEdit>("emailInput")->isHidden());
    EXPECT_TRUE(child<QLineEdit>("passwordInput")->isHidden());
    EXPECT_TRUE(child<QLineEdit>("passwordInput")->text().isEmpty());
    EXPECT_EQ(child<QPushButton>("logInBnt")->text(), QStringLiteral("Log out"));
    EXPECT_TRUE(child<QPushButton>("logInBnt")->isEnabled());

    Config& config = get_config();
    EXPECT_TRUE(config.get_login_status());
    EXPECT_EQ(config.get_username(), QStringLiteral("tester"));
    EXPECT_EQ(config.get_login_key(), account().account_key);
    // The password leaves the input field but stays in the configuration, which the silent login
    // at the next start draws on.
    EXPECT_EQ(config.get_password(), account().account_password);
    const QString favourites = config.get_frvt_wallpaper_url();
    EXPECT_TRUE(favourites.contains(QStringLiteral("user=tester"))) << favourites.toStdString();
    // The scheduler has to work with the address of the user now logged in, not with one from
    // before.
    EXPECT_EQ(seam(w).scheduler()->api_url(), favourites);

    const QJsonArray attempts = service->login_attempts();
    // Stops the test here, as the next lines index the first attempt.
    ASSERT_EQ(attempts.size(), 1);
    EXPECT_EQ(attempts[0][QStringLiteral("login")].toString(), account().account_email) << "trimmed";
    EXPECT_TRUE(attempts[0][QStringLiteral("accepted")].toBool());

    // The name and the logo lead to the web site.
    BrowserSpy browser;
    QTest::mouseClick(child<QLabel>("user_name_label"), Qt::LeftButton);
    QTest::mouseClick(child<QLabel>("logoLabel"), Qt::LeftButton);
    EXPECT_EQ(browser.opened, (QStringList{service->www_base() + QStringLiteral("/user_tester"), service->base()}));
}

// Three failures in a row in one window, so it also shows that each leaves the form ready for
// another try. The boxes add up to one, two and three.
TEST_F(LoginPanel, RefusalBlankFieldsAndNetworkErrorsLeaveTheUserLoggedOut)
{
    auto& w = make_window();
    answerer.clear();

    // A blank password sends nothing.
    log_in(account().account_email, QStringLiteral("   "));
    // No waiting: the blank check comes before any request, so the box has been answered by the
    // time log_in returns. Three spaces count as blank.
    ASSERT_EQ(answerer.count(), 1u);
    EXPECT_EQ(answerer.last().title, QStringLiteral("Missing login details"));
    EXPECT_EQ(child<QLabel>("statusLabel")->text(), QStringLiteral("Enter your login and password"));
    EXPECT_TRUE(child<QPushButton>("logInBnt")->isEnabled());
    EXPECT_TRUE(service->login_attempts().isEmpty());

    // A refused login.
    log_in(account().account_email, QStringLiteral("wrong-Pa55"));
    ASSERT_TRUE(wait_for_result(1));
    EXPECT_EQ(answerer.last().title, QStringLiteral("Login failed"));
    EXPECT_TRUE(answerer.last().text.startsWith(QStringLiteral("Login failed. Check your")));
    EXPECT_EQ(child<QLabel>("statusLabel")->text(), QStringLiteral("Login failed"));
    EXPECT_FALSE(seam(w).isLogin());
    EXPECT_FALSE(child<QLineEdit>("emailInput")->isHidden());
    EXPECT_FALSE(child<QLineEdit>("passwordInput")->isHidden());
    EXPECT_TRUE(get_config().get_username().isEmpty());
    EXPECT_FALSE(get_config().get_login_status());
    EXPECT_TRUE(child<QPushButton>("logInBnt")->isEnabled());

    // No service: the worker's own text, nothing stored.
    get_config().set_login_url(closed_port_url());
    log_in(account().account_email, account().account_password);
    ASSERT_TRUE(wait_for_result(2));
    EXPECT_EQ(answerer.last().title, QStringLiteral("Login failed"));
    EXPECT_FALSE(answerer.last().text.isEmpty());
    // This opening belongs to a refused password; its absence tells an unreachable service from a
    // wrong login.
    EXPECT_FALSE(answerer.last().text.startsWith(QStringLiteral("Login failed. Check your")));
    EXPECT_TRUE(log.count_starting(LogLevel::Warning, QStringLiteral("Logging in failed: ")) == 1);
    EXPECT_FALSE(seam(w).isLogin());
    EXPECT_TRUE(child<QPushButton>("logInBnt")->isEnabled());
    EXPECT_TRUE(reports.isEmpty()) << "an interactive failure is shown, not reported";
}

TEST_F(LoginPanel, LogoutWhileTheFavouritesPlayStopsAndSwitchesToTheCollection)
{
    auto& w = make_window();
    log_in(account().account_login, account().account_password);
    ASSERT_TRUE(test::wait_until([&] { return seam(w).isLogin(); }, 20000));

    // Source and range differ from the ones expected after the logout, so the later checks cannot
    // pass on values left unchanged.
    seam(w).scheduler()->start(FAVS_DIR(), RangeTypes::STATIC, 5);
    ASSERT_TRUE(seam(w).scheduler()->is_active());
    // The logout has to come while the favourites are in use, so the test waits until the service
    // has seen the list request, known by its "pokaz" value.
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const QJsonValue r : service->requests())
                if (r[QStringLiteral("query")][QStringLiteral("pokaz")].toString() == QStringLiteral("ulubione_tap"))
                    return true;
            return false;
        },
        20000))
        << "the favourites list was never asked for: " << QJsonDocument(service->requests()).toJson().toStdString();

    // The login button logs out while a user is logged in. The work is done inside the click, so
    // the checks follow without waiting.
    child<QPushButton>("logInBnt")->click();
    EXPECT_FALSE(seam(w).scheduler()->is_active());
    EXPECT_EQ(seam(w).scheduler()->source(), SAVES_DIR());
    EXPECT_EQ(seam(w).scheduler()->get_range(), RangeTypes::ALL);
    EXPECT_EQ(child<QPushButton>("added_wallpaper_btn")->property("class").toString(), QStringLiteral("primary"));
    EXPECT_EQ(child<QPushButton>("fvrt_wallpapers_btn")->property("class").toString(), QStringLiteral("ghost"));
    EXPECT_EQ(child<QPushButton>("range_all_bnt")->property("class").toString(), QStringLiteral("primary"));
    // The running schedule is stopped, yet the stored one stays enabled and now names the
    // collection with the full range.
    const SchedulerSettings stored = get_config().get_scheduler_settings();
    EXPECT_TRUE(Config::to_bool(stored.enabled));
    EXPECT_EQ(stored.source, SAVES_DIR());
    EXPECT_EQ(stored.range_type, RangeTypes::ALL);
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("User logged out successfully")));

    EXPECT_FALSE(seam(w).isLogin());
    EXPECT_TRUE(child<QLabel>("user_name_label")->isHidden());
    EXPECT_FALSE(child<QLineEdit>("emailInput")->isHidden());
    EXPECT_EQ(child<QPushButton>("logInBnt")->text(), QStringLiteral("Log in"));
    Config& config = get_config();
    EXPECT_FALSE(config.get_login_status());
    EXPECT_TRUE(config.get_username().isEmpty());
    EXPECT_TRUE(config.get_password().isEmpty());
    EXPECT_TRUE(config.get_login_key().isEmpty());
    // What the credential store itself holds, past this process's memory.
    Config fresh;
    EXPECT_TRUE(fresh.get_password().isEmpty());
    EXPECT_TRUE(fresh.get_login_key().isEmpty());
}

// A start with a stored login: silently confirmed, refused, or unreachable.
TEST_F(LoginPanel, SilentLoginAtStartFromTheCredentialStore)
{
    // The three parts below need a password that survives outside this process's memory, so a
    // trial write decides whether the test can run.
    if (make_platform_credential_store()->write(QStringLiteral("probe"), QStringLiteral("x")) !=
        CredentialStore::Status::Ok)
        GTEST_SKIP() << "no Secret Service (run through with_secret_service.sh)";
    Config& config = get_config();
    // Leaves the configuration as an earlier session would. The login key is not set, so the key
    // checked in the first part has to come from the service's answer.
    const auto store_login = [&](const QString& password) {
        config.set_username(account().account_login);
        config.set_password(password);
        config.set_login_status(true);
        // The password is read from the store by a settings object of its own, as at a new start.
        ASSERT_EQ(Config().get_password(), password);
    };

    store_login(account().account_password);
    {
        auto& w = make_window();
        // Waits for the name label and not for isLogin(), which can be true from the stored state
        // alone, as the offline part shows.
        ASSERT_TRUE(test::wait_until([&] { return !child<QLabel>("user_name_label")->isHidden(); }, 20000));
        EXPECT_TRUE(seam(w).isLogin());
        EXPECT_EQ(child<QLabel>("user_name_label")->text(), QStringLiteral("tester"));
        EXPECT_TRUE(child<QLineEdit>("emailInput")->isHidden());
        EXPECT_EQ(config.get_login_key(), account().account_key);
        EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("User tester logged in silently")));
        const QJsonArray attempts = service->login_attempts();
        ASSERT_EQ(attempts.size(), 1);
        EXPECT_EQ(attempts[0][QStringLiteral("login")].toString(), QStringLiteral("tester"));
        // Destroyed before the next login is stored, so two windows do not share the configuration
        // at once.
        window.reset();
    }

    // The password was changed on the site: the fields come back.
    store_login(QStringLiteral("wrong-Pa55"));
    {
        auto& w = make_window();
        // A refusal clears the stored login status, which is the sign that the answer has arrived.
        ASSERT_TRUE(test::wait_until([&] { return !config.get_login_status(); }, 20000));
        EXPECT_FALSE(seam(w).isLogin());
        EXPECT_FALSE(child<QLineEdit>("emailInput")->isHidden());
        EXPECT_EQ(child<QPushButton>("logInBnt")->text(), QStringLiteral("Log in"));
        window.reset();
    }

    // Offline: the stored state stays, the failure is reported without the form.
    store_login(account().account_password);
    config.set_login_url(closed_port_url());
    {
        auto& w = make_window();
        // Nothing in the window changes in this case, so the report is what shows that the attempt
        // is over.
        ASSERT_TRUE(test::wait_until([&] { return !reports.isEmpty(); }, 20000));
        EXPECT_TRUE(reports[0].startsWith(QStringLiteral("silent login|"))) << reports[0].toStdString();
        // A network failure says nothing about the password, so unlike a refusal it keeps the user
        // logged in.
        EXPECT_TRUE(seam(w).isLogin());
        EXPECT_TRUE(child<QLineEdit>("emailInput")->isHidden());
        EXPECT_TRUE(config.get_login_status());
        EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("Silent login failed: ")), 1);
    }
    // The answerer is not cleared in this test, so the boxes of all three starts are looked at.
    for (const MessageBoxRecord& box : answerer.boxes())
        EXPECT_EQ(box.title, QStringLiteral("System tray unavailable")) << "no login box at start";
}

} // namespace

#include "test_window_login.moc"
