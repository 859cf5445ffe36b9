#include "log/error_hook.h"
#include "loopback_http_server.h"
#include "maintenance/download_thread.h"
#include "maintenance/update_checker.h"
#include "support/event_wait.h"
#include "support/log_capture.h"
#include "support/message_box_answerer.h"
#include "support/stand_in.h"
#include "support/stand_in_suite.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

using namespace velloria;

namespace {

using test::wait_until;

// The installers lie in the common temporary folder, so the result also holds those left by
// earlier rounds or tests. Counts are only meaningful after the clean-up in SetUp().
QStringList installer_files()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("VelloriaUpdate_*.exe")}, QDir::Files);
}

TEST(UpdateVersions, PartsAreNumbersAndMorePartsIsNewer)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    // The text is split at the dots, and blanks and signs are accepted around each number. A part
    // that is not a number as a whole counts as 0, so "3-beta" gives 0 and not 3. Numbers too
    // large stop at the limit instead of wrapping round, with -kMax on the negative side.
    const std::pair<const char*, std::vector<qint64>> parsed[] = {
        {"1.2.10", {1, 2, 10}},
        {" 1 . +2 . -3 ", {1, 2, -3}},
        {"1.2.a", {1, 2, 0}},
        {"1.2.3-beta", {1, 2, 0}},
        {"1..2", {1, 0, 2}},
        {"", {0}},
        {"99999999999999999999999.1", {kMax, 1}},
        {"-99999999999999999999999", {-kMax}},
    };
    for (const auto& [text, parts] : parsed)
        EXPECT_EQ(_parse_version(QString::fromLatin1(text)), parts) << text;

    struct Case {
        const char* remote;
        const char* local;
        bool newer;
    };
    // Parts are compared as numbers from the left, so 10 beats 9 and 2 does not beat 10. If the
    // shorter version matches so far, the longer one is newer: 1.2.0 beats 1.2. A text of letters
    // is 0.0.0 and so loses to 0.0.1.
    const Case cases[] = {
        {"1.2.10", "1.2.9", true}, {"1.2.9", "1.2.10", false}, {"1.2.0", "1.2", true},
        {"1.2", "1.2.0", false},   {"1.2.a", "1.2.0", false},  {"1.2.0", "1.2.0", false},
        {"2", "10", false},        {"1.0", "1.-1", true},      {"a.b.c", "0.0.1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_is_newer(QString::fromLatin1(c.remote), QString::fromLatin1(c.local)), c.newer)
            << c.remote << " vs " << c.local;
}

// Reports made through the program-wide entry, recorded instead of sent.
struct ReportRecorder {
    struct Report {
        QString message;
        QString context;
        QVariantMap extra;
    };
    std::mutex mutex;
    std::vector<Report> reports;

    ReportRecorder()
    {
        // The installed function holds a pointer to this recorder, which therefore must stay where
        // it is until the destructor has removed the function. Returning true tells the caller
        // that the report was accepted.
        set_error_reporter(
            [this](const std::optional<ErrorInfo>& error, const QString& context, const QVariantMap& extra) {
                std::lock_guard lock(mutex);
                // A report without an error is recorded with an empty message.
                reports.push_back({error ? error->message : QString(), context, extra});
                return true;
            });
    }
    ~ReportRecorder() { set_error_reporter(nullptr); }
    // Returns a copy made under the lock, so the caller can go through it while further reports
    // come in.
    std::vector<Report> all()
    {
        std::lock_guard lock(mutex);
        return reports;
    }
};

class UpdateCheckerTest : public test::StandInSuite<> {
protected:
    // Old installers are deleted first because the tests count files. The manifest then offers a
    // version far above the local 1.2.0, optional and with the right checksum, and each test
    // changes just the fields it is about.
    void SetUp() override
    {
        for (const QString& name : installer_files())
            QFile::remove(QDir(QDir::tempPath()).filePath(name));
        ASSERT_TRUE(service->reset_records());
        ASSERT_TRUE(set_manifest({{"latest_version", "99.0.0"},
                                  {"critical_update", "false"},
                                  {"checksum", service->installer_sha256()},
                                  {"download_url", service->www_url(QStringLiteral("/files/velloria-setup.exe"))}}));
        mark = QDir(test::make_temp_dir(QStringLiteral("mark"))).filePath(QStringLiteral("started"));
        // The installer runs as a process of its own and inherits the environment, which is how it
        // learns where to leave its mark.
        qputenv("VELLORIA_INSTALLER_MARK", mark.toLocal8Bit());
    }

    // Changes only the fields it is given: tests that set just the checksum still count on the
    // version and address from SetUp().
    static bool set_manifest(const std::vector<std::pair<const char*, QString>>& fields)
    {
        QUrlQuery query;
        for (const auto& [name, value] : fields)
            query.addQueryItem(QString::fromLatin1(name), value);
        return service
                   ->post(service->url(QStringLiteral("/_control/manifest?") + query.toString(QUrl::FullyEncoded)), {},
                          "application/x-www-form-urlencoded")
                   .status == 200;
    }

    std::unique_ptr<UpdateChecker> make(const QString& manifest_url = {})
    {
        UpdateCheckerSettings settings;
        settings.manifest_url =
            manifest_url.isEmpty() ? service->www_url(QStringLiteral("/program/exe/update_2025.json")) : manifest_url;
        settings.app_version = QStringLiteral("1.2.0");
        auto checker = std::make_unique<UpdateChecker>(settings);
        // Counts instead of quitting, which would end the test run. Both functions use the
        // fixture, so the checker must not outlive the test.
        checker->quit_application = [this] { ++quits; };
        QObject::connect(checker.get(), &UpdateChecker::download_finished, [this] { ++finished; });
        return checker;
    }

    // Runs a check that downloads, until the outcome has been handled.
    void check_and_wait(UpdateChecker& checker)
    {
        checker.check_for_updates(nullptr);
        // The thread has to exist as soon as the call returns, so a check that ended early fails
        // here and not after the long wait below.
        ASSERT_NE(checker._update_download_thread(), nullptr) << "no download started";
        // A count left over from an earlier round would end this wait at once, so tests that loop
        // set it to zero first.
        ASSERT_TRUE(wait_until([this] { return finished > 0; }, 30000));
    }

    // Gives an empty text while the file does not exist, so it can be polled until the installer
    // has written it.
    QByteArray mark_content() const
    {
        QFile file(mark);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }

    QString mark;
    int quits = 0;
    int finished = 0;
};

TEST_F(UpdateCheckerTest, AVerifiedInstallerIsStartedSilentlyAndTheProgramQuits)
{
    for (const bool upper_case : {false, true}) {
        SCOPED_TRACE(upper_case ? "upper-case checksum" : "lower-case checksum");
        if (upper_case) {
            // Hex digits mean the same in either case, so the comparison with the computed digest
            // must not depend on it.
            ASSERT_TRUE(set_manifest({{"checksum", service->installer_sha256().toUpper()}}));
            // Without this the wait for the mark would be satisfied by the content from the first
            // round.
            QFile::remove(mark);
        }
        finished = quits = 0;
        test::MessageBoxAnswerer boxes;
        // Only the question needs a queued answer. The second box, which announces the
        // installation, is recorded as well, which makes two.
        boxes.then_press(QMessageBox::YesRole);
        auto checker = make();
        check_and_wait(*checker);

        ASSERT_EQ(boxes.count(), 2u);
        const MessageBoxRecord& question = boxes.boxes()[0];
        EXPECT_EQ(question.title, QStringLiteral("Update Available"));
        EXPECT_EQ(question.text, QStringLiteral("A new version (99.0.0) is available.\n\n• Faster wallpapers.\n• Fewer "
                                                "bugs.\n\nDownload and install now?"));
        EXPECT_EQ(question.labels(), (QStringList{"Yes", "No", "Cancel"}));
        EXPECT_EQ(boxes.boxes()[1].title, QStringLiteral("Update Ready"));
        EXPECT_EQ(
            boxes.boxes()[1].text,
            QStringLiteral("The update has been downloaded and will now be installed.\nThe application will close."));
        EXPECT_EQ(quits, 1);
        // The installer writes its mark on its own time, after the checker has already finished,
        // so the mark has to be waited for.
        ASSERT_TRUE(wait_until([this] { return !mark_content().isEmpty(); }, 10000)) << "the installer never ran";
        EXPECT_EQ(mark_content(), "/SILENT");
        // The file cannot be removed while the installer may still need it. The second round
        // therefore finds its own and the first one's, which shows that the names differ.
        EXPECT_EQ(installer_files().size(), upper_case ? 2 : 1) << "a started installer stays in the temporary folder";
    }
}

TEST_F(UpdateCheckerTest, AnInstallerThatFailsVerificationIsDeletedAndNeverStarted)
{
    QByteArray other = QCryptographicHash::hash("something else", QCryptographicHash::Sha256).toHex();
    // A well-formed digest of other data, a text too short to be a digest, and none at all. The
    // last matters most: a manifest without a checksum must not let an installer through.
    const std::pair<const char*, QString> checksums[] = {
        {"another digest", QString::fromLatin1(other)},
        {"wrong length", QStringLiteral("abc123")},
        {"missing", QString()},
    };
    for (const auto& [name, checksum] : checksums) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(set_manifest({{"checksum", checksum}}));
        finished = quits = 0;
        ReportRecorder reports;
        test::LogCapture log;
        test::MessageBoxAnswerer boxes;
        boxes.then_press(QMessageBox::YesRole);
        auto checker = make();
        check_and_wait(*checker);

        EXPECT_EQ(boxes.last().title, QStringLiteral("Update Failed"));
        EXPECT_EQ(boxes.last().text, QStringLiteral("The downloaded update failed verification and was discarded. "
                                                    "Please try again later."));
        EXPECT_EQ(boxes.last().icon, QMessageBox::Critical);
        EXPECT_TRUE(installer_files().isEmpty());
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(log.has(LogLevel::Error,
                            QStringLiteral("[UpdateChecker] Checksum mismatch – discarding downloaded installer")));
        const auto made = reports.all();
        // One failure makes exactly one report, under the context "update check", while a failed
        // download uses "update download".
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].message, QStringLiteral("Checksum mismatch"));
        EXPECT_EQ(made[0].context, QStringLiteral("update check"));
    }
    // Gives an installer started against the rules time to leave its mark; checked at once, its
    // absence would prove little.
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(mark));
}

