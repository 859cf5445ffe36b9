// Typed input, service addresses and downloads through the real window, end to end.
#include "window_fixture.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/path_utils.h"
#include "engine/static_wallpaper.h"
#include "engine/wallpaper_controller.h"
#include "engine/wallpaper_maker.h"
#include "platform/linux/unknown_desktop_wallpaper.h"
#include "platform/platform_backend.h"
#include "platform/process_table.h"
#include "platform/system_utils.h"
#include "sources/image_download_thread.h"
#include "sources/uri_parser.h"
#include "sources/video_download_thread.h"
#include "support/event_wait.h"
#include "support/test_env.h"
#include "ui/event_hook.h"
#include "ui/velloria_app_test_seam.h"

#include "loopback_http_server.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

using namespace velloria;
using namespace velloria::test;

namespace {

// Records whether a widget was ever shown (its window need not be).
struct ShownWatch {
    // The hook keeps a pointer to this object, so the watch has to stay where it was built,
    // uncopied, while the widget can still be shown. It must also be created before the action
    // under test, because an earlier showing leaves no trace in it.
    explicit ShownWatch(QWidget* widget)
    {
        // ShowToParent arrives when a widget is made visible relative to its parent, even if the
        // window above it is hidden. A plain Show event would depend on the window being on
        // screen.
        EventHook::install(widget, [this](QObject*, QEvent* event) {
            if (event->type() == QEvent::ShowToParent)
                shown = true;
            return false;
        });
    }
    // Set once and not cleared by a later hide, so a bar that came and went between two checks
    // still counts as shown.
    bool shown = false;
};

// The files the service handed out (GET), not the address checks (HEAD).
QStringList fetched_paths(const StandIn& service)
{
    // Keeps the order of the service's request log. For a log of HEAD /a, GET /a, GET /b the
    // result is {/a, /b}; an empty list therefore means that no file was fetched, although
    // addresses may have been checked.
    QStringList out;
    for (const QJsonValue& request : service.requests())
        if (request.toObject().value(QLatin1String("method")).toString() == QLatin1String("GET"))
            out << request.toObject().value(QLatin1String("path")).toString();
    return out;
}

} // namespace

// ---- Images, on both desktops ----

TEST_P(OnEachDesktop, TypedLocalImageIsAppliedWhereItLies)
{
    // The path is typed with two spaces on either side and must end up in the field without them,
    // which shows that the input is trimmed before it is looked up. The blank inside the file name
    // has to survive that.
    const QString image = make_local_image(QStringLiteral("blue sky.png"), Qt::blue);
    // The return key runs the same flow as the button.
    seam(app()).ui()->urlInput->setText(QStringLiteral("  %1  ").arg(image));
    QTest::keyClick(seam(app()).ui()->urlInput, Qt::Key_Return);

    EXPECT_TRUE(shows(image));
    EXPECT_EQ(status(), format(QStringLiteral("status.genaral.image_applied"), QStringLiteral("blue sky.png")));
    // Despite its name, last_video() also gives the path of a still picture. The tests below use
    // it as the remembered wallpaper of either kind.
    EXPECT_EQ(last_video(), image);
    EXPECT_EQ(seam(app()).ui()->urlInput->text(), image);
    EXPECT_TRUE(buttons_enabled());
    EXPECT_TRUE(QDir(SAVES_DIR()).isEmpty()) << "a local file is not copied into the collection";
    EXPECT_EQ(answerer->count(), 0u);
}

TEST_P(OnEachDesktop, TypedImageAddressIsDownloadedIntoTheCollectionAndApplied)
{
    // Installed before the load starts, since the bar may already have been shown and hidden again
    // by the time the download is seen to end.
    ShownWatch bar(seam(app()).ui()->progressBar);
    // On an allowed domain the buttons come back while the download still runs.
    type_and_load(service->www_url(QStringLiteral("/files/wallpaper_1.jpg")));
    // Checked straight after the call, before anything waits for the download. Moving this below
    // the wait would prove nothing, because the buttons are expected to be enabled at the end
    // anyway.
    EXPECT_TRUE(buttons_enabled());

    const QString file = saved(QStringLiteral("wallpaper_1.jpg"));
    // The remembered path is the sign that the flow has ended: it changes to the new file after a
    // successful apply, so the checks that follow need no waits of their own for the picture or
    // the status.
    ASSERT_TRUE(wait_for_end([&] { return last_video() == file; })) << status().toStdString();
    EXPECT_TRUE(shows(file));
    EXPECT_EQ(status(), format(QStringLiteral("status.genaral.image_applied"), QStringLiteral("wallpaper_1.jpg")));
    EXPECT_EQ(seam(app()).ui()->urlInput->text(), file);
    EXPECT_TRUE(statuses().contains(text(QStringLiteral("status.genaral.connecting_to_server"))));
    EXPECT_TRUE(bar.shown);
    // The bar may go a little later than the wallpaper is remembered, so it gets its own wait
    // instead of an immediate check.
    EXPECT_TRUE(wait([&] { return seam(app()).ui()->progressBar->isHidden(); }, 10000)) << "idle: no progress bar";
}

TEST_P(OnEachDesktop, ServicePageAddressAndDownloadRedirect)
{
    struct Case {
        QString typed;
        QString saved_as; // empty: the name the worker takes from the final address
    };
    const Case cases[] = {
        // A page of the service that answers with its file directly: the id comes from the page.
        {service->www_url(QStringLiteral("/app_uri/img/2")), QStringLiteral("2.jpg")},
        {service->url(QStringLiteral("/app_uri/7")), QStringLiteral("7.jpg")},
        // The download redirect: resolved to its image first.
        {service->url(QStringLiteral("/program/pobierz_jpeg_v2.php?id=5")), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Taken anew for each address, because the last case has no name to wait for and its end
        // can be told just by a change. The first round goes from its starting value to 2.jpg, the
        // second from 2.jpg to 7.jpg. Two neighbouring cases that saved under the same name would
        // leave the second one waiting until it times out.
        const std::optional<QString> before = last_video();
        type_and_load(c.typed);
        ASSERT_TRUE(wait_for_end([&] { return last_video() != before && last_video().has_value(); }))
            << status().toStdString();
        const QString file = *last_video();
        // Compares the folder alone, which holds for the redirect case too, where the file name
        // cannot be foretold.
        EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(SAVES_DIR()).absolutePath());
        if (!c.saved_as.isEmpty()) {
            EXPECT_EQ(QFileInfo(file).fileName(), c.saved_as);
        }
        EXPECT_TRUE(shows(file));
        EXPECT_EQ(status(), format(QStringLiteral("status.genaral.image_applied"), QFileInfo(file).fileName()));
        EXPECT_EQ(answerer->count(), 0u);
    }
}

