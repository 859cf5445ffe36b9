/*
 * Runs the wallpaper scheduler against real folders and loopback servers, and checks what reaches
 * its callbacks. A test builds a scheduler through the fixture, which wires a probe to its
 * callbacks; the test then starts it, waits on the probe with a time limit, stops it and reads
 * what was collected. Local sources deliver file paths, online sources deliver downloaded data
 * with its address. The length of a minute is shortened where several intervals must pass, and
 * kept real where a result has to come without waiting for one. Configuration and the saves folder
 * are shared between tests, so they are put back before each test.
 */
#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "loopback_http_server.h"
#include "sources/json_member_order.h"
#include "sources/scheduler.h"
#include "sources/scheduler_online.h"
#include "support/event_wait.h"
#include "support/log_capture.h"
#include "support/stand_in.h"
#include "support/stand_in_suite.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

using namespace velloria;
using namespace std::chrono_literals;

namespace {

using test::pump_for;
using test::wait_until;

// The default content is one byte, not an image, which is enough where files are chosen by name. A
// failed assertion here leaves this helper only, and the calling test goes on.
void write_file(const QString& path, const QByteArray& content = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// What the window would see: every callback, with the thread it arrived on.
struct WindowProbe {
    // A change holds either a path or a prefetched wallpaper, so the arrival order of both kinds
    // is kept here and the two accessors below pick out one kind.
    std::vector<ScheduledChange> changes;
    QStringList statuses;
    QStringList stop_texts;
    // Once set, the flag stays set, so a single callback on the wrong thread is still visible at
    // the end of a test.
    bool off_gui_thread = false;

    // The callbacks keep the address of this probe, so it must outlive the scheduler. Assigning a
    // fresh value to the probe keeps that address and therefore does not detach it.
    void attach(UnifiedWallpaperScheduler& scheduler)
    {
        const auto check_thread = [this] {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                off_gui_thread = true;
        };
        scheduler.set_change_callback([this, check_thread](const ScheduledChange& change) {
            check_thread();
            changes.push_back(change);
        });
        scheduler.status_callback = [this, check_thread](const QString& text) {
            check_thread();
            statuses << text;
        };
        // Stopping from inside the callback is the window's part of the exchange: the scheduler
        // announces that it has nothing to show, and the receiver ends the run. Tests of the stop
        // signal rely on this and need no stop of their own.
        scheduler.stop_signal_callback = [this, check_thread, &scheduler](const QString& text) {
            check_thread();
            stop_texts << text;
            scheduler.stop();
        };
    }

    // Prefetched wallpapers are left out, so the result can be shorter than the list of changes.
    QStringList paths() const
    {
        QStringList out;
        for (const auto& change : changes)
            if (const auto* path = std::get_if<QString>(&change))
                out << *path;
        return out;
    }
    std::vector<PrefetchedWallpaper> prefetched() const
    {
        std::vector<PrefetchedWallpaper> out;
        for (const auto& change : changes)
            if (const auto* wallpaper = std::get_if<PrefetchedWallpaper>(&change))
                out.push_back(*wallpaper);
        return out;
    }
};

class SchedulerTest : public ::testing::Test {
protected:
    // The folders must exist before the saves folder is listed. Files left by an earlier test
    // would otherwise become candidates and change the expected deliveries.
    void SetUp() override
    {
        ASSERT_TRUE(ensure_collection_folders());
        QDir saves(SAVES_DIR());
        // Hidden is needed to remove names with a leading dot, such as the ".jpg" written by the
        // candidates test. Subfolders stay, and the scheduler does not look into them.
        for (const QString& name : saves.entryList(QDir::Files | QDir::Hidden))
            saves.remove(name);
        // The preference lives in the shared configuration, so an ANIMATED set by one online test
        // would otherwise filter the lists of the next.
        config().set_range_preference(RangeTypes::ALL);
    }

    static Config& config() { return get_config(); }
    static LanguageController& translator()
    {
        // Built on first use and kept until the process ends, so the translations are set up once
        // for all tests that need a text.
        static LanguageController* controller = [] {
            auto* c = new LanguageController(get_config(), test::source_root() + QStringLiteral("/data/translations"));
            c->on_language_changed(QStringLiteral("en"));
            return c;
        }();
        return *controller;
    }

    // Minutes last `minute`; the worker pauses 0.1 s between passes.
    std::unique_ptr<UnifiedWallpaperScheduler> make(std::chrono::milliseconds minute)
    {
        // Intervals are given in minutes, so with a minute of 60 ms an interval of 1 lasts 60 ms
        // and an interval of 5 lasts 300 ms.
        UnifiedWallpaperScheduler::Timing timing;
        timing.minute = minute;
        timing.worker_pause_seconds = 0.1;
        auto scheduler = std::make_unique<UnifiedWallpaperScheduler>(config(), translator(), timing);
        // Attached before the scheduler is handed out, so nothing sent right after a start can be
        // missed.
        probe.attach(*scheduler);
        return scheduler;
    }

    QString saved(const char* name) const { return QDir(SAVES_DIR()).filePath(QString::fromLatin1(name)); }

    // A fixture member outlives the local schedulers of a test body, which the callbacks depend
    // on.
    WindowProbe probe;
};

TEST_F(SchedulerTest, CandidatesFollowTheRangeAndTheExtensionLists)
{
    // The names cover the rules one by one: lower and upper case suffixes, a video, an unknown
    // suffix, a bare suffix, and a folder named like an image with an image inside.
    write_file(saved("a.jpg"));
    write_file(saved("b.PNG"));
    write_file(saved("c.mp4"));
    write_file(saved("notes.txt"));
    write_file(saved(".jpg")); // no suffix at all, only a name
    QDir(SAVES_DIR()).mkdir(QStringLiteral("sub.jpg"));
    write_file(saved("sub.jpg/d.jpg"));

    auto scheduler = make(1min);
    struct Case {
        std::optional<RangeTypes> range;
        QStringList expected;
    };
    // No range means no candidates, not all of them. ALL is the union of the two other ranges:
    // "notes.txt" is missing from it, as are ".jpg", "sub.jpg" and the file inside that folder.
    const Case cases[] = {
        {std::nullopt, {}},
        {RangeTypes::STATIC, {saved("a.jpg"), saved("b.PNG")}},
        {RangeTypes::ANIMATED, {saved("c.mp4")}},
        {RangeTypes::ALL, {saved("a.jpg"), saved("b.PNG"), saved("c.mp4")}},
    };
    for (const Case& c : cases) {
        scheduler->set_range(c.range);
        QStringList found = scheduler->_get_media_files();
        // Sorted because the order in which files are found is not part of what is tested.
        found.sort();
        EXPECT_EQ(found, c.expected) << "range " << (c.range ? range_value(*c.range).toStdString() : "none");
    }

    scheduler->set_range(RangeTypes::ALL);
    scheduler->set_source(QString());
    EXPECT_TRUE(scheduler->_get_media_files().isEmpty()) << "an empty source names no folder";
    // A folder that does not exist gives an empty list as well, without an exception.
    scheduler->set_source(SAVES_DIR() + QStringLiteral("/missing"));
    EXPECT_TRUE(scheduler->_get_media_files().isEmpty());
}

TEST_F(SchedulerTest, TwoFilesAlternateFromTheFirstImmediateChange)
{
    write_file(saved("one.jpg"));
    write_file(saved("two.png"));
    auto scheduler = make(60ms);

    scheduler->start(SAVES_DIR(), RangeTypes::ALL, 1);
    ASSERT_TRUE(scheduler->is_active());
    ASSERT_TRUE(wait_until([&] { return probe.changes.size() >= 1; }, 2000))
        << "the first change comes at once after a start, not one interval later";
    // Five deliveries give four neighbouring pairs to compare. With two files, never repeating the
    // last one forces a strict alternation, so a random choice with repeats would very likely show
    // up here.
    ASSERT_TRUE(wait_until([&] { return probe.changes.size() >= 5; }, 10000));
    scheduler->stop();
    EXPECT_FALSE(scheduler->is_active());

    const QStringList paths = probe.paths();
    for (int i = 1; i < paths.size(); ++i)
        EXPECT_NE(paths[i], paths[i - 1]) << "delivery " << i;
    for (const QString& path : paths)
        EXPECT_TRUE(path == saved("one.jpg") || path == saved("two.png")) << path.toStdString();
    EXPECT_FALSE(probe.off_gui_thread);
    // The remembered wallpaper is what the next choice is compared with, so it has to match the
    // last delivery.
    EXPECT_EQ(scheduler->last_wallpaper(), paths.back());
}

TEST_F(SchedulerTest, ASingleFileIsDeliveredOnceAcrossStopAndStartUntilReset)
{
    write_file(saved("only.jpg"));
    auto scheduler = make(40ms);

    scheduler->start(SAVES_DIR(), RangeTypes::STATIC, 1);
    ASSERT_TRUE(wait_until([&] { return !probe.changes.empty(); }, 2000));
    // 300 ms hold about seven intervals of 40 ms, enough for a repeated delivery to show itself.
    pump_for(300);
    scheduler->stop();
    // The second start has the same source and range. The last wallpaper survives the stop, so the
    // only candidate is still the current one and is not sent again.
    scheduler->start(SAVES_DIR(), RangeTypes::STATIC, 1);
    pump_for(300);
    scheduler->stop();
    EXPECT_EQ(probe.paths(), QStringList{saved("only.jpg")});

    scheduler->reset();
    EXPECT_FALSE(scheduler->last_wallpaper().has_value());
    EXPECT_TRUE(scheduler->source().isEmpty());
    EXPECT_FALSE(scheduler->get_range().has_value());
    // Reset also reaches the stored settings: disabled, no source, no range, and an interval of 30
    // in place of the 1 used above.
    const SchedulerSettings stored = config().get_scheduler_settings();
    EXPECT_FALSE(Config::to_bool(stored.enabled));
    EXPECT_FALSE(stored.source.has_value());
    EXPECT_EQ(stored.interval, 30);
    EXPECT_FALSE(stored.range_type.has_value());

    scheduler->start(SAVES_DIR(), RangeTypes::STATIC, 1);
    // The count must be exactly 2: one delivery from the two runs before the reset and one after
    // it.
    ASSERT_TRUE(wait_until([&] { return probe.changes.size() == 2; }, 2000)) << "reset forgets the last delivery";
    scheduler->stop();
}

TEST_F(SchedulerTest, WithoutARangeNothingIsDeliveredAndTheLoopKeepsTrying)
{
    write_file(saved("one.jpg"));
    auto scheduler = make(30ms);
    scheduler->start(SAVES_DIR(), std::nullopt, 1);
    // Ten intervals of 30 ms pass. The scheduler stays active through them, so a missing range is
    // no reason for it to stop itself.
    pump_for(300);
    EXPECT_TRUE(scheduler->is_active());
    scheduler->stop();
    EXPECT_TRUE(probe.changes.empty());
}

TEST_F(SchedulerTest, StopWakesTheWaitAndAZeroIntervalBecomesOneMinute)
{
    test::LogCapture log;
    auto scheduler = make(1min); // a real minute: only the stop event can end this wait
    // The saves folder is empty here, so the loop has nothing to deliver and goes into its wait.
    // An interval of 0 would leave no wait at all, hence the raise to 1.
    scheduler->start(SAVES_DIR(), RangeTypes::ALL, 0);
    EXPECT_EQ(scheduler->interval_minutes(), 1);
    pump_for(100);
    scheduler->stop();
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Unified scheduler loop ended")));
    // The first message shows that the loop ended by itself; the absence of this warning shows
    // that stop did not give up on it.
    EXPECT_EQ(log.count_starting(LogLevel::Warning, QStringLiteral("Scheduler loop did not end")), 0);
}

TEST_F(SchedulerTest, AnOnlineSourceWithoutAListAddressLeavesTheSchedulerStopped)
{
    auto scheduler = make(1min);
    // Both online folders are tried on one scheduler, so the second round also shows that a failed
    // start leaves it usable for another call.
    for (const QString& source : {FAVS_DIR(), SUPER_WALLPAPER_DIR()}) {
        try {
            scheduler->start(source, RangeTypes::ALL, 5);
            ADD_FAILURE() << "start did not fail";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "API URL must be set before starting online mode");
        }
        // The exception must come before any state changes: neither the active flag nor a worker
        // may remain from the failed start.
        EXPECT_FALSE(scheduler->is_active());
        EXPECT_EQ(scheduler->online_worker(), nullptr);
    }
}

TEST(JsonMemberOrder, GivesTheTextOrderWhereTheParserSortsKeys)
{
    // A parsed object would give the keys sorted as "1", "10", "9". The text gives "10", "9", "1";
    // the second "9" adds no entry and the first keeps its place. The "1" inside "x" does not
    // count, since it belongs to another member, and the escaped quote is decoded.
    const QByteArray text = R"({"x": {"1": 1}, "wall": {"10": {"url": "a", "id": "1"}, "9": {"url": "b"},
        "1": {"url": "c"}, "9": {"url": "d"}, "z\"q": {}}, "other": []})";
    EXPECT_EQ(json_member_order(text, QStringLiteral("wall")), (QStringList{"10", "9", "1", QStringLiteral("z\"q")}));
    // A member that is not an object, a top level that is not an object and text that is not JSON
    // all give an empty list instead of an error.
    EXPECT_TRUE(json_member_order(R"({"wall": [1, 2]})", QStringLiteral("wall")).isEmpty());
    EXPECT_TRUE(json_member_order("[1]", QStringLiteral("wall")).isEmpty());
    EXPECT_TRUE(json_member_order("not json", QStringLiteral("wall")).isEmpty());
}

