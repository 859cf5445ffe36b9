// The wallpaper library with a large collection beside an empty one, each measured in a process
// of its own (the real window, offscreen, on the simulated Windows desktop, the shipped
// stylesheet), on two cores (taskset -c 0,1) and on the whole machine; medians of the rounds.
//
//   show       construction to the first frame painted and the event loop free again
//   first      first frame to every tile on the first screen showing its thumbnail or placeholder
//   fill       the longest event-loop stall (a 5 ms probe timer) from the first frame to the first
//              screen complete: the scan's answer filling the grid and the first thumbnails
//   scroll     the longest event-loop stall (a 5 ms probe timer) while the grid is scrolled from
//              top to bottom, one screen every 16 ms, thumbnails loading as they come into view
//   rss        resident memory once scrolled (VmRSS), and its peak (VmHWM)
//
//   bench_library [--images 5000] [--videos 200] [--rounds 3] [--photo 1280x720]
//
// --photo sets the size of the collection's pictures (camera-sized: 6000x4000).

#include "ui_main_window.h"

#include "core/path_utils.h"
#include "engine/thumbnails.h"
#include "engine/video_tree.h"
#include "engine/wallpaper_controller.h"
#include "support/message_box_answerer.h"
#include "support/test_env.h"
#include "ui/icon_resources.h"
#include "ui/library/library_model.h"
#include "ui/library/library_view.h"
#include "ui/library/thumbnail_loader.h"
#include "ui/library/wallpaper_library.h"
#include "ui/velloria_app.h"
#include "ui/velloria_app_test_seam.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace velloria;

namespace {

double now_ms(const QElapsedTimer& clock)
{
    return clock.nsecsElapsed() / 1e6;
}

double proc_status_mb(const char* key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Runs the event loop until done() or the time-out; false on time-out. The loop sleeps between
// events (a 2 ms timer wakes it to look), so the bench itself takes no core from the workers.
bool pump_until(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(2);
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The longest gap between the ticks of a 5 ms timer, from construction to stop(), in ms.
class StallProbe {
public:
    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        gap_.start();
        timer_.start(5);
    }
    double stop()
    {
        tick();
        timer_.stop();
        return longest_;
    }

private:
    void tick()
    {
        longest_ = std::max(longest_, gap_.nsecsElapsed() / 1e6);
        gap_.restart();
    }
    QElapsedTimer gap_;
    QTimer timer_;
    double longest_ = 0;
};

bool first_screen_settled(WallpaperLibrary& lib)
{
    LibraryView* view = lib.view();
    QAbstractItemModel* model = view->model();
    const QRect area = view->viewport()->rect();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const QRect r = view->visualRect(index);
        if (r.top() > area.bottom())
            break;
        if (!r.intersects(area))
            continue;
        if (index.data(LibraryModel::ThumbnailStateRole).value<LibraryModel::ThumbnailState>() ==
            LibraryModel::ThumbnailState::Loading)
            return false;
    }
    return true;
}

// One measurement in this process: the collection at `collection`, the shared cache at `cache`.
int run_child(const QString& collection, const QString& cache)
{
    QElapsedTimer clock;
    clock.start();
    test::VideoTree tree;
    const WindowHandle player = tree.add_player_window();
    tree.set_listing(test::VideoTree::listing_line(player));
    // The program's collection is HOME/Velloria. HOME is the same for every run over one collection,
    // so a warm run finds the thumbnails under the same URIs a cold one stored.
    qputenv("HOME", QFile::encodeName(collection));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    QFile style(QStringLiteral(BENCH_SOURCE_ROOT) + QStringLiteral("/data/ui/style/style.qss"));
    if (style.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
    const double rss_before = proc_status_mb("VmRSS:");

    test::MessageBoxAnswerer answerer;
    const double t0 = now_ms(clock);
    auto window = std::make_unique<VelloriaApp>();
    bool painted = false;
    // Fired by a zero timer after the grid's first paint: the frame is up and the loop free.
    QObject::connect(seam(*window).library()->view(), &LibraryView::first_painted, [&] { painted = true; });
    window->show();
    pump_until([&] { return painted; }, 60000);
    const double t_show = now_ms(clock);
    WallpaperLibrary& lib = *seam(*window).library();

    // The scan's answer fills the grid on this thread: its stall counts as much as a scroll's.
    double t_scanned = 0;
    double t_first = 0;
    bool settled = false;
    StallProbe fill;
    if (qEnvironmentVariableIsSet("BENCH_TRACE"))
        QObject::connect(lib.loader(), &ThumbnailLoader::thumbnail_ready,
                         [&](const QString& path, qint64, const QImage&, bool) {
                             std::printf("trace %.1f %s\n", now_ms(clock) - t_show, qPrintable(path.section('/', -1)));
                         });
    pump_until([&] { return lib.scanned(); }, 60000);
    t_scanned = now_ms(clock);
    settled = pump_until([&] { return first_screen_settled(lib); }, 120000);
    t_first = now_ms(clock);
    const double fill_longest = fill.stop();

    // Scrolling the whole grid, one screen every 16 ms.
    QScrollBar* bar = lib.view()->verticalScrollBar();
    bool done = bar->maximum() == 0;
    QTimer stepper;
    stepper.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        if (bar->value() >= bar->maximum()) {
            done = true;
            return;
        }
        bar->setValue(bar->value() + lib.view()->viewport()->height());
    });
    StallProbe scroll;
    stepper.start(16);
    pump_until([&] { return done; }, 600000);
    const double longest = scroll.stop();
    const double rss = proc_status_mb("VmRSS:");
    const double hwm = proc_status_mb("VmHWM:");
    std::printf("RESULT items=%d show=%.1f scan=%.1f first=%.1f fill=%.1f scroll=%.1f rss=%.1f hwm=%.1f base=%.1f "
                "settled=%d\n",
                lib.model()->rowCount(), t_show - t0, t_scanned - t_show, t_first - t_show, fill_longest, longest, rss,
                hwm, rss_before, settled ? 1 : 0);
    std::fflush(stdout);
    seam(*window).controller()->force_stop();
    window.reset();
    return 0;
}

