/*
 * Downloads files over loopback HTTP with the image and video workers and checks the target files,
 * the signals and the log. A service shared by the suite serves small files and misbehaves on
 * request through query items, while a second local server sends a body of many chunks. run_worker
 * starts a worker, turns an event loop until its thread ends and gathers its signals in an
 * Outcome, which the tests compare with what lies in the target folder. The endings covered are
 * success, failure, cancel and destruction while running. One test runs the program again in a
 * private mount to fill a small disk.
 */
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "sources/cleanup_temp_marker.h"
#include "sources/image_download_thread.h"
#include "sources/media_check.h"
#include "sources/video_download_thread.h"
#include "support/log_capture.h"
#include "support/qt_print.h"
#include "support/stand_in.h"
#include "support/test_env.h"

#include "loopback_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace velloria;
using tools::LoopbackHttpServer;

namespace {

struct Progress {
    double percent;
    QString status;
};

// Everything one worker said, received on the test's thread through queued connections.
struct Outcome {
    std::vector<Progress> progress;
    QStringList done;
    QStringList errors;
    // True just when the thread really ended within the wait, not merely when the loop stopped.
    bool finished = false;

    int signals_at_end() const { return static_cast<int>(done.size() + errors.size()); }
};

// Starts the worker and turns an event loop on the test's thread until the worker's thread ends or
// the time runs out. Signals are collected by queued calls, so the tests read the result without
// locking.
Outcome run_worker(DownloadWorker& worker, int timeout_ms = 30000)
{
    Outcome outcome;
    // The receiver lives on this thread, which turns emissions from the worker's thread into
    // queued calls. It is destroyed when the function returns, so a late signal cannot reach the
    // captured outcome.
    QObject context;
    QObject::connect(&worker, &DownloadWorker::progress, &context, [&](double percent, const QString& status) {
        outcome.progress.push_back({percent, status});
    });
    QObject::connect(&worker, &DownloadWorker::done, &context, [&](const QString& path) { outcome.done << path; });
    QObject::connect(&worker, &DownloadWorker::error, &context,
                     [&](const QString& message) { outcome.errors << message; });
    QEventLoop loop;
    // Queued behind the progress, done and error calls posted before it, so these are delivered
    // before the loop quits.
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    worker.start();
    loop.exec();
    // finished is emitted shortly before the thread is gone, hence the short wait. After a timeout
    // of the loop it returns false if the worker is still busy.
    outcome.finished = worker.wait(5000);
    QCoreApplication::processEvents();
    return outcome;
}

// Goes through the language controller, so the expected texts follow the language in use and not
// fixed English.
QString word(const char* key, const char* fallback)
{
    return get_language_controller().text(QString::fromLatin1(key), QString::fromLatin1(fallback));
}

QString connecting()
{
    return word("status.genaral.connecting_to_server", "Connecting to server...");
}

QString downloading()
{
    return word("status.genaral.downloading_wallpaper", "Downloading wallpaper");
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QStringList entries(const QString& dir)
{
    // Hidden files are included so that a leftover partial download cannot go unnoticed by having
    // a dotted name.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The servers and reference bytes are made once for the suite and are just read by the tests; the
// target folder is new for each test.
class DownloadWorkersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        service = new test::StandIn();
        ASSERT_TRUE(service->start()) << service->error().toStdString();
        service->export_to_process_environment();
        image_bytes = new QByteArray(service->get(service->url(QStringLiteral("/files/wallpaper_1.jpg"))).body);
        ASSERT_FALSE(image_bytes->isEmpty());
        // The service's files fit in one chunk; this one takes many.
        big_bytes = new QByteArray(40 * DownloadWorker::kChunkSize + 123, Qt::Uninitialized);
        // A pattern that repeats every 251 bytes: 0, 138, 25 and so on. Swapped or doubled chunks
        // would break it unless a chunk were a multiple of 251 bytes.
        for (qsizetype i = 0; i < big_bytes->size(); ++i)
            (*big_bytes)[i] = static_cast<char>((i * 7919) % 251);
        big_server = new LoopbackHttpServer([](const tools::HttpExchange& request) -> tools::ReplyScript {
            // The body is exactly 12 bytes long, so a lenient parser that read 12abc as 12 would
            // take this for a complete download. The worker has to reject the header instead.
            if (request.path() == "/bad-length.mp4")
                return {LoopbackHttpServer::bytes(LoopbackHttpServer::head(200, {{"Content-Length", "12abc"}})),
                        LoopbackHttpServer::bytes("twelve bytes")};
            return LoopbackHttpServer::reply(request, 200, *big_bytes, "video/mp4");
        });
        ASSERT_TRUE(big_server->start());
    }
    static void TearDownTestSuite()
    {
        delete service;
        // The handler of big_server reads big_bytes, so the server goes before the bytes.
        delete big_server;
        delete image_bytes;
        delete big_bytes;
    }
    void SetUp() override { dir = test::make_temp_dir(QStringLiteral("downloads")); }

    QString file_url(const char* name, const QUrlQuery& faults = {}) const
    {
        return service->url(QStringLiteral("/files/") + QString::fromLatin1(name), faults);
    }
    static QUrlQuery fault(const char* name, const char* value)
    {
        QUrlQuery query;
        query.addQueryItem(QString::fromLatin1(name), QString::fromLatin1(value));
        return query;
    }

    static test::StandIn* service;
    static QString big_url() { return big_server->url(QStringLiteral("/big.mp4")); }

    static LoopbackHttpServer* big_server;
    static QByteArray* big_bytes;
    static QByteArray* image_bytes;
    QString dir;
};

test::StandIn* DownloadWorkersTest::service = nullptr;
LoopbackHttpServer* DownloadWorkersTest::big_server = nullptr;
QByteArray* DownloadWorkersTest::big_bytes = nullptr;
QByteArray* DownloadWorkersTest::image_bytes = nullptr;

} // namespace