class OnlineSchedulerTest : public test::StandInSuite<SchedulerTest> {
protected:
    void SetUp() override
    {
        SchedulerTest::SetUp();
        // The service is shared by the suite, so its records are cleared here; otherwise a search
        // through them could find a request of an earlier test.
        ASSERT_TRUE(service->reset_records());
    }

    static QString featured(const char* pokaz)
    {
        return service->url(QStringLiteral("/program/wybierz_tapete_2025.php?pokaz=%1&x=1920&y=1080&lang=en")
                                .arg(QString::fromLatin1(pokaz)));
    }
    static QString favourites()
    {
        return service->www_url(
            QStringLiteral("/program/wybierz_tapete_2025.php?user=tester&pokaz=ulubione_tap&x=1920&y=1080&hd=1"));
    }
    // The addresses of the list, in its order.
    static QStringList list_urls(const QString& api)
    {
        // The ids come from the raw text and the addresses from the parsed object, because the
        // parsed object has lost the order. The fetch is a real request to the service, so it also
        // appears in its records.
        const test::StandIn::Reply reply = service->get(api);
        const QJsonObject wall = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("wall")).toObject();
        QStringList urls;
        for (const QString& id : json_member_order(reply.body, QStringLiteral("wall")))
            urls << wall.value(id).toObject().value(QLatin1String("url")).toString();
        return urls;
    }
    static bool service_saw(const QString& path_prefix)
    {
        // A prefix is enough because callers ask for a whole folder such as "/files/", not for one
        // address.
        for (const QJsonValue& request : service->records().value(QLatin1String("requests")).toArray())
            if (request.toObject().value(QLatin1String("path")).toString().startsWith(path_prefix))
                return true;
        return false;
    }
    static QUrlQuery faults(const char* name, const char* value)
    {
        QUrlQuery query;
        query.addQueryItem(QString::fromLatin1(name), QString::fromLatin1(value));
        return query;
    }
};