TEST_F(UpdateCheckerTest, ACriticalUpdateAsksNothingAndOffersNoCancel)
{
    ASSERT_TRUE(set_manifest({{"critical_update", "true"}}));
    test::MessageBoxAnswerer boxes;
    // No answer is queued, since the only box here informs and does not ask.
    auto checker = make();
    checker->check_for_updates(nullptr);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("Update Required"));
    EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Information);
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith(QLatin1String("A critical update (99.0.0) is required to continue.")));
    ASSERT_NE(checker->progress_dialog(), nullptr);
    EXPECT_EQ(checker->progress_dialog()->windowTitle(), QStringLiteral("Updating"));
    EXPECT_EQ(checker->progress_dialog()->labelText(), QStringLiteral("Downloading update..."));
    // A dialog without any button leaves the user no way to stop a required download.
    EXPECT_EQ(checker->progress_dialog()->findChild<QPushButton*>(), nullptr);
    ASSERT_TRUE(wait_until([this] { return finished > 0; }, 30000));
    EXPECT_EQ(quits, 1);
}

TEST_F(UpdateCheckerTest, DecliningDownloadsNothing)
{
    // The empty value stands for closing the box without pressing a button, which has to count as
    // a refusal just like No and Cancel.
    for (const std::optional<QMessageBox::ButtonRole> answer :
         {std::optional(QMessageBox::NoRole), std::optional(QMessageBox::RejectRole),
          std::optional<QMessageBox::ButtonRole>()}) {
        test::LogCapture log;
        test::MessageBoxAnswerer boxes;
        if (answer)
            boxes.then_press(*answer);
        else
            boxes.then_close();
        auto checker = make();
        checker->check_for_updates(nullptr);
        EXPECT_EQ(checker->_update_download_thread(), nullptr);
        EXPECT_EQ(checker->progress_dialog(), nullptr);
        EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("[UpdateChecker] User declined update")));
    }
    // The records cover all three rounds, as they are cleared only in SetUp(). They prove that no
    // installer was requested, even one whose thread was gone by the time of the check above.
    for (const QJsonValue& request : service->records().value(QLatin1String("requests")).toArray())
        EXPECT_FALSE(request.toObject().value(QLatin1String("path")).toString().startsWith(QLatin1String("/files/")));
}