TEST_F(DownloadWorkersTest, VideoWithKnownSizeReportsEveryChunkThenAnEmptyStatus)
{
    const QString target = QDir(dir).filePath(QStringLiteral("clip.mp4"));
    VideoDownloadThread worker(big_url(), target);
    const Outcome outcome = run_worker(worker);

    ASSERT_TRUE(outcome.finished);
    ASSERT_EQ(outcome.done, QStringList{target}) << outcome.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(outcome.errors.isEmpty());
    EXPECT_EQ(read_file(target), *big_bytes);

    const auto& p = outcome.progress;
    ASSERT_GE(p.size(), 5u);
    EXPECT_EQ(p[0].percent, 0.0);
    EXPECT_EQ(p[0].status, connecting());
    EXPECT_EQ(p[1].percent, 0.0);
    EXPECT_EQ(p[1].status, QStringLiteral("Downloading... (0%)"));
    // Groups: percent, megabytes so far and total megabytes, each with one decimal. The translated
    // word is escaped, as it may hold characters with a meaning in a pattern.
    const QRegularExpression figures(QStringLiteral("^") + QRegularExpression::escape(downloading()) +
                                     QStringLiteral(R"( (\d+\.\d)% \((\d+\.\d)/(\d+\.\d) MB\)$)"));
    // Rounds up: 40 whole chunks and 123 bytes make 41. Three reports are taken off below, the two
    // opening ones and the closing one with no text.
    const qint64 chunks = (big_bytes->size() + DownloadWorker::kChunkSize - 1) / DownloadWorker::kChunkSize;
    EXPECT_GE(static_cast<qint64>(p.size()) - 3, chunks);
    double last = 0;
    for (size_t i = 2; i + 1 < p.size(); ++i) {
        const auto match = figures.match(p[i].status);
        ASSERT_TRUE(match.hasMatch()) << p[i].status.toStdString();
        EXPECT_GE(p[i].percent, last);
        last = p[i].percent;
        EXPECT_EQ(match.captured(1), QString::number(p[i].percent, 'f', 1));
        EXPECT_EQ(match.captured(3), QString::number(big_bytes->size() / 1048576.0, 'f', 1));
    }
    EXPECT_DOUBLE_EQ(p[p.size() - 2].percent, 100.0);
    EXPECT_EQ(p.back().percent, 100.0);
    EXPECT_TRUE(p.back().status.isEmpty());
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("clip.mp4")});
}