TEST_F(OnlineSchedulerTest, FirstWallpaperArrivesAfterTheFirstDownloadThenOnePerInterval)
{
    const QString api = featured("all");
    const QStringList urls = list_urls(api);
    ASSERT_GE(urls.size(), 3);

    {
        // An interval of a whole minute: only the first-delivery rule can deliver in time.
        auto scheduler = make(1min);
        scheduler->set_api_url(api);
        scheduler->start(SUPER_WALLPAPER_DIR(), RangeTypes::ALL, 1);
        ASSERT_NE(scheduler->online_worker(), nullptr);
        // The limit of 20 s lies below the interval of 60 s, so a delivery in time cannot come
        // from the end of an interval.
        ASSERT_TRUE(wait_until([&] { return !probe.changes.empty(); }, 20000));
        // Gives a surplus second delivery half a second to arrive before the count is checked.
        pump_for(500);
        scheduler->stop();
        EXPECT_EQ(scheduler->online_worker(), nullptr);

        const auto delivered = probe.prefetched();
        ASSERT_EQ(delivered.size(), 1u) << "one wallpaper before the first interval ends";
        EXPECT_EQ(delivered[0].url, urls[0]);
        // The same address is fetched again and compared byte by byte, so a cut or mixed-up
        // download would be noticed.
        EXPECT_EQ(delivered[0].data, service->get(urls[0]).body);
        EXPECT_FALSE(delivered[0].data.isEmpty());
        ASSERT_FALSE(probe.statuses.isEmpty());
        EXPECT_EQ(probe.statuses.first(), QStringLiteral("Fetching a wallpaper from the server..."));
    }

    // The first scheduler is gone by now, and emptying the probe makes the counts below belong to
    // the second run alone.
    probe = {};
    auto scheduler = make(300ms);
    scheduler->set_api_url(api);
    scheduler->start(SUPER_WALLPAPER_DIR(), RangeTypes::ALL, 1);
    ASSERT_TRUE(wait_until([&] { return probe.changes.size() >= 3; }, 20000));
    scheduler->stop();
    const auto delivered = probe.prefetched();
    // The index stops at the shorter of the two lists, so deliveries beyond the end of the address
    // list are not compared.
    for (size_t i = 0; i < delivered.size() && i < static_cast<size_t>(urls.size()); ++i)
        EXPECT_EQ(delivered[i].url, urls[static_cast<qsizetype>(i)]) << "oldest first, in list order";
    EXPECT_FALSE(probe.off_gui_thread);
}