TEST_F(UpdateCheckerTest, AFailedDownloadIsReportedAndLeavesNoFile)
{
    QUrlQuery faults;
    faults.addQueryItem(QStringLiteral("_status"), QStringLiteral("404"));
    // The fault covers one request below /files/ only, so the manifest still loads and the
    // download is what fails.
    ASSERT_TRUE(service->set_faults(QStringLiteral("/files/"), faults, 1));
    ReportRecorder reports;
    test::MessageBoxAnswerer boxes;
    boxes.then_press(QMessageBox::YesRole);
    auto checker = make();
    check_and_wait(*checker);
    EXPECT_EQ(boxes.last().text, QStringLiteral("The update could not be downloaded. Please try again later."));
    EXPECT_TRUE(installer_files().isEmpty());
    const auto made = reports.all();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].context, QStringLiteral("update download"));
    EXPECT_EQ(made[0].extra.value(QStringLiteral("url")).toString(),
              service->www_url(QStringLiteral("/files/velloria-setup.exe")));
}

// Manifests the stand-in does not serve, from a scripted server.
TEST_F(UpdateCheckerTest, BadManifestsEndInLogLinesOnlyOrAReportWhenUnexpected)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        const char* log_start; // the line expected
        LogLevel level;
        bool reported;
    };
    // Trouble that can be expected, such as a bad status or text that is not JSON, gives a
    // warning; JSON of the wrong shape is an error and is reported. Odd versions are valid input:
    // letters count as 0.0.0 and -1 is below 1, so neither is newer than 1.2.0. With no version
    // the local one is assumed. The huge part stops at the limit and is newer, but there is
    // nothing to download.
    const Case cases[] = {
        {"not JSON", 200, "<html>", "[UpdateChecker] Could not check for updates: ", LogLevel::Warning, false},
        {"error status", 500, "{}", "[UpdateChecker] Could not check for updates: ", LogLevel::Warning, false},
        {"not an object", 200, "[1, 2]", "[UpdateChecker] Unexpected error: ", LogLevel::Error, true},
        {"version not a text", 200, R"({"latest_version": 2})", "[UpdateChecker] Unexpected error: ", LogLevel::Error,
         true},
        {"letters", 200, R"({"latest_version": "a.b.c", "download_url": "http://127.0.0.1:1/x.exe"})",
         "[UpdateChecker] Up to date (current=1.2.0, latest=a.b.c)", LogLevel::Info, false},
        {"negative part", 200, R"({"latest_version": "-1.9.9", "download_url": "http://127.0.0.1:1/x.exe"})",
         "[UpdateChecker] Up to date (", LogLevel::Info, false},
        {"no version", 200, R"({"download_url": "http://127.0.0.1:1/x.exe"})",
         "[UpdateChecker] Up to date (current=1.2.0, latest=1.2.0)", LogLevel::Info, false},
        {"huge part, no address", 200, R"({"latest_version": "99999999999999999999999.0"})",
         "[UpdateChecker] Newer version available but no download_url provided", LogLevel::Warning, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tools::LoopbackHttpServer server([&](const tools::HttpExchange& request) {
            return tools::LoopbackHttpServer::reply(request, c.status, c.body, "application/json");
        });
        ASSERT_TRUE(server.start());
        ReportRecorder reports;
        test::LogCapture log;
        test::MessageBoxAnswerer boxes;
        auto checker = make(server.url(QStringLiteral("/program/exe/update_2025.json")));
        checker->check_for_updates(nullptr);
        EXPECT_EQ(boxes.count(), 0u);
        EXPECT_EQ(checker->_update_download_thread(), nullptr);
        // Exactly one such line is expected, so a message logged twice fails as well.
        EXPECT_EQ(log.count_starting(c.level, QString::fromLatin1(c.log_start)), 1);
        EXPECT_EQ(reports.all().size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(reports.all()[0].context, QStringLiteral("update check"));
        }
    }
}