TEST_F(DownloadWorkersTest, ImageWithoutContentLengthReportsFiftyPercentAndTheSize)
{
    const QString target = QDir(dir).filePath(QStringLiteral("wall.jpg"));
    // _no_length makes the service leave out Content-Length, so the worker cannot work out a share
    // and stays at 50.
    ImageDownloadThread worker(file_url("wallpaper_1.jpg", fault("_no_length", "1")), target);
    const Outcome outcome = run_worker(worker);

    ASSERT_EQ(outcome.done, QStringList{target}) << outcome.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(read_file(target), *image_bytes);
    const auto& p = outcome.progress;
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p[0].status, connecting());
    EXPECT_EQ(p[1].status, downloading() + QStringLiteral("... (0%)"));
    // The size follows the word without a space, as in Downloading wallpaper(0.3MB).
    const QRegularExpression size_only(QStringLiteral("^") + QRegularExpression::escape(downloading()) +
                                       QStringLiteral(R"(\(\d+\.\dMB\)$)"));
    for (size_t i = 2; i < p.size(); ++i) {
        EXPECT_EQ(p[i].percent, 50.0);
        EXPECT_TRUE(size_only.match(p[i].status).hasMatch()) << p[i].status.toStdString();
    }
    // The image worker ends on done, without a final progress of its own.
    EXPECT_FALSE(p.back().status.isEmpty());
}

TEST_F(DownloadWorkersTest, ErrorStatusLeavesAnOlderFileAsItWas)
{
    const QString video_target = QDir(dir).filePath(QStringLiteral("old.mp4"));
    const QString image_target = QDir(dir).filePath(QStringLiteral("old.jpg"));
    write_file(video_target, "older video");
    write_file(image_target, "older image");

    VideoDownloadThread video(file_url("video_1.mp4", fault("_status", "404")), video_target);
    const Outcome v = run_worker(video);
    ASSERT_EQ(v.errors.size(), 1);
    EXPECT_TRUE(v.errors[0].startsWith(QLatin1String("Direct download failed: "))) << v.errors[0].toStdString();
    EXPECT_TRUE(v.errors[0].contains(QLatin1String("404")));
    EXPECT_TRUE(v.done.isEmpty());

    ImageDownloadThread image(file_url("wallpaper_1.jpg", fault("_status", "404")), image_target);
    const Outcome i = run_worker(image);
    ASSERT_EQ(i.errors.size(), 1);
    EXPECT_TRUE(i.errors[0].startsWith(QLatin1String("Image download failed: "))) << i.errors[0].toStdString();

    VideoDownloadThread bad_length(big_server->url(QStringLiteral("/bad-length.mp4")), video_target);
    const Outcome b = run_worker(bad_length);
    ASSERT_EQ(b.errors.size(), 1);
    EXPECT_TRUE(b.errors[0].startsWith(QLatin1String("Direct download failed: "))) << b.errors[0].toStdString();
    EXPECT_TRUE(b.errors[0].contains(QLatin1String("content-length"))) << b.errors[0].toStdString();

    EXPECT_EQ(read_file(video_target), "older video");
    EXPECT_EQ(read_file(image_target), "older image");
    // Just the two older files: no partial file of the three attempts is left.
    EXPECT_EQ(entries(dir).size(), 2);
}

TEST_F(DownloadWorkersTest, LogLinesAndErrorsNeverCarryTheQuery)
{
    test::LogCapture log;
    QUrlQuery query = fault("_status", "404");
    // This second query item plays the part of something private in an address; it is searched for
    // in each log line and in the error.
    query.addQueryItem(QStringLiteral("haslo"), QStringLiteral("hunter2"));
    ImageDownloadThread failing(file_url("wallpaper_1.jpg", query), QDir(dir).filePath(QStringLiteral("a.jpg")));
    const Outcome failed = run_worker(failing);
    ImageDownloadThread working(file_url("wallpaper_1.jpg", fault("haslo", "hunter2")),
                                QDir(dir).filePath(QStringLiteral("b.jpg")));
    const Outcome worked = run_worker(working);
    ASSERT_EQ(failed.errors.size(), 1);
    ASSERT_EQ(worked.done.size(), 1);
    EXPECT_FALSE(failed.errors[0].contains(QLatin1String("hunter2")));
    // Guards the loop below, which would pass without checking anything on an empty log.
    EXPECT_GE(log.lines().size(), 6u);
    for (const auto& line : log.lines())
        EXPECT_FALSE((line.message + line.details).contains(QLatin1String("hunter2"))) << line.message.toStdString();
}