// Runs every OnEachDesktop test once per desktop, with desktop_name supplying the suffix of the
// test's name. A test that depends on one desktop's behaviour belongs in a plain fixture such as
// ApplyFlows instead.
INSTANTIATE_TEST_SUITE_P(Desktops, OnEachDesktop, ::testing::Values(Desktop::SimulatedWindows, Desktop::Gnome),
                         desktop_name);

// ---- Videos, on the simulated Windows desktop ----

using ApplyFlows = WindowTest;

TEST_F(ApplyFlows, TypedVideoAddressIsDownloadedAndPlayed)
{
    type_and_load(service->url(QStringLiteral("/files/video_1.mp4")));
    const QString file = saved(QStringLiteral("video_1.mp4"));
    // No status is checked before this wait, since the download and the player's start both put
    // their own messages in the line while they run.
    ASSERT_TRUE(wait_for_end([&] { return last_video() == file; })) << status().toStdString();
    EXPECT_TRUE(plays(file));
    EXPECT_EQ(status(), format(QStringLiteral("status.genaral.playing_video"), QStringLiteral("video_1.mp4")));
    EXPECT_EQ(seam(app()).ui()->urlInput->text(), file);
    // The download's last word is an empty status, before the engine's.
    const QStringList seen = statuses();
    // lastIndexOf gives -1 when no empty status was recorded, hence the check for at least 0
    // before the comparison. With a history ending in "", "playing" the indexes are n-2 and n-1
    // and the order holds; an empty status arriving last would have wiped the playing message.
    const qsizetype empty = seen.lastIndexOf(QString());
    ASSERT_GE(empty, 0);
    EXPECT_LT(empty, seen.lastIndexOf(status()));
    EXPECT_TRUE(seam(app()).ui()->progressBar->isHidden());
}

TEST_F(ApplyFlows, ServiceVideoAddressKeepsTheButtonsOffUntilItPlays)
{
    // The id differs on purpose from the number at the end of the address: the file must be called
    // 41.mp4 after the parameter, not 2.mp4 after the page.
    QVariantMap params{{QStringLiteral("id"), QStringLiteral("41")}};
    app().apply_wallpaper_from_uris(service->www_url(QStringLiteral("/app_uri/mp4/2")), WallpaperType::ANIMATED,
                                    params);
    EXPECT_TRUE(buttons_disabled());
    const QString file = saved(QStringLiteral("41.mp4"));
    ASSERT_TRUE(wait_for_end([&] { return last_video() == file; })) << status().toStdString();
    EXPECT_TRUE(plays(file));

    // Without an id the name is the time of the request.
    app().apply_wallpaper_from_uris(service->www_url(QStringLiteral("/app_uri/img/1")), WallpaperType::STATIC, {});
    // The name depends on the clock, so the wait looks for a change from the video's path rather
    // than for a given file.
    ASSERT_TRUE(wait_for_end([&] { return last_video() != file; })) << status().toStdString();
    const QString name = QFileInfo(*last_video()).fileName();
    // Ten digits of whole seconds, a dot, the fraction and the ending, for example
    // 1700000000.25.jpg. Unix time in seconds has ten digits until the year 2286.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{10}\.\d+\.jpg$)")).match(name).hasMatch())
        << name.toStdString();
    EXPECT_TRUE(shows(*last_video()));
    EXPECT_FALSE(seam(app()).controller()->current_is_video());
}

TEST_F(ApplyFlows, VideoAddressWithAQueryStringGetsASafeName)
{
    // The name is taken from the last part of the address together with its query. In
    // "video_2.webm?quality=hd&t=1" the question mark and both equals signs become underscores
    // while the ampersand stays, and .mp4 is added because the result does not end in it.
    app()._handle_remote_video(service->url(QStringLiteral("/files/video_2.webm?quality=hd&t=1")));
    const QString file = saved(QStringLiteral("video_2.webm_quality_hd&t_1.mp4"));
    // Read right after the call: the target path is settled when the worker is created, not when
    // the data arrives.
    EXPECT_EQ(seam(app()).direct_download_thread()->get_file_path(), file);
    ASSERT_TRUE(wait_for_end([&] { return last_video() == file; })) << status().toStdString();
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(plays(file));
}

// Looks at the path each worker was given, not at downloaded data, so the addresses need not lead
// to a file. Dots, backslashes, an empty last part, a device name, encoded slashes and control
// characters are tried both as part of the address and, for some, as a name handed in by the
// caller.
TEST_F(ApplyFlows, EveryDerivedFileNameStaysInTheCollection)
{
    const QString base = service->url(QStringLiteral("/nothing/"));
    struct Case {
        QString url;
        // No value lets the name be derived from the address; a value is passed on as the caller's
        // own name and must go through the same cleaning.
        std::optional<QString> file_name;
    };
    const Case cases[] = {
        {base + QStringLiteral(".."), std::nullopt},
        {base + QStringLiteral("a\\..\\..\\evil.mp4"), std::nullopt},
        {base, std::nullopt},
        {base + QStringLiteral("CON.mp4"), std::nullopt},
        {base + QStringLiteral("x?next=..&y=..%2F..%2Fz"), std::nullopt},
        {base + QStringLiteral("clip\tname\x01.mp4"), std::nullopt},
        {base + QStringLiteral("v.mp4"), QStringLiteral("../../outside.mp4")},
        {base + QStringLiteral("v.mp4"), QStringLiteral("..")},
    };
    const QString saves = QDir(SAVES_DIR()).absolutePath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        app()._handle_remote_video(c.url, c.file_name);
        // Guards the dereference on the next line, and shows that an odd name is made usable
        // rather than leading to no download at all.
        ASSERT_TRUE(seam(app()).direct_download_thread());
        const QFileInfo target(seam(app()).direct_download_thread()->get_file_path());
        EXPECT_EQ(target.absolutePath(), saves);
        EXPECT_NE(target.fileName(), QStringLiteral("."));
        EXPECT_NE(target.fileName(), QStringLiteral(".."));
        // On Linux a backslash is an ordinary character in a file name, so the folder check above
        // would let it pass there. On Windows the same name would be split into folders.
        EXPECT_FALSE(target.fileName().contains(QLatin1Char('\\')));
        EXPECT_FALSE(target.fileName().contains(QLatin1Char('=')));
        // Windows reserves CON as a device name even when an ending follows, so CON.mp4 could not
        // be used as a file there.
        EXPECT_FALSE(target.fileName().startsWith(QLatin1String("CON.")));
        // Stops the worker before the next case starts another. The path has been read by now, and
        // the outcome of the download is of no interest.
        seam(app()).direct_download_thread()->cancel();
    }
    // The image way has its own entry point and worker, so the names are tried there too. The
    // second one mixes both separators: it must not create or expect a folder "a" inside the
    // collection.
    for (const QString& name : {QStringLiteral("../up.jpg"), QStringLiteral("a/b\\c.jpg")}) {
        app()._handle_remote_image(base + QStringLiteral("x.jpg"), name);
        EXPECT_EQ(QFileInfo(seam(app()).image_download_thread()->target_path()).absolutePath(), saves);
        seam(app()).image_download_thread()->cancel();
    }
    // Cancelling is a request, and a worker may still be finishing. The checks for stray files
    // count for something only after the last one has ended and its queued signals have been
    // delivered.
    EXPECT_TRUE(wait([&] { return seam(app()).running_downloads() == 0; }, 30000));
    pump_for(100);
    // Nothing was written beside the collection.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(saves).absolutePath() + QStringLiteral("/outside.mp4")));
    // This is where "../up.jpg" would land if it were joined to the collection's path as it
    // stands.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(saves).absolutePath() + QStringLiteral("/up.jpg")));
}