// A download that waits after its first bytes, so it can be cancelled half-way.
class SlowInstaller {
public:
    // The handler refers to this object and reads with_length and pause_ms when a request comes
    // in. Both can be set after construction but before the first request, and the object must not
    // be moved.
    explicit SlowInstaller(QByteArray body) : body_(std::move(body))
    {
        server_ = std::make_unique<tools::LoopbackHttpServer>([this](const tools::HttpExchange& request) {
            // The manifest has no critical_update field, which makes the update an optional one
            // with a cancel button.
            if (request.path() == "/manifest") {
                const QByteArray manifest = R"({"latest_version": "9.0", "checksum": ")" +
                                            QCryptographicHash::hash(body_, QCryptographicHash::Sha256).toHex() +
                                            R"(", "download_url": ")" + url("/setup.exe").toUtf8() + "\"}";
                return tools::LoopbackHttpServer::reply(request, 200, manifest, "application/json");
            }
            QList<QPair<QByteArray, QByteArray>> headers;
            if (with_length)
                headers.append({"Content-Length", QByteArray::number(body_.size())});
            // The body is sent in two halves with the pause in between, so the client holds
            // exactly half of the file during the pause.
            return tools::ReplyScript{tools::LoopbackHttpServer::bytes(tools::LoopbackHttpServer::head(200, headers)),
                                      tools::LoopbackHttpServer::bytes(body_.left(body_.size() / 2)),
                                      tools::LoopbackHttpServer::pause(pause_ms),
                                      tools::LoopbackHttpServer::bytes(body_.mid(body_.size() / 2))};
        });
    }
    bool start() { return server_->start(); }
    QString url(const char* path) const { return server_->url(QString::fromLatin1(path)); }

    bool with_length = true;
    // Longer than the ten seconds the cancel test waits, so that test passes only if the cancel is
    // noticed during the pause and not when data flows again.
    int pause_ms = 20000;