QImage distinct_picture(int i, QSize size)
{
    QImage image(size, QImage::Format_RGB888);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor::fromHsv((i * 47) % 360, 200, 230));
    g.setColorAt(1, QColor::fromHsv((i * 47 + 150) % 360, 220, 90));
    p.fillRect(image.rect(), g);
    p.setPen(QPen(Qt::white, 6));
    for (int k = 0; k < 12; ++k)
        p.drawEllipse(QPoint((k * 97 + i * 31) % size.width(), (k * 53 + i * 17) % size.height()), 20 + k * 3,
                      20 + k * 3);
    return image;
}

// The collection lies in `home`/Velloria, as the program finds it under a home folder.
bool make_collection(const QString& home, int images, int videos, QSize photo = {1280, 720})
{
    const QString root = home + QStringLiteral("/Velloria");
    for (const char* sub : {"Saves", "Favorites", "SuperWallpapers"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    const QString folders[3] = {root + QStringLiteral("/Saves"), root + QStringLiteral("/Favorites"),
                                root + QStringLiteral("/SuperWallpapers")};
    // A few distinct photos, copied: decoding costs the same as for distinct files.
    QStringList originals;
    for (int i = 0; i < 8; ++i) {
        const QString path = root + QStringLiteral("/original_%1.jpg").arg(i);
        if (!distinct_picture(i, photo).save(path, "JPG", 85))
            return false;
        originals << path;
    }
    const QString video = root + QStringLiteral("/original.mp4");
    if (videos > 0 && !test::make_video(video))
        return false;
    const QDateTime base = QDateTime::currentDateTime();
    int n = 0;
    const auto place = [&](const QString& from, const QString& name) {
        const QString to = folders[n % 3] + QLatin1Char('/') + name;
        if (!QFile::copy(from, to))
            return false;
        QFile file(to);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(base.addSecs(-60 * n), QFileDevice::FileModificationTime);
        ++n;
        return true;
    };
    for (int i = 0; i < images; ++i)
        if (!place(originals[i % originals.size()], QStringLiteral("image_%1.jpg").arg(i)))
            return false;
    for (int i = 0; i < videos; ++i)
        if (!place(video, QStringLiteral("video_%1.mp4").arg(i)))
            return false;
    for (const QString& o : originals)
        QFile::remove(o);
    QFile::remove(video);
    return true;
}

using Result = std::map<QString, double>;

std::optional<Result> run_case(const QStringList& prefix, const QString& collection, const QString& cache)
{
    QProcess child;
    QStringList args = prefix;
    args << QCoreApplication::applicationFilePath() << QStringLiteral("--child") << collection << cache;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(args.takeFirst(), args);
    if (!child.waitForFinished(900000))
        return std::nullopt;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        Result r;
        for (const QByteArray& field : line.mid(7).split(' ')) {
            const QList<QByteArray> kv = field.split('=');
            if (kv.size() == 2)
                r[QString::fromLatin1(kv[0])] = kv[1].toDouble();
        }
        return r;
    }
    return std::nullopt;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const auto& [name, value] :
         {std::pair{"VELLORIA_BUILD_ROOT", BENCH_BUILD_ROOT}, std::pair{"VELLORIA_DEV_ROOT", BENCH_DEV_ROOT},
          std::pair{"VELLORIA_SOURCE_ROOT", BENCH_SOURCE_ROOT}}) {
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, value);
    }
    test::install_test_environment();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("--child")) {
        velloria_init_icon_resources();
        return run_child(args[2], args[3]);
    }
    int images = 5000;
    int videos = 200;
    int rounds = 3;
    QSize picture_size(1280, 720);
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--images"))
            images = std::max(0, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--videos"))
            videos = std::max(0, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--photo")) {
            const QStringList wh = args[i + 1].split(QLatin1Char('x'));
            if (wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0)
                picture_size = QSize(wh[0].toInt(), wh[1].toInt());
        }
    }

    const QString work = test::make_temp_dir(QStringLiteral("bench-library"));
    const QString empty = work + QStringLiteral("/empty");
    const QString full = work + QStringLiteral("/full");
    QElapsedTimer made;
    made.start();
    if (!make_collection(empty, 0, 0) || !make_collection(full, images, videos, picture_size)) {
        std::printf("failed: the collection could not be made\n");
        return 1;
    }
    std::printf("collection: %d images (8 distinct %dx%d JPEGs, copied) and %d videos (one 320x180 clip, copied), "
                "made in %.1f s\n",
                images, picture_size.width(), picture_size.height(), videos, made.elapsed() / 1000.0);

    struct Machine {
        const char* name;
        QStringList prefix;
    };
    const Machine machines[] = {{"2 cores", {QStringLiteral("taskset"), QStringLiteral("-c"), QStringLiteral("0,1")}},
                                {"all cores", {}}};
    const char* cases[] = {"empty", "full, cold cache", "full, warm cache"};
    std::map<std::pair<int, int>, std::map<QString, std::vector<double>>> figures;
    for (int round = 0; round < rounds; ++round) {
        for (int m = 0; m < 2; ++m) {
            const QString cold = work + QStringLiteral("/cache-%1-%2").arg(round).arg(m);
            const QString empty_cache = work + QStringLiteral("/cache-empty-%1-%2").arg(round).arg(m);
            const std::pair<QString, QString> runs[] = {{empty, empty_cache}, {full, cold}, {full, cold}};
            for (int c = 0; c < 3; ++c) {
                const std::optional<Result> r = run_case(machines[m].prefix, runs[c].first, runs[c].second);
                if (!r) {
                    std::printf("failed: %s / %s gave no figures\n", machines[m].name, cases[c]);
                    return 1;
                }
                for (const auto& [key, value] : *r)
                    figures[{m, c}][key].push_back(value);
            }
        }
    }

    std::printf("\nmedians of %d rounds, each case a fresh process; the machine is shared, figures are noisy\n",
                rounds);
    std::printf("%-10s %-18s %6s %8s %8s %9s %9s %11s %8s %8s %7s\n", "machine", "collection", "items", "show ms",
                "scan ms", "first ms", "fill max", "scroll max", "rss MB", "peak MB", "growth");
    for (int m = 0; m < 2; ++m) {
        const double base_rss = median(figures[{m, 0}][QStringLiteral("rss")]);
        for (int c = 0; c < 3; ++c) {
            auto& f = figures[{m, c}];
            const double rss = median(f[QStringLiteral("rss")]);
            std::printf("%-10s %-18s %6.0f %8.1f %8.1f %9.1f %6.1f ms %8.1f ms %8.1f %8.1f %+7.1f\n", machines[m].name,
                        cases[c], median(f[QStringLiteral("items")]), median(f[QStringLiteral("show")]),
                        median(f[QStringLiteral("scan")]), median(f[QStringLiteral("first")]),
                        median(f[QStringLiteral("fill")]), median(f[QStringLiteral("scroll")]), rss,
                        median(f[QStringLiteral("hwm")]), rss - base_rss);
        }
    }
    // The decode itself beside the fastest plain way to get a picture that small from a JPEG
    // (libjpeg's reduced decode through QImageReader::setScaledSize), one thread, same files.
    {
        std::vector<double> engine_ms, reader_ms;
        for (int i = 0; i < std::min(images, 24); ++i) {
            const QString path = full + QStringLiteral("/Velloria/%1/image_%2.jpg")
                                            .arg(i % 3 == 0   ? QStringLiteral("Saves")
                                                 : i % 3 == 1 ? QStringLiteral("Favorites")
                                                              : QStringLiteral("SuperWallpapers"))
                                            .arg(i);
            QElapsedTimer t;
            t.start();
            const QImage a = decode_image_thumbnail(path, 256);
            engine_ms.push_back(t.nsecsElapsed() / 1e6);
            t.start();
            QImageReader reader(path);
            reader.setScaledSize(QSize(256, 256 * picture_size.height() / picture_size.width()));
            const QImage b = reader.read();
            reader_ms.push_back(t.nsecsElapsed() / 1e6);
            if (a.isNull() || b.isNull())
                std::printf("failed: %s did not decode\n", qPrintable(path));
        }
        std::printf("\none %dx%d JPEG to 256 px wide, median of %zu files, this process's cores: engine %.2f ms "
                    "(reduced decode + Lanczos3), QImageReader::setScaledSize %.2f ms\n",
                    picture_size.width(), picture_size.height(), engine_ms.size(), median(engine_ms),
                    median(reader_ms));
        // A camera-sized photo, which the fixture's copies are not.
        const QString photo = work + QStringLiteral("/photo.jpg");
        if (distinct_picture(3, {6000, 4000}).save(photo, "JPG", 90)) {
            std::vector<double> big_engine, big_reader;
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer t;
                t.start();
                decode_image_thumbnail(photo, 256);
                big_engine.push_back(t.nsecsElapsed() / 1e6);
                t.start();
                QImageReader reader(photo);
                reader.setScaledSize(QSize(256, 171));
                reader.read();
                big_reader.push_back(t.nsecsElapsed() / 1e6);
            }
            std::printf(
                "one 6000x4000 JPEG to 256x171, median of 5: engine %.2f ms, QImageReader::setScaledSize %.2f ms\n",
                median(big_engine), median(big_reader));
        }
    }
    std::printf("\ntargets: show as with the empty collection; first screen <= 1000 ms cold, <= 100 ms warm; scroll "
                "stalls <= 50 ms; growth <= 64 MB\n");
    if (qEnvironmentVariableIsEmpty("BENCH_KEEP"))
        QDir(work).removeRecursively();
    else
        std::printf("kept: %s\n", qPrintable(work));
    return 0;
}