TEST_F(ApplyFlows, SafeFileNameKeepsTheReplacementsAndTheSharedRule)
{
    struct Case {
        QString in;
        QString out;
    };
    // Each forbidden character becomes one underscore, so a=b<c turns into a_b_c and the length
    // stays the same; ".." becomes two underscores. A reserved name gets an underscore in front
    // instead: nul.mp4 becomes _nul.mp4. In the last case the zero character is replaced first,
    // and since nul_x is no longer reserved, no prefix is added.
    const Case cases[] = {
        {QStringLiteral("a=b<c>d:e\"f|g?h*i/j.mp4"), QStringLiteral("a_b_c_d_e_f_g_h_i_j.mp4")},
        {QStringLiteral("back\\slash.mp4"), QStringLiteral("back_slash.mp4")},
        {QStringLiteral(".."), QStringLiteral("__")},
        {QStringLiteral("nul.mp4"), QStringLiteral("_nul.mp4")},
        {QStringLiteral("plain name.mp4"), QStringLiteral("plain name.mp4")},
        {QString(QStringLiteral("nul")) + QChar(0) + QStringLiteral("x"), QStringLiteral("nul_x")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VelloriaApp::_get_safe_filename(c.in), c.out) << c.in.toStdString();
}

// ---- Failures: buttons end enabled and the wallpaper stays ----

TEST_F(ApplyFlows, HtmlInsteadOfAnImageIsDeletedAndReported)
{
    // Compared as a whole at the end, which catches a change to the wallpaper that is made during
    // the flow and not undone.
    const Snapshot before = snapshot();
    // The makers' pages answer HTML for any path below them.
    type_and_load(service->www_url(QStringLiteral("/makers/fake.jpg")));
    // A failed load does not change the remembered wallpaper, so the message box is what marks the
    // end here.
    ASSERT_TRUE(wait_for_end([&] { return answerer->count() > 0; })) << status().toStdString();

    EXPECT_EQ(answerer->last().icon, QMessageBox::Critical);
    EXPECT_EQ(answerer->last().title, QStringLiteral("File Error"));
    EXPECT_EQ(answerer->last().text,
              QStringLiteral("The downloaded file is not a valid wallpaper file. Operation cancelled."));
    // The download itself succeeded and had written its file; it is the check of the content that
    // has to remove it, or a page of HTML would stay in the collection under a picture's name.
    EXPECT_FALSE(QFileInfo::exists(saved(QStringLiteral("fake.jpg"))));
    EXPECT_EQ(status(), text(QStringLiteral("status.genaral.invalid_media_file")));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(last_video(), std::nullopt);
}

// Runs the same failure through both workers, the video's and the image's, as each has its own
// wording in the box. The status line and the buttons must come out the same.
TEST_F(ApplyFlows, DownloadErrorIsReported)
{
    struct Case {
        QString file;
        QString status;
        QString box;
    };
    const Case cases[] = {
        {QStringLiteral("video_1.mp4"), QStringLiteral("500"),
         QStringLiteral("The video could not be downloaded: the server answered 500 Internal Server Error")},
        {QStringLiteral("wallpaper_1.jpg"), QStringLiteral("404"),
         QStringLiteral("The image could not be downloaded: the server answered 404 Not Found")},
    };
    // What stands behind the box while it is open.
    QString status_behind;
    // Starts as false so that the check fails if the box is never shown.
    bool enabled_behind = false;
    // Reads the window at the moment the box opens. A flow that enabled the buttons just after the
    // box was closed would look right in the end state, yet leave the window locked behind the
    // message.
    answerer->on_shown = [&](const MessageBoxRecord&) {
        status_behind = status();
        enabled_behind = buttons_enabled();
    };
    // Another host than the service's keeps the buttons off while the download runs.
    get_config().set(QStringLiteral("allowed_domains"),
                     QStringList{QStringLiteral("localhost:%1").arg(service->port())});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Drops the previous round's box; otherwise the wait below would be satisfied at once by
        // the first case's answer.
        answerer->clear();
        // Set again in each round because the two files need different answers from the same path
        // prefix.
        ASSERT_TRUE(
            service->set_faults(QStringLiteral("/files/"), QUrlQuery{{QStringLiteral("_status"), c.status}}, 1));
        const Snapshot before = snapshot();
        type_and_load(service->url(QStringLiteral("/files/") + c.file));
        ASSERT_TRUE(wait_for_end([&] { return answerer->count() > 0; })) << status().toStdString();

        EXPECT_EQ(answerer->last().title, QStringLiteral("Download Error"));
        EXPECT_EQ(answerer->last().text, c.box);
        EXPECT_EQ(status_behind, text(QStringLiteral("status.genaral.download_failed")));
        EXPECT_TRUE(enabled_behind);
        EXPECT_EQ(status(), text(QStringLiteral("status.genaral.download_failed")));
        EXPECT_FALSE(QFileInfo::exists(saved(c.file)));
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(wait([&] { return seam(app()).ui()->progressBar->isHidden(); }, 5000));
    }
}

TEST_F(ApplyFlows, RefusedWallpaperIsAFailure)
{
    // A first picture is applied successfully so that there is a wallpaper to keep. Without it the
    // test could not tell "unchanged" from "nothing set so far".
    const QString first = make_local_image(QStringLiteral("first.png"), Qt::green);
    type_and_load(first);
    ASSERT_TRUE(shows(first));

    tree->desktop()->set_wallpaper_fails(true);
    const Snapshot before = snapshot();
    const QString second = make_local_image(QStringLiteral("second.png"), Qt::yellow);
    // No wait follows: a local picture is applied, or refused, before the call returns.
    type_and_load(second);

    EXPECT_EQ(status(), text(QStringLiteral("status.genaral.failed_to_change_wallpaper")));
    // The refused file must not be remembered, because the remembered path has to go on naming
    // what the desktop really shows.
    EXPECT_EQ(last_video(), first);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(buttons_enabled());
    ASSERT_EQ(answerer->count(), 1u);
    EXPECT_EQ(answerer->last().title, QStringLiteral("Error"));
    EXPECT_TRUE(answerer->last().text.startsWith(QStringLiteral("Failed to apply image: ")))
        << answerer->last().text.toStdString();
    // Searches the whole history of the status line, so a success message shown for an instant and
    // then overwritten is caught as well.
    EXPECT_FALSE(
        statuses().contains(format(QStringLiteral("status.genaral.image_applied"), QStringLiteral("second.png"))));
}