TEST_F(DownloadWorkersTest, EmptyBodyIsAnErrorAndLeavesNothingBehind)
{
    const QString video_target = QDir(dir).filePath(QStringLiteral("empty.mp4"));
    // The transfer itself works and brings no bytes, so success has to depend on the size of the
    // result.
    VideoDownloadThread video(file_url("video_1.mp4", fault("_empty", "1")), video_target);
    const Outcome v = run_worker(video);
    EXPECT_EQ(v.errors, QStringList{QStringLiteral("Downloaded file is empty or missing")});
    EXPECT_TRUE(v.done.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(video_target));

    // An older file of the same name is kept as it was.
    const QString older = QDir(dir).filePath(QStringLiteral("older.jpg"));
    write_file(older, "older image");
    ImageDownloadThread image(file_url("wallpaper_1.jpg", fault("_empty", "1")), older);
    const Outcome i = run_worker(image);
    EXPECT_EQ(i.errors, QStringList{QStringLiteral("Downloaded image file is empty or missing")});
    EXPECT_EQ(read_file(older), "older image");
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("older.jpg")});

    // Into the collection: nothing there for the scheduler or the shuffles to pick.
    ImageDownloadThread saved(file_url("wallpaper_1.jpg", fault("_empty", "1")));
    // Constructed without a target, so the worker picks a name in the saves folder itself.
    const Outcome s = run_worker(saved);
    EXPECT_EQ(s.errors, QStringList{QStringLiteral("Downloaded image file is empty or missing")});
    EXPECT_FALSE(QFileInfo::exists(saved.target_path()));
    // The star also catches a partial file named after the target with something added.
    EXPECT_TRUE(
        QDir(SAVES_DIR()).entryList({QStringLiteral("wallpaper_1.jpg*")}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(DownloadWorkersTest, BrokenTransfersFailWithoutLeavingFiles)
{
    const QString older = QDir(dir).filePath(QStringLiteral("keep.mp4"));
    write_file(older, "older video");
    struct Case {
        const char* what;
        QString url;
    };
    // The cases fail at different stages: during the body, before the first body byte, before a
    // final answer, before a connection and before a request.
    const Case cases[] = {
        {"body cut in the middle", file_url("video_1.mp4", fault("_cut", "half"))},
        {"stall after the headers", file_url("video_1.mp4", fault("_stall", "1"))},
        {"redirect loop", file_url("video_1.mp4", fault("_redirect_loop", "1"))},
        {"connection refused",
         QStringLiteral("http://127.0.0.1:%1/files/video_1.mp4").arg(LoopbackHttpServer::unused_port())},
        {"not an address", QStringLiteral("::not a url::")},
    };
    for (const Case& c : cases) {
        VideoDownloadThread worker(c.url, older);
        // One second ends the stall soon, well inside the 30 seconds run_worker allows.
        worker.set_network_timeout(1.0);
        const Outcome outcome = run_worker(worker);
        ASSERT_TRUE(outcome.finished) << c.what;
        ASSERT_EQ(outcome.errors.size(), 1) << c.what;
        EXPECT_TRUE(outcome.errors[0].startsWith(QLatin1String("Direct download failed: "))) << c.what;
        EXPECT_GT(outcome.errors[0].size(), QStringLiteral("Direct download failed: ").size()) << c.what;
        EXPECT_TRUE(outcome.done.isEmpty()) << c.what;
        EXPECT_EQ(read_file(older), "older video") << c.what;
        EXPECT_EQ(entries(dir), QStringList{QStringLiteral("keep.mp4")}) << c.what;
    }
}

TEST_F(DownloadWorkersTest, CancelRemovesThePartialFileAndSaysNothing)
{
    test::LogCapture log;
    const QString target = QDir(dir).filePath(QStringLiteral("cancelled.mp4"));
    VideoDownloadThread worker(big_url(), target);
    // Runs on the worker thread: the cancel lands between two chunks.
    QObject::connect(
        &worker, &DownloadWorker::progress, &worker,
        [&worker](double percent, const QString&) {
            // The opening reports carry 0, so the cancel comes after data has arrived and a
            // partial file may exist; the many chunks of this body leave more to come.
            if (percent > 0)
                worker.cancel();
        },
        Qt::DirectConnection);
    const Outcome outcome = run_worker(worker);
    ASSERT_TRUE(outcome.finished);
    // Cancelling was the caller's own wish: neither done nor error is sent.
    EXPECT_EQ(outcome.signals_at_end(), 0);
    EXPECT_TRUE(entries(dir).isEmpty()) << entries(dir).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Download cancellation requested")));
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Download cancelled by user")));

    // A cancel while the server is silent does not wait for a chunk that never comes.
    ImageDownloadThread stalled(file_url("wallpaper_1.jpg", fault("_stall", "1")),
                                QDir(dir).filePath(QStringLiteral("stalled.jpg")));
    // The thread object lives on the test's thread, so the cancel is called from there, inside the
    // loop of run_worker, while the worker waits for data. 300 ms give the request time to reach
    // the stall.
    QTimer::singleShot(300, &stalled, [&stalled] { stalled.cancel(); });
    const Outcome silent = run_worker(stalled, 20000);
    ASSERT_TRUE(silent.finished);
    EXPECT_EQ(silent.signals_at_end(), 0);
    EXPECT_TRUE(entries(dir).isEmpty());
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Image download cancelled by user")));
}

TEST_F(DownloadWorkersTest, SuccessReplacesAnExistingFileAndFollowsRedirects)
{
    const QString target = QDir(dir).filePath(QStringLiteral("same-name.jpg"));
    write_file(target, "previous content");
    ImageDownloadThread worker(service->url(QStringLiteral("/app_uri/img/1")), target);
    const Outcome outcome = run_worker(worker);
    ASSERT_EQ(outcome.done, QStringList{target}) << outcome.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_NE(read_file(target), "previous content");
    EXPECT_TRUE(check_media_file(target));
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("same-name.jpg")});
}