private:
    // Declared before the server, so it is destroyed after it: the handler reads the body for as
    // long as the server runs.
    QByteArray body_;
    std::unique_ptr<tools::LoopbackHttpServer> server_;
};

TEST_F(UpdateCheckerTest, CancellingTheDownloadDeletesThePartialFile)
{
    SlowInstaller installer(QByteArray(64 * 1024, 'i'));
    ASSERT_TRUE(installer.start());
    test::MessageBoxAnswerer boxes;
    boxes.then_press(QMessageBox::YesRole);
    auto checker = make(installer.url("/manifest"));
    checker->check_for_updates(nullptr);
    // A guarded pointer, since the checker may delete the dialog while the test waits; the
    // condition below checks it before use.
    QPointer<QProgressDialog> dialog = checker->progress_dialog();
    ASSERT_NE(dialog, nullptr);
    QPushButton* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr) << "an optional update can be cancelled";
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    // Half of the 64 KB has arrived at 50 percent, and the server is then in its pause. At this
    // point the unfinished file must exist, otherwise its absence at the end would show nothing.
    ASSERT_TRUE(wait_until([&] { return dialog && dialog->value() >= 50; }, 20000));
    ASSERT_EQ(installer_files().size(), 1);
    cancel->click();
    ASSERT_TRUE(wait_until([this] { return finished > 0; }, 10000)) << "the cancel was not seen during the stall";
    EXPECT_EQ(boxes.last().title, QStringLiteral("Update Failed"));
    EXPECT_EQ(boxes.last().text, QStringLiteral("The update could not be downloaded. Please try again later."));
    EXPECT_TRUE(installer_files().isEmpty());
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdateCheckerTest, ProgressIsWholePercentsOrAJumpToTheEndWithoutALength)
{
    for (const bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "with content-length" : "without content-length");
        SlowInstaller installer(QByteArray(100 * 1024, 'p'));
        installer.with_length = with_length;
        installer.pause_ms = 50;
        ASSERT_TRUE(installer.start());
        // Used directly, without a checker, and without a checksum to compare with.
        _DownloadThread thread(installer.url("/setup.exe"), std::nullopt);
        std::vector<int> progress;
        QString path;
        bool verified = true;
        bool done = false;
        // Lives in the test's thread, so the signals raised in the download thread are handled
        // here, and the plain variables need no lock.
        QObject context;
        QObject::connect(&thread, &_DownloadThread::progress, &context, [&](int p) { progress.push_back(p); });
        QObject::connect(&thread, &_DownloadThread::done, &context, [&](const QString& p, bool v) {
            path = p;
            verified = v;
            done = true;
        });
        thread.start();
        ASSERT_TRUE(wait_until([&] { return done; }, 20000));
        EXPECT_FALSE(path.isEmpty());
        EXPECT_FALSE(verified) << "without a checksum nothing counts as verified";
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100);
        // With a known length the percentages rise step by step. Without one no share can be
        // worked out, so the end is the only value reported.
        if (with_length) {
            EXPECT_GT(progress.size(), 2u);
            EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
            EXPECT_GE(progress.front(), 0);
        } else {
            EXPECT_EQ(progress, std::vector<int>{100});
        }
        // The finished file belongs to whoever receives the path, so the test deletes it.
        QFile::remove(path);
    }
}

} // namespace