TEST_F(ApplyFlows, RefusedImageLeavesAPlayingVideoPlaying)
{
    const QString video = make_local_video(QStringLiteral("loop.mp4"));
    type_and_load(video);
    ASSERT_TRUE(wait_for_end([&] { return last_video() == video; })) << status().toStdString();
    ASSERT_TRUE(plays(video));

    // Turned on after the video has started, so that the refusal concerns the still picture alone.
    tree->desktop()->set_wallpaper_fails(true);
    const QString image = make_local_image(QStringLiteral("still.png"), Qt::cyan);
    // The result is false and the player is still there, which means that the video may not be
    // given up until the desktop has taken the picture. Stopping it first would leave the user
    // with neither.
    EXPECT_FALSE(app()._apply_image(image));
    EXPECT_TRUE(plays(video));
    EXPECT_EQ(last_video(), video);
    EXPECT_TRUE(buttons_enabled());
}

TEST_F(ApplyFlows, ADesktopWithNoKnownWayIsNamedInTheStatusLine)
{
    // The backend is shared by the whole process. The fixture's own one is kept here and put back
    // before the first check, so that a failing check or the clean-up does not run against the
    // unknown desktop.
    const PlatformBackend fixture = platform_backend();
    PlatformBackend unknown;
    unknown.os = OsKind::Linux;
    unknown.name = QStringLiteral("Linux");
    unknown.wallpaper = std::make_shared<UnknownDesktopWallpaper>(QStringLiteral("Weird"), QStringLiteral("x11"));
    platform_testing::set_backend(unknown);
    const QString image = make_local_image(QStringLiteral("anywhere.png"), Qt::cyan);
    // The outcome is stored instead of being checked in place, because the backend has to be
    // restored first.
    const bool applied = app()._apply_image(image);
    platform_testing::set_backend(fixture);

    EXPECT_FALSE(applied);
    // Here the reason follows the general text after a colon, unlike the plain failure in
    // RefusedWallpaperIsAFailure, where the status is the general text alone. The desktop and
    // session are those given to the backend above.
    EXPECT_EQ(status(), text(QStringLiteral("status.genaral.failed_to_change_wallpaper")) +
                            QStringLiteral(": No way is known to set the wallpaper on this desktop "
                                           "(XDG_CURRENT_DESKTOP Weird, session x11)"));
    EXPECT_FALSE(
        statuses().contains(format(QStringLiteral("status.genaral.image_applied"), QStringLiteral("anywhere.png"))));
}

// A file named as a video that holds none: the player refuses it, from idle and while playing.
class FailedVideo : public ApplyFlows, public ::testing::WithParamInterface<bool> {};

// Whatever was remembered before the attempt must still be remembered after it: the picture
// kept.png when started from idle, or the video loop.mp4 when one is already playing.
TEST_P(FailedVideo, IsNotRememberedAsTheLastWallpaper)
{
    const bool while_playing = GetParam();
    // Shortens the time allowed for the player to become ready, so that a file which cannot be
    // played fails within seconds.
    WallpaperController::TestSeam::timing(*seam(app()).controller()).ready_timeout_s = 3.0;
    QString remembered = make_local_image(QStringLiteral("kept.png"), Qt::cyan);
    ASSERT_TRUE(app()._apply_image(remembered));
    if (while_playing) {
        remembered = make_local_video(QStringLiteral("loop.mp4"));
        type_and_load(remembered);
        ASSERT_TRUE(wait_for_end([&] { return last_video() == remembered; })) << status().toStdString();
    }
    // Confirms the starting point for both variants; the final check compares against this same
    // value.
    ASSERT_EQ(last_video(), remembered);

    // The .mp4 ending sends the file down the video's way, while its content is plain text. The
    // failure therefore comes from the player and not from the check of the file type.
    const QString words = make_temp_dir(QStringLiteral("words")) + QStringLiteral("/notes.mp4");
    QFile f(words);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some words, no pictures\n");
    f.close();
    app()._apply_wallpaper_from_path(words);
    // Looks through the recorded statuses rather than at the current one, which may have moved on
    // by the time the condition is tested.
    ASSERT_TRUE(wait_for_end([&] {
        return statuses().contains(text(QStringLiteral("status.genaral.failed_to_change_wallpaper")));
    })) << statuses().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(last_video(), remembered);
    EXPECT_FALSE(
        statuses().contains(format(QStringLiteral("status.genaral.playing_video"), QStringLiteral("notes.mp4"))));
}

// The value becomes a readable ending of the test's name: false gives a_picture and true gives
// a_playing_video. Such names have to be unique and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(From, FailedVideo, ::testing::Values(false, true),
                         [](const auto& case_info) { return case_info.param ? "a_playing_video" : "a_picture"; });

TEST_F(ApplyFlows, VanishedFiles)
{
    // Covers the three parts below together: none of them may touch the wallpaper, so one
    // comparison at the end is enough.
    const Snapshot before = snapshot();

    // A downloaded file gone before it is checked.
    app()._on_image_download_done(saved(QStringLiteral("gone.jpg")));
    // Exactly one box shows that the failure is reported once and that no attempt to apply the
    // file follows it.
    ASSERT_EQ(answerer->count(), 1u);
    EXPECT_EQ(answerer->last().title, QStringLiteral("File Error"));
    EXPECT_EQ(answerer->last().text, QStringLiteral("The file is no longer available. Operation cancelled."));
    EXPECT_TRUE(buttons_enabled());

    // A file gone before the engine gets it (the scheduler's path): the second attempt fails too.
    EXPECT_FALSE(app()._apply_image(saved(QStringLiteral("gone.png"))));
    EXPECT_EQ(answerer->last().title, QStringLiteral("Error"));
    EXPECT_EQ(status(), text(QStringLiteral("status.genaral.failed_to_change_wallpaper")));
    // The detailed reason, with the full path, goes to the log, while the status line keeps to the
    // general text.
    EXPECT_TRUE(log->has(LogLevel::Error, QStringLiteral("Failed to apply image: Image file not found: ") +
                                              saved(QStringLiteral("gone.png"))));
    EXPECT_TRUE(buttons_enabled());

    // A typed path to a file that no longer exists is no input at all.
    const QString typed = make_local_image(QStringLiteral("soon gone.jpg"), Qt::red);
    // The file is created and then removed so that the typed path has a valid form and an existing
    // folder, and fails for the lack of the file alone.
    QFile::remove(typed);
    type_and_load(typed);
    EXPECT_EQ(answerer->last().text, QStringLiteral("Input not recognized: ") + typed);
    EXPECT_TRUE(buttons_enabled());
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(last_video(), std::nullopt);
}