TEST_F(DownloadWorkersTest, AnHtmlPageDownloadsButIsNoMediaFile)
{
    const QString target = QDir(dir).filePath(QStringLiteral("page.jpg"));
    // The worker stores the body it gets under the target name, page or picture. Telling the two
    // apart is left to check_media_file, which has to run afterwards.
    ImageDownloadThread worker(service->url(QStringLiteral("/")), target);
    const Outcome outcome = run_worker(worker);
    ASSERT_EQ(outcome.done, QStringList{target});
    EXPECT_FALSE(check_media_file(target));
}

TEST_F(DownloadWorkersTest, ImageTargetIsNamedInTheSavedFolder)
{
    const QString saves = SAVES_DIR();
    const QRegularExpression generated(QStringLiteral(R"(^image_\d+\.jpeg$)"));
    // None of these addresses ends in a name with an extension: two end in a slash and one name
    // has no dot. The worker then makes up a name from image_, digits and .jpeg.
    for (const char* url : {"http://127.0.0.1/dir/", "http://127.0.0.1/no_dot_here", "http://127.0.0.1/"}) {
        ImageDownloadThread worker(QString::fromLatin1(url));
        const QFileInfo target(worker.target_path());
        EXPECT_EQ(target.absolutePath(), QFileInfo(saves).absoluteFilePath()) << url;
        EXPECT_TRUE(generated.match(target.fileName()).hasMatch()) << target.fileName().toStdString();
    }
    ImageDownloadThread from_path(QStringLiteral("http://127.0.0.1/a/photo%20one.jpg?w=1&h=2"));
    EXPECT_EQ(QFileInfo(from_path.target_path()).fileName(), QStringLiteral("photo%20one.jpg"));

    // A caller's name with a colon and a question mark, downloaded for real.
    ImageDownloadThread named(file_url("wallpaper_1.jpg"));
    // The name is given after construction and must still count. Colon and question mark become
    // underscores, the equals sign stays: we_ird_=name.jpg.
    named.file_name = QStringLiteral("we:ird?=name.jpg");
    const Outcome outcome = run_worker(named);
    const QString expected = QDir(saves).filePath(QStringLiteral("we_ird_=name.jpg"));
    ASSERT_EQ(outcome.done, QStringList{expected}) << outcome.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(read_file(expected), *image_bytes);
    // This file went to the saves folder and not to the test's own, so it is removed by hand.
    QFile::remove(expected);
}