TEST_F(OnlineSchedulerTest, TheRangePreferenceFiltersTheListNotTheSchedulerRange)
{
    // The preference and the range given to start contradict each other on purpose. With ANIMATED
    // against STATIC, the kind of file delivered tells which of the two is applied.
    config().set_range_preference(RangeTypes::ANIMATED);
    auto scheduler = make(200ms);
    scheduler->set_api_url(featured("all"));
    scheduler->start(SUPER_WALLPAPER_DIR(), RangeTypes::STATIC, 1);
    ASSERT_TRUE(wait_until([&] { return probe.changes.size() >= 3; }, 20000));
    scheduler->stop();
    for (const auto& wallpaper : probe.prefetched()) {
        const QString url = wallpaper.url.toLower();
        EXPECT_TRUE(url.endsWith(QLatin1String(".mp4")) || url.endsWith(QLatin1String(".webm")))
            << wallpaper.url.toStdString();
    }
}

TEST_F(OnlineSchedulerTest, AListThatFilteringEmptiesStopsTheSchedulerWithTheTranslatedText)
{
    // A list of images filtered for animated files leaves nothing, and this counts as an empty
    // list, not as a failed fetch.
    config().set_range_preference(RangeTypes::ANIMATED);
    auto scheduler = make(200ms);
    scheduler->set_api_url(featured("all_img"));
    scheduler->start(SUPER_WALLPAPER_DIR(), RangeTypes::ALL, 1);
    ASSERT_TRUE(wait_until([&] { return !probe.stop_texts.isEmpty(); }, 20000));
    // The probe's stop callback has already called stop, so the scheduler is inactive and its
    // worker gone without a call from the test.
    EXPECT_FALSE(scheduler->is_active());
    EXPECT_EQ(scheduler->online_worker(), nullptr);
    EXPECT_EQ(probe.stop_texts.first(), translator().text(QStringLiteral("status.genaral.empty_frvt_collection")));
    // If the lookup returned the bare key, the comparison above would still hold on both sides;
    // the literal text rules that out.
    EXPECT_EQ(probe.stop_texts.first(), QStringLiteral("Your favourites list is empty"));
    EXPECT_TRUE(probe.changes.empty());
}