TEST_F(ApplyFlows, NoNetwork)
{
    velloria::set_connectivity_target(QStringLiteral("127.0.0.1"), tools::LoopbackHttpServer::unused_port());
    const Snapshot before = snapshot();
    const QString unable = text(QStringLiteral("status.genaral.unable_to_connect"));

    type_and_load(service->url(QStringLiteral("/files/wallpaper_2.png")));
    EXPECT_EQ(status(), unable);
    EXPECT_TRUE(buttons_enabled());

    // Empties the line first; otherwise the second check could pass on the message left by the
    // first address.
    app()._set_status(QString());
    type_and_load(service->www_url(QStringLiteral("/app_uri/img/4")));
    EXPECT_EQ(status(), unable);
    EXPECT_TRUE(buttons_enabled()) << "the load button switched off by the first stage comes back";

    // Gives a download started by mistake the time to reach the service before the log is read.
    pump_for(200);
    EXPECT_EQ(fetched_paths(*service), QStringList());
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(answerer->count(), 0u);
}

TEST_F(ApplyFlows, TypedInputThatNamesNothing)
{
    // A path that exists but is a folder, which is a different case from a path that does not
    // exist: the two lead to different messages.
    const QString folder = make_temp_dir(QStringLiteral("a folder"));
    struct Case {
        QString typed;
        QString title;
        QString message;
    };
    const Case cases[] = {
        {QStringLiteral("   "), text(QStringLiteral("dialog.warning.empty_url_field_title")),
         text(QStringLiteral("dialog.warning.empty_url_field_message"))},
        {QStringLiteral("no/such/place.jpg"), QStringLiteral("Error"),
         QStringLiteral("Input not recognized: no/such/place.jpg")},
        // Not a direct input: the indirect way finds no id.
        {folder, text(QStringLiteral("dialog.warning.invalid_url_title")),
         text(QStringLiteral("dialog.warning.invalid_url_message"))},
        // The redirect that leads nowhere.
        {service->url(QStringLiteral("/program/pobierz_jpeg_v2.php?id=5&_status=404")),
         text(QStringLiteral("dialog.warning.unsupported_url_title")),
         text(QStringLiteral("dialog.warning.unsupported_url_message"))},
    };
    const Snapshot before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Makes the count below stand for this case alone, so that a second box in the same flow
        // would be noticed.
        answerer->clear();
        type_and_load(c.typed);
        // Checked without waiting: each of these inputs is turned down before the call returns,
        // the unresolved redirect included.
        ASSERT_EQ(answerer->count(), 1u);
        EXPECT_EQ(answerer->last().icon, QMessageBox::Warning);
        EXPECT_EQ(answerer->last().title, c.title);
        EXPECT_EQ(answerer->last().text, c.message);
        EXPECT_TRUE(buttons_enabled());
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(last_video(), std::nullopt);
}

TEST_F(ApplyFlows, AnAddressOnAnotherHostKeepsTheButtonsOffUntilApplied)
{
    // 127.0.0.1 stays allowed only without its port: the address is then not the service's.
    get_config().set(QStringLiteral("allowed_domains"),
                     QStringList{QStringLiteral("localhost:%1").arg(service->port())});
    type_and_load(service->url(QStringLiteral("/files/wallpaper_2.png")));
    // The counterpart of the test with an allowed address, where the buttons come back while the
    // download still runs. Here they must still be off when the call returns.
    EXPECT_TRUE(buttons_disabled());
    const QString file = saved(QStringLiteral("wallpaper_2.png"));
    ASSERT_TRUE(wait_for_end([&] { return last_video() == file; })) << status().toStdString();
    EXPECT_TRUE(shows(file));
}

TEST_F(ApplyFlows, BrowseButtonOpensTheWebSite)
{
    // Routed to a handler the test owns; no browser starts.
    UrlCatcher catcher;
    // Qt calls the named slot on the catcher for http addresses in the whole process, so the
    // handler is in force just around the click.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    seam(app()).ui()->browseButton->click();
    // Removed before the checks, since a failed ASSERT leaves the test at once and the catcher, a
    // local object, would be gone while still registered.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.at(0), QUrl(service->base()));
}

TEST_F(ApplyFlows, PanoramicBuildShowsProgressUntilTheVideoPlays)
{
    // Two monitors in the single layout: the video is first built into a panorama.
    window.reset();
    // Two screens side by side, 1920x1080 at the left and 3200x720 starting at x = 1920. Together
    // they span 5120 pixels in width, with unequal heights.
    tree->desktop()->set_monitor_rects({{0, 0, 1920, 1080}, {1920, 0, 3200, 720}});
    tree->write_settings(QStringLiteral("[settings]\nmode = \"single\"\n"));
    // The window is built anew after the monitors and the settings file have been changed, so that
    // it starts with both. The old one is gone by then and cannot write its own settings over
    // these.
    window = std::make_unique<VelloriaApp>();
    // The controller belongs to the new window, so timings given to the earlier one do not carry
    // over and have to be set again.
    WallpaperController::TestSeam::timing(*seam(*window).controller()) = {30, 10, 10, 10, 2, 15.0};

    QProgressBar* bar = seam(app()).ui()->progressBar;
    ShownWatch shown(bar);
    // Starts below the bar's range, so that -1 means no value came at all and 0 means it did not
    // advance. The check further down needs a value above 0.
    int highest = -1;
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) { highest = std::max(highest, value); });

    const QString video = make_local_video(QStringLiteral("wide.mp4"));
    type_and_load(video);
    // Checked right after the call returns: the build must still be going, which shows that the
    // window is not held up by it.
    EXPECT_TRUE(seam(app()).controller()->running_build()) << "the build runs on its own thread";
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(buttons_disabled());

    // Two minutes instead of the usual limit, because a whole video has to be encoded before the
    // player can start.
    ASSERT_TRUE(wait_for_end([&] { return last_video() == video; }, 120000)) << status().toStdString();
    EXPECT_EQ(status(), format(QStringLiteral("status.genaral.playing_video"), QStringLiteral("wide.mp4")));
    EXPECT_TRUE(seam(app()).controller()->current_is_video());
    EXPECT_TRUE(shown.shown);
    EXPECT_GT(highest, 0) << "the build's percentages reach the bar";
    EXPECT_TRUE(wait([&] { return bar->isHidden(); }, 10000));
}