TEST(CleanupTempMarker, RemovesAMarkerAndToleratesItsAbsence)
{
    test::LogCapture log;
    const QString marker = TMP_DOWNLOAD_FILE();
    QDir().mkpath(QFileInfo(marker).absolutePath());
    {
        QFile file(marker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("stale");
    }
    cleanup_temp_marker();
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Temporary download marker removed successfully")));

    // Called a second time with nothing there: a normal case, logged at debug level.
    cleanup_temp_marker();
    EXPECT_TRUE(log.has(LogLevel::Debug, QStringLiteral("No temporary download marker found to clean up")));

    // Something that cannot be removed as a file is logged, not thrown.
    ASSERT_TRUE(QDir().mkpath(marker + QStringLiteral("/inside")));
    // The path is now a folder with a folder in it, which can be deleted neither as a file nor as
    // an empty folder.
    cleanup_temp_marker();
    EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("Unexpected error removing temporary marker: ")), 1);
    QDir(marker).removeRecursively();
}

TEST_F(DownloadWorkersTest, AWorkerDestroyedWhileRunningStopsAndRemovesItsFile)
{
    const QString target = QDir(dir).filePath(QStringLiteral("abandoned.jpg"));
    {
        // The inner block ends with the worker's destructor, the step under test. The stall keeps
        // the thread busy at that moment.
        ImageDownloadThread worker(file_url("wallpaper_1.jpg", fault("_stall", "1")), target);
        QEventLoop loop;
        QObject::connect(&worker, &DownloadWorker::progress, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        worker.start();
        loop.exec();
        ASSERT_TRUE(worker.isRunning());
    }
    // Checked right after the destructor, so it must have waited for the thread to finish its
    // clean-up.
    EXPECT_TRUE(entries(dir).isEmpty());
}

// The box a person reads names the kind of file and the cause in plain words.
TEST_F(DownloadWorkersTest, FailuresAreWordedForAPerson)
{
    struct Case {
        const char* what;
        QString url;
        bool video;
        QString expected;
    };
    const Case cases[] = {
        {"not found", file_url("wallpaper_1.jpg", fault("_status", "404")), false,
         QStringLiteral("The image could not be downloaded: the server answered 404 Not Found")},
        {"server error", file_url("video_1.mp4", fault("_status", "503")), true,
         QStringLiteral("The video could not be downloaded: the server answered 503 Service Unavailable")},
        {"refused", QStringLiteral("http://127.0.0.1:%1/files/video_1.mp4").arg(LoopbackHttpServer::unused_port()),
         true, QStringLiteral("The video could not be downloaded: the connection to the server failed")},
        {"stall", file_url("wallpaper_1.jpg", fault("_stall", "1")), false,
         QStringLiteral("The image could not be downloaded: the server did not answer in time")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DownloadWorker> worker;
        if (c.video)
            worker = std::make_unique<VideoDownloadThread>(c.url, QDir(dir).filePath(QStringLiteral("v.mp4")));
        else
            worker = std::make_unique<ImageDownloadThread>(c.url, QDir(dir).filePath(QStringLiteral("i.jpg")));
        // Needed for the stall case, where time running out is the failure itself.
        worker->set_network_timeout(1.0);
        const Outcome outcome = run_worker(*worker);
        ASSERT_EQ(outcome.errors.size(), 1);
        EXPECT_EQ(worker->person_message(), c.expected);
    }
}

// A large block that arrives while small pieces are still gathered must land after them.
TEST_F(DownloadWorkersTest, ALargeBlockAfterSmallPiecesKeepsTheBytesInOrder)
{
    QByteArray body(1000 + 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 131) % 253);
    // The handler holds a reference to body, which is declared before the server and so outlives
    // it.
    LoopbackHttpServer server([&body](const tools::HttpExchange&) -> tools::ReplyScript {
        // Sends 1000 bytes, waits 300 ms so that they arrive on their own, then sends the
        // remaining 1048576 in one block. A writer that gathered the small piece but wrote the
        // large one straight through would put the first bytes last.
        return {LoopbackHttpServer::bytes(LoopbackHttpServer::head(
                    200, {{"Content-Length", QByteArray::number(body.size())}, {"Content-Type", "video/mp4"}})),
                LoopbackHttpServer::bytes(body.left(1000)), LoopbackHttpServer::pause(300),
                LoopbackHttpServer::bytes(body.mid(1000))};
    });
    ASSERT_TRUE(server.start());
    const QString target = QDir(dir).filePath(QStringLiteral("ordered.mp4"));
    VideoDownloadThread worker(server.url(QStringLiteral("/ordered.mp4")), target);
    const Outcome outcome = run_worker(worker);
    ASSERT_EQ(outcome.done, QStringList{target}) << outcome.errors.join(QLatin1Char('\n')).toStdString();
    const QByteArray written = read_file(target);
    ASSERT_EQ(written.size(), body.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two bodies of a megabyte each.
    EXPECT_TRUE(written == body) << "the bytes are out of order";
}

// A full disk is named as such. The test runs once more in a mount namespace of its own, where
// the target folder is a small tmpfs.
TEST_F(DownloadWorkersTest, AFullDiskSaysTheDiskIsFull)
{
    // The variable tells the two runs apart: empty in the first, which starts the second and
    // judges its output; the folder to fill in the second, which does the download.
    const QString full_dir = qEnvironmentVariable("VELLORIA_TEST_FULL_DISK");
    if (full_dir.isEmpty()) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            GTEST_SKIP() << "unshare is not installed";
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The folder is made here, outside; the mount laid over it exists just in the child's
        // namespace and goes away with it.
        env.insert(QStringLiteral("VELLORIA_TEST_FULL_DISK"), test::make_temp_dir(QStringLiteral("full")));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // A user namespace with a mapped root is what allows an ordinary user to mount. The shell
        // gets the test program as $0 and replaces itself with it, so the exit code is the test's
        // own; 77 is kept for a refused mount. The tmpfs must stay smaller than the big body.
        child.start(unshare,
                    {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                     QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("mount -t tmpfs -o size=128k tmpfs \"$VELLORIA_TEST_FULL_DISK\" || exit 77; "
                                    "exec \"$0\" --gtest_filter=DownloadWorkersTest.AFullDiskSaysTheDiskIsFull"),
                     QCoreApplication::applicationFilePath()});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        // Either the mount was refused or unshare itself failed and printed its own message.
        // Neither says anything about the worker, so the test is skipped.
        if (child.exitCode() == 77 || output.startsWith(QLatin1String("unshare:")))
            GTEST_SKIP() << "no private mount here: " << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // A filter that matches no test, or a test that skips itself, also exits with 0, so the
        // count of passed tests is checked too.
        EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    const QString target = QDir(full_dir).filePath(QStringLiteral("clip.mp4"));
    VideoDownloadThread worker(big_url(), target);
    const Outcome outcome = run_worker(worker);
    ASSERT_EQ(outcome.errors.size(), 1);
    EXPECT_TRUE(outcome.errors[0].endsWith(QLatin1String(": the disk is full"))) << outcome.errors[0].toStdString();
    EXPECT_EQ(worker.person_message(), QStringLiteral("The video could not be downloaded: the disk is full"));
    // The partial file is gone as well, which frees the disk it had filled.
    EXPECT_EQ(entries(full_dir), QStringList());
}