TEST_F(OnlineSchedulerTest, AFailingListFetchIsRetriedWithTheStatusAndChangesNothing)
{
    test::LogCapture log;
    // The fault has to last over several fetches, since at least three errors are expected below.
    // It is set with -1 here, where tests that want one failure pass 1.
    ASSERT_TRUE(service->set_faults(QStringLiteral("/program/wybierz_tapete_2025.php"), faults("_status", "500"), -1));
    auto scheduler = make(100ms);
    scheduler->set_api_url(favourites());
    scheduler->start(FAVS_DIR(), RangeTypes::ALL, 1);
    // Three statuses mean that fetching was tried again after a failure and that the scheduler did
    // not stop itself.
    ASSERT_TRUE(wait_until([&] { return probe.statuses.size() >= 3; }, 20000));
    scheduler->stop();
    ASSERT_TRUE(service->clear_faults());
    EXPECT_TRUE(probe.changes.empty());
    EXPECT_TRUE(probe.stop_texts.empty()) << "a failed fetch is not an empty list";
    EXPECT_GE(log.count_starting(LogLevel::Error, QStringLiteral("[ERROR] Could not fetch JSON: ")), 3);
}

TEST_F(OnlineSchedulerTest, AFailedDownloadLosesOnlyThatAddress)
{
    test::LogCapture log;
    const QStringList urls = list_urls(favourites());
    ASSERT_GE(urls.size(), 2);
    // One 404 meets the first download, so urls[0] is lost and urls[1] becomes the first delivery.
    // The address list was read before this, while no fault was set.
    ASSERT_TRUE(service->set_faults(QStringLiteral("/files/"), faults("_status", "404"), 1));
    auto scheduler = make(1min);
    scheduler->set_api_url(favourites());
    scheduler->start(FAVS_DIR(), RangeTypes::ALL, 1);
    // The limit is shorter than the one-minute interval, so the worker must move on to the next
    // address without waiting out an interval.
    ASSERT_TRUE(wait_until([&] { return !probe.changes.empty(); }, 20000));
    scheduler->stop();
    ASSERT_EQ(probe.prefetched().size(), 1u);
    EXPECT_EQ(probe.prefetched()[0].url, urls[1]);
    EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("[ERROR] Failed to download ")), 1);
}