// The flows wait with the event loop turning; the window may go in the middle of one.
TEST_F(ApplyFlows, TheWindowEndingDuringAVideoStartLeavesNoPlayer)
{
    const QString video = make_local_video(QStringLiteral("short.mp4"));
    // Long delays stretch the start, so that the 5 ms timer below finds plenty of chances to fire
    // in the middle of it.
    WallpaperController::TestSeam::timing(*seam(app()).controller()) = {400, 400, 400, 400, 400, 15.0};
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Waits for two recorded calls so that the start is well under way when the window goes.
        // The timer keeps firing afterwards, hence the check that the window still exists.
        if (window && tree->calls().size() >= 2)
            window.reset();
    });
    watch.start();
    type_and_load(video);
    watch.stop();
    // If the window were still there, the timer would not have run during the start and the checks
    // below would prove nothing.
    ASSERT_FALSE(window) << "the start let the event loop turn";
    const auto runs = tree->calls_of(QStringLiteral("run"));
    // One run shows that a player was started before the window ended, and that the interrupted
    // flow did not try a second time.
    ASSERT_EQ(runs.size(), 1u);
    for (const QJsonObject& call : tree->calls()) {
        // A process that can no longer be looked up counts as ended, just like one that is found
        // but not running.
        const auto process = inspect_process(call.value(QLatin1String("pid")).toInteger());
        EXPECT_FALSE(process && is_process_running(*process)) << QJsonDocument(call).toJson().toStdString();
    }
    EXPECT_TRUE(tree->calls_of(QStringLiteral("ls")).empty());
}

TEST_F(ApplyFlows, TheWindowEndingWhileAnAddressResolvesStartsNoDownload)
{
    // The answer is held back for 1500 ms and the window is ended after 300 ms, so the end falls
    // inside the wait for the address. Bringing the two times close together would make the test
    // depend on luck.
    ASSERT_TRUE(service->set_faults(QStringLiteral("/app_uri/"),
                                    QUrlQuery{{QStringLiteral("_delay_ms"), QStringLiteral("1500")}}, -1));
    QTimer::singleShot(300, [&] { window.reset(); });
    app().apply_wallpaper_from_uris(service->www_url(QStringLiteral("/app_uri/img/1")), WallpaperType::STATIC,
                                    {{QStringLiteral("id"), QStringLiteral("7")}});
    // The call has returned although its window is gone, so the flow has to notice that and touch
    // nothing of the window after its wait.
    ASSERT_FALSE(window);
    QTest::qWait(300);
    // The resolve itself may still follow its redirect (HEAD); no download (GET) follows it.
    for (const QJsonValue& request : service->requests()) {
        // Both conditions are needed: a HEAD may come from resolving the address, and a GET
        // outside /files/ is not a download of a wallpaper.
        const QJsonObject r = request.toObject();
        EXPECT_FALSE(r.value(QLatin1String("method")).toString() == QLatin1String("GET") &&
                     r.value(QLatin1String("path")).toString().startsWith(QLatin1String("/files/")));
    }
    EXPECT_FALSE(QFileInfo::exists(saved(QStringLiteral("7.jpg"))));
}

// Unlike the typed picture, the shuffle has an announcement of its own, which must not appear when
// the desktop has refused the downloaded file.
TEST_F(ApplyFlows, AShuffledImageTheDesktopRefusesIsNotAnnouncedAsSet)
{
    tree->desktop()->set_wallpaper_fails(true);
    const Snapshot before = snapshot();
    seam(app()).ui()->randomButton->click();
    ASSERT_TRUE(wait_for_end([&] { return answerer->count() > 0; })) << status().toStdString();
    pump_for(100);

    EXPECT_EQ(answerer->last().title, QStringLiteral("Error"));
    EXPECT_EQ(status(), text(QStringLiteral("status.genaral.failed_to_change_wallpaper")));
    // Formatting with an empty name leaves the fixed beginning of the message, which then matches
    // whatever name the shuffle picked. This works as long as the name stands at the end of the
    // text.
    const QString announced = format(QStringLiteral("status.genaral.online_wallpaper_set"), QString());
    for (const QString& seen : statuses())
        EXPECT_FALSE(seen.startsWith(announced)) << seen.toStdString();
    EXPECT_EQ(snapshot(), before);
}

// The address field takes what the drop area takes, and a local file needs no network.
TEST_F(ApplyFlows, TypedInputTakesTheFilesTheDropAreaTakes)
{
    const QString webp = make_temp_dir(QStringLiteral("webp")) + QStringLiteral("/Leaves.WebP");
    {
        // The inner block closes the file, and so writes it out, before the path is used.
        QFile file(webp);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The picture is fetched while the service can be reached; it is a local file by the time
        // it is typed in the offline round.
        file.write(service->get(service->file_url(QStringLiteral("wallpaper_3.webp"))).body);
    }
    struct Case {
        QString typed;
        // Empty when the typed path itself becomes the wallpaper; set for the address, where the
        // saved copy does.
        QString applied; // the file that becomes the wallpaper
        bool offline;
    };
    const Case cases[] = {
        {make_local_image(QStringLiteral("LOUD.JPG"), Qt::magenta), QString(), false},
        {make_local_image(QStringLiteral("Mixed.Png"), Qt::darkGreen), QString(), true},
        {webp, QString(), true},
        {service->url(QStringLiteral("/files/wallpaper_3.webp")), saved(QStringLiteral("wallpaper_3.webp")), false},
    };
    // The stand-in's WebP is a picture of more than one colour; the composed wallpaper shows it.
    const auto shown_webp = [&] {
        // Compares the corner with the centre: had the picture been lost, a plain background would
        // give the same colour at both points.
        const QImage shown(stitched_wallpaper_path());
        return snapshot().wallpaper == QDir::toNativeSeparators(stitched_wallpaper_path()) && !shown.isNull() &&
               shown.pixel(0, 0) != shown.pixel(shown.width() / 2, shown.height() / 2);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Set in each round for both kinds, since the offline target of one case would otherwise
        // still hold for the address that follows.
        velloria::set_connectivity_target(QStringLiteral("127.0.0.1"),
                                          c.offline ? tools::LoopbackHttpServer::unused_port() : service->port());
        const QString file = c.applied.isEmpty() ? c.typed : c.applied;
        answerer->clear();
        type_and_load(c.typed);
        ASSERT_TRUE(wait_for_end([&] { return last_video() == file; })) << status().toStdString();
        // The test's own reader has no WebP: that picture is compared by the engine's output.
        if (file.endsWith(QLatin1String("webp"), Qt::CaseInsensitive))
            EXPECT_TRUE(shown_webp());
        else
            EXPECT_TRUE(shows(file));
        EXPECT_EQ(status(), format(QStringLiteral("status.genaral.image_applied"), QFileInfo(file).fileName()));
        EXPECT_EQ(answerer->count(), 0u);
        // The log is not cleared between the rounds, so a failed first attempt in an earlier case
        // would show here too, even if the second attempt had succeeded.
        EXPECT_FALSE(log->has(LogLevel::Error, QStringLiteral("Failed to apply image"))) << "applied at the first try";
    }

    // The upload area's file dialog offers the same kinds.
    QString filter;
    // Takes the place of the real dialog, which would block the test. It notes the filter and
    // returns an empty string, the way a cancelled Qt file dialog does, so no file is applied.
    seam(app()).open_file_dialog() = [&](QWidget*, const QString&, const QString&, const QString& offered) {
        filter = offered;
        return QString();
    };
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    app().upload_area_mousePressEvent(&press);
    // Both spellings are looked for because name filters can be case-sensitive, and then LOUD.JPG
    // would not be listed under *.jpg.
    for (const char* pattern : {"*.webp", "*.WEBP", "*.jpg", "*.JPG", "*.png", "*.jpeg", "*.mp4", "*.mov"})
        EXPECT_TRUE(filter.contains(QLatin1String(pattern))) << pattern << " in " << filter.toStdString();
}