TEST_F(OnlineSchedulerTest, StopDuringASlowDownloadReturnsOnceThatRequestEnds)
{
    // Must agree with the text "1500" in the fault below, since the elapsed time is checked
    // against this number.
    constexpr int kDelayMs = 1500;
    ASSERT_TRUE(service->set_faults(QStringLiteral("/files/"), faults("_delay_ms", "1500"), 1));
    auto scheduler = make(1min);
    scheduler->set_api_url(featured("all"));
    QElapsedTimer since_start;
    // The clock starts before the scheduler, so the measured time covers the whole delayed
    // request. Stopping waits for that request instead of cutting it off.
    since_start.start();
    scheduler->start(SUPER_WALLPAPER_DIR(), RangeTypes::ALL, 1);
    ASSERT_TRUE(wait_until([] { return service_saw(QStringLiteral("/files/")); }, 20000))
        << "the first download never started";
    scheduler->stop();
    EXPECT_GE(since_start.elapsed(), kDelayMs) << "stop returned before the download under way had ended";
    EXPECT_FALSE(scheduler->is_active());
    EXPECT_EQ(scheduler->online_worker(), nullptr);
    // Runs the event loop once more, so a delivery still queued from the stopped run would reach
    // the probe here.
    pump_for(200);
    EXPECT_TRUE(probe.changes.empty()) << "what the stopped run still had in flight is dropped";
}

// Lists the stand-in does not produce, from a scripted loopback server.
TEST_F(OnlineSchedulerTest, MalformedListsAreSurvivedAndBadAddressesSkipped)
{
    const QString good = service->url(QStringLiteral("/files/wallpaper_1.jpg"));
    struct Case {
        const char* name;
        QByteArray body;
        bool stop_signal; // the list counts as empty
    };
    // Two outcomes are told apart. A "wall" of the wrong type, or a reply that is no object, is a
    // failed fetch and is tried again. A missing "wall", or one whose entries hold no usable
    // address, is an empty list and stops the scheduler.
    const Case cases[] = {
        {"wall is an array", R"({"wall": [{"url": "http://127.0.0.1:1/a.jpg"}]})", false},
        {"wall is a number", R"({"wall": 7})", false},
        {"not an object", R"([1, 2])", false},
        {"not JSON", "<html>", false},
        {"wall missing", R"({"walls": {}})", true},
        {"urls empty or not addresses",
         R"({"wall": {"1": {"url": ""}, "2": {"url": "not an address"}, "3": {"url": 5}, "4": "x",
                      "5": {"url": "file:///etc/passwd"}}})",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        // Declared before the scheduler in each round, so it is destroyed after it and can answer
        // for as long as the worker asks.
        tools::LoopbackHttpServer server([&](const tools::HttpExchange& request) {
            return tools::LoopbackHttpServer::reply(request, 200, c.body, "application/json");
        });
        ASSERT_TRUE(server.start());
        probe = {};
        auto scheduler = make(1min);
        scheduler->set_api_url(server.url(QStringLiteral("/list")));
        scheduler->start(SUPER_WALLPAPER_DIR(), RangeTypes::ALL, 1);
        // A second status stands for the retry after a failed fetch, a stop text for an empty
        // list. Waiting for either lets one loop serve both kinds of case.
        ASSERT_TRUE(wait_until([&] { return probe.statuses.size() >= 2 || !probe.stop_texts.isEmpty(); }, 20000));
        scheduler->stop();
        EXPECT_TRUE(probe.changes.empty());
        // The two checks mirror each other: a case must give a stop signal or a logged fetch
        // error, and not both.
        EXPECT_EQ(!probe.stop_texts.isEmpty(), c.stop_signal);
        EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("[ERROR] Could not fetch JSON: ")) > 0,
                  !c.stop_signal);
    }

    // A good entry among bad ones is still delivered.
    tools::LoopbackHttpServer server([&](const tools::HttpExchange& request) {
        // The raw string breaks off inside the second address, the good one is put in, and the
        // last piece closes the string and the three objects. Entry "1" has a scheme that is not
        // accepted and must be passed over, not end the list.
        return tools::LoopbackHttpServer::reply(
            request, 200,
            QByteArray(R"({"wall": {"1": {"url": "javascript:x"}, "2": {"url": ")") + good.toUtf8() + "\"}}}",
            "application/json");
    });
    ASSERT_TRUE(server.start());
    probe = {};
    auto scheduler = make(1min);
    scheduler->set_api_url(server.url(QStringLiteral("/list")));
    scheduler->start(SUPER_WALLPAPER_DIR(), RangeTypes::ALL, 1);
    ASSERT_TRUE(wait_until([&] { return !probe.changes.empty(); }, 20000));
    scheduler->stop();
    EXPECT_EQ(probe.prefetched().at(0).url, good);
}

} // namespace