TEST_F(ApplyFlows, AnUnsupportedLocalFileTypeLeavesTheButtonsEnabled)
{
    const QString notes = make_temp_dir(QStringLiteral("notes")) + QStringLiteral("/notes.txt");
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    // Switched off first, as they are in the middle of a flow. Otherwise the final check would
    // hold even if the refusal did nothing to the buttons.
    app().active_buttons(false);
    app()._handle_local_file(notes);
    ASSERT_EQ(answerer->count(), 1u);
    EXPECT_EQ(answerer->last().title, text(QStringLiteral("dialog.warning.unsupported_file_title")));
    EXPECT_TRUE(buttons_enabled());
}

// A reset ends the downloads still running: nothing they fetch becomes the wallpaper.
TEST_F(ApplyFlows, ResetStopsARunningDownload)
{
    const struct {
        const char* what;
        std::function<void()> start;
    } cases[] = {
        {"typed image", [&] { type_and_load(service->www_url(QStringLiteral("/files/wallpaper_1.jpg"))); }},
        {"typed video", [&] { type_and_load(service->url(QStringLiteral("/files/video_1.mp4"))); }},
        {"shuffle", [&] { seam(app()).ui()->randomButton->click(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The delay keeps the download open, so that the reset meets it while it is running.
        ASSERT_TRUE(service->set_faults(QStringLiteral("/files/"),
                                        QUrlQuery{{QStringLiteral("_delay_ms"), QStringLiteral("1500")}}, -1));
        c.start();
        // The shuffle keeps its worker apart from the typed downloads, so both places are counted.
        // A sum of 0 would mean that there was nothing to stop.
        ASSERT_GT(seam(app()).running_downloads() + (seam(app()).download_thread() ? 1 : 0), 0);
        // The answer is lined up beforehand, because the confirmation box opens inside the next
        // call, which does not return until it is answered.
        answerer->then_press(QMessageBox::YesRole);
        app()._perform_reset_with_confirmation();
        EXPECT_EQ(status(), text(QStringLiteral("status.genaral.reset_completed_successfully")));
        // What the reset put back stays.
        const Snapshot before = snapshot();
        // The state after the reset is compared once the workers have really ended, since it is a
        // late result that could still replace it.
        ASSERT_TRUE(
            wait([&] { return seam(app()).running_downloads() == 0 && !seam(app()).download_thread(); }, 30000));
        // Lets signals queued by the ended workers arrive; one that still led to an apply would
        // change the snapshot.
        pump_for(300);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(last_video(), std::nullopt);
        EXPECT_FALSE(seam(app()).controller()->current_is_video());
        EXPECT_EQ(status(), text(QStringLiteral("status.genaral.reset_completed_successfully")));
        ASSERT_TRUE(service->clear_faults());
    }
}

// The shuffle's downloads are named and checked as every download is.
TEST_F(ApplyFlows, ShuffleDownloadsAreCheckedByContentAndSafelyNamed)
{
    // A damaged file (the first 100 bytes of the picture) is not kept, and the shuffle falls
    // back to a local file of its kind.
    ASSERT_TRUE(service->set_faults(
        QStringLiteral("/files/"),
        QUrlQuery{{QStringLiteral("_no_length"), QStringLiteral("1")}, {QStringLiteral("_cut"), QStringLiteral("100")}},
        -1));
    const Snapshot before = snapshot();
    // With no length in the answer, the cut transfer looks complete, so the damage has to be found
    // in the content of the file.
    seam(app()).ui()->randomButton->click();
    // Two boxes are expected, in this order: the switch to local files, then the finding that
    // there are none, as the collection is empty.
    ASSERT_TRUE(wait_for_end([&] { return answerer->count() >= 2; })) << status().toStdString();
    ASSERT_TRUE(service->clear_faults());
    EXPECT_EQ(answerer->boxes()[0].title, text(QStringLiteral("dialog.warning.offile_shuffle_title")));
    EXPECT_EQ(answerer->boxes()[1].title, text(QStringLiteral("dialog.info.no_wallpaper_found_in_local_title")));
    // Hidden files are listed too, so a leftover partial file would be seen even under a name
    // starting with a dot.
    EXPECT_EQ(QDir(SAVES_DIR()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(snapshot(), before);

    // Names that would leave the collection.
    const QString base = service->url(QStringLiteral("/nothing/"));
    const QString saves = QDir(SAVES_DIR()).absolutePath();
    for (const bool animated : {true, false}) {
        for (const QString& tail :
             {QStringLiteral(".."), QStringLiteral("a\\..\\..\\evil.mp4"), QStringLiteral("CON.jpg")}) {
            SCOPED_TRACE((tail + (animated ? QStringLiteral(" video") : QStringLiteral(" image"))).toStdString());
            app().download_and_set_online_wallpaper(base + tail, animated);
            // The shuffle's slot holds either kind of worker. The cast to the common class gives
            // null for anything else, and the flag passed in the call then decides which of the
            // two classes to read the path from.
            auto* worker = qobject_cast<DownloadWorker*>(seam(app()).download_thread());
            ASSERT_NE(worker, nullptr);
            const QString target = animated ? static_cast<VideoDownloadThread*>(worker)->get_file_path()
                                            : static_cast<ImageDownloadThread*>(worker)->target_path();
            EXPECT_EQ(QFileInfo(target).absolutePath(), saves);
            EXPECT_FALSE(QFileInfo(target).fileName().contains(QLatin1Char('\\')));
            EXPECT_NE(QFileInfo(target).fileName(), QStringLiteral(".."));
            EXPECT_FALSE(QFileInfo(target).fileName().startsWith(QLatin1String("CON.")));
            worker->cancel();
        }
    }
    EXPECT_TRUE(wait([&] { return !seam(app()).download_thread(); }, 30000));
}

// A wallpaper number or an image download that turns out to be a video is named and played
// as the video it is.
TEST_F(ApplyFlows, AVideoBehindAnImageCommandIsNamedAndPlayedAsAVideo)
{
    // Both cases start as a request for a picture and end as a video, but at different points: the
    // first is recognised by its address before any download, the second by its content
    // afterwards, when 9.jpg has to become 9.mp4.
    struct Case {
        const char* what;
        std::function<void()> start;
        QString expected;
        bool by_address; // the final address names a video: downloaded as one, nothing renamed
    };
    const Case cases[] = {
        // The service's fourth wallpaper is a video.
        {"wallpaper number",
         [&] {
             app().handle_startup_uri(URIActions::ID, {{QStringLiteral("id"), QStringLiteral("4")}});
         },
         saved(QStringLiteral("4.mp4")), true},
        // The address names no kind; the content decides.
        {"image download",
         [&] {
             app()._handle_remote_image(service->url(QStringLiteral("/files/video_2.webm")), QStringLiteral("9.jpg"));
         },
         saved(QStringLiteral("9.mp4")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that the count at the end of the round covers this round alone.
        log->clear();
        // Remembered to see whether the image worker was replaced. For the video address it must
        // be the same as before, since the video's worker does the job.
        const QPointer<ImageDownloadThread> image_before = seam(app()).image_download_thread();
        c.start();
        if (c.by_address) {
            EXPECT_EQ(seam(app()).image_download_thread(), image_before)
                << "a video address went to the image download";
        }
        ASSERT_TRUE(wait_for_end([&] { return last_video() == c.expected; })) << status().toStdString();
        EXPECT_TRUE(plays(c.expected));
        EXPECT_EQ(answerer->count(), 0u);
        EXPECT_EQ(QDir(SAVES_DIR()).entryList({QStringLiteral("*.jpg")}, QDir::Files), QStringList())
            << "no misnamed file";
        // One correction is logged when the content decides. None may be logged when the address
        // had already named the kind, as the download was then a video's from the start.
        EXPECT_EQ(log->count_starting(LogLevel::Info, QStringLiteral("Downloaded file is a ")), c.by_address ? 0 : 1);
    }
}

// A shuffle whose download fails falls back to a local file of the kind it was asked for.
TEST_F(ApplyFlows, AFailedShuffleDownloadFallsBackToTheSameKind)
{
    const QString image = saved(QStringLiteral("mine.png"));
    // One file of each kind is placed in the collection, so a fallback that ignored the requested
    // kind would have a wrong one to choose.
    QFile::copy(make_local_image(QStringLiteral("mine.png"), Qt::darkBlue), image);
    const QString video = saved(QStringLiteral("mine.mp4"));
    ASSERT_TRUE(make_video(video));
    for (const bool animated : {true, false}) {
        SCOPED_TRACE(animated ? "animated" : "static");
        answerer->clear();
        ASSERT_TRUE(service->set_faults(QStringLiteral("/files/"),
                                        QUrlQuery{{QStringLiteral("_status"), QStringLiteral("500")}}, -1));
        (animated ? seam(app()).ui()->randomAnimButton : seam(app()).ui()->randomButton)->click();
        // The two rounds expect different files, so the second wait cannot be met by what the
        // first one left behind.
        ASSERT_TRUE(wait_for_end([&] { return last_video() == (animated ? video : image); })) << status().toStdString();
        ASSERT_TRUE(service->clear_faults());
        ASSERT_GE(answerer->count(), 1u);
        EXPECT_EQ(answerer->boxes()[0].title, text(QStringLiteral("dialog.warning.offile_shuffle_title")));
        if (animated)
            EXPECT_TRUE(plays(video));
        else
            EXPECT_TRUE(shows(image));
    }
}

// Each link action reaches the download of its own kind, asserted on the operation itself.
TEST_F(ApplyFlows, EachLinkActionStartsTheDownloadOfItsKind)
{
    // The action, its parameters, the kind of worker expected and the text that must stand in the
    // address field. Numbered links are shown in the short velloria: form, direct addresses as
    // they are.
    struct Case {
        QString action;
        QVariantMap params;
        bool video;
        QString shown;
    };
    const QString id = QStringLiteral("2");
    const Case cases[] = {
        {URIActions::MP4, {{QStringLiteral("id"), id}}, true, QStringLiteral("velloria:id-mp4/2")},
        {URIActions::MP4_ID, {{QStringLiteral("id"), id}}, true, QStringLiteral("velloria:id-mp4/2")},
        {URIActions::IMG, {{QStringLiteral("id"), id}}, false, QStringLiteral("velloria:id-img/2")},
        {URIActions::IMG_ID, {{QStringLiteral("id"), id}}, false, QStringLiteral("velloria:id-img/2")},
        {URIActions::ID, {{QStringLiteral("id"), QStringLiteral("1")}}, false, QStringLiteral("velloria:1")},
        {URIActions::DIRECT_URL_MP4,
         {{QStringLiteral("url"), service->www_url(QStringLiteral("/files/video_1.mp4"))}},
         true,
         service->www_url(QStringLiteral("/files/video_1.mp4"))},
        {URIActions::DIRECT_URL_IMG,
         {{QStringLiteral("url"), service->www_url(QStringLiteral("/files/wallpaper_2.png"))}},
         false,
         service->www_url(QStringLiteral("/files/wallpaper_2.png"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        log->clear();
        // Both workers are noted before the link is handled. A new one in the expected place, and
        // the same one as before in the other, shows that exactly the right kind was started.
        const QPointer<ImageDownloadThread> image_before = seam(app()).image_download_thread();
        const QPointer<VideoDownloadThread> video_before = seam(app()).direct_download_thread();
        app().handle_startup_uri(c.action, c.params);
        // Checked at once, before the download ends, because a finished flow puts the path of the
        // saved file into the field.
        EXPECT_EQ(seam(app()).ui()->urlInput->text(), c.shown);
        if (c.video) {
            EXPECT_TRUE(seam(app()).direct_download_thread() && seam(app()).direct_download_thread() != video_before);
            EXPECT_EQ(seam(app()).image_download_thread(), image_before);
        } else {
            EXPECT_TRUE(seam(app()).image_download_thread() && seam(app()).image_download_thread() != image_before);
            EXPECT_EQ(seam(app()).direct_download_thread(), video_before);
        }
        // The command's own kind, not a correction from the address.
        EXPECT_EQ(log->count_starting(LogLevel::Info, QStringLiteral("The address is a")), 0);
        // Lets this download finish before the next link starts, so that its late result cannot
        // disturb the workers noted in the next round.
        ASSERT_TRUE(wait_for_end([&] { return seam(app()).running_downloads() == 0; })) << status().toStdString();
        pump_for(50);
        // The condition is met from the start, so this line waits just for what wait_for_end
        // itself requires, and the next link begins from a window at rest.
        ASSERT_TRUE(wait_for_end([] { return true; }));
    }
}
