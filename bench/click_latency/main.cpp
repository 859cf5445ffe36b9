// From a click to what the user sees, each figure beside its reference, as medians of N runs
// (default 15), side by side on 2 cores (affinity 0,1, inherited by every child) and on the
// whole machine, in one run:
//   - relay: a second start, with a primary running, to its exit and to the primary's
//     "Primary received" line; reference: a bare QLocalSocket client sending to the same primary;
//   - cold start (no instance running) to the main window mapped (X11 MapNotify through xcb);
//     references: a bare Qt Widgets program mapping one window, and the window's own form with the
//     shipped stylesheet built and mapped by a bare program (the cost of this window at all);
//   - a local image and a local video typed into the address field, from the Return key to the
//     window's "applied" line; the video beside mpv alone (started idle like the program's
//     player, "loadfile" of the same file, until its "playback-restart" event).
//
//   bench_click_latency [--runs N] [--display :D] [--only relay|cold|enter, joined by +] [--layout DIR] [--baseline
//   DIR]
//
// --layout names another build's app/ folder (a velloria executable with its shipped data).
// --baseline names a second one, in a private HOME of its own: an A/B of two builds side by side
// (its cold starts interleaved run by run with this build's; its relay after each half).
//
// Needs an X display (Xvfb without a window manager is fine; without --display it uses
// VELLORIA_TEST_DISPLAY), trayer (the tray host), xdotool, mpv and ffmpeg. Everything runs in a private HOME.

#include "app/single_application.h"
#include "support/app_tree.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

using namespace velloria;

namespace {

constexpr int kLimitMs = 30000;

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The log's new bytes since the last look; cheap to ask every fraction of a millisecond.
class LogTail {
public:
    explicit LogTail(QString path) : m_path(std::move(path)) {}
    void skip_to_end()
    {
        m_offset = QFileInfo(m_path).size();
        m_seen.clear();
    }
    bool has(const QByteArray& text)
    {
        QFile f(m_path);
        if (f.open(QIODevice::ReadOnly) && f.size() > m_offset) {
            f.seek(m_offset);
            const QByteArray more = f.readAll();
            m_offset += more.size();
            m_seen += more;
        }
        return m_seen.contains(text);
    }

private:
    QString m_path;
    qint64 m_offset = 0;
    QByteArray m_seen;
};

// Watches the root window for MapNotify and answers the first window mapped by a process.
class MapWatcher {
public:
    explicit MapWatcher(const QString& display) : m_c(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_c))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        const char* name = "_NET_WM_PID";
        auto* reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        m_pid_atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        xcb_flush(m_c);
    }
    ~MapWatcher() { xcb_disconnect(m_c); }
    bool ok() const { return !xcb_connection_has_error(m_c) && m_root; }

    void drain()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c))
            std::free(e);
    }

    // Milliseconds on `clock` at which `pid` mapped a top-level window; nullopt on time-out.
    std::optional<double> wait_for_map(qint64 pid, const QElapsedTimer& clock, int limit_ms)
    {
        QDeadlineTimer deadline(limit_ms);
        while (!deadline.hasExpired()) {
            xcb_generic_event_t* e = xcb_poll_for_event(m_c);
            if (!e) {
                ::usleep(200);
                continue;
            }
            const double at = clock.nsecsElapsed() / 1e6;
            const bool map = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t w = map ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
            std::free(e);
            if (map && window_pid(w) == pid) {
                m_last = w;
                return at;
            }
        }
        return std::nullopt;
    }
    xcb_window_t last_window() const { return m_last; }

private:
    qint64 window_pid(xcb_window_t w)
    {
        auto* r =
            xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, m_pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (r && xcb_get_property_value_length(r) == 4)
            pid = *static_cast<const uint32_t*>(xcb_get_property_value(r));
        std::free(r);
        return pid;
    }

    xcb_connection_t* m_c;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pid_atom = XCB_ATOM_NONE;
    xcb_window_t m_last = 0;
};

QProcessEnvironment private_environment(const QString& display)
{
    QProcessEnvironment env = test::private_child_environment(QStringLiteral("click"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);
    // No session bus: the credential store answers at once, as on a desktop without a keyring.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    return env;
}

struct Bench {
    QString display;
    QProcessEnvironment env;
    std::unique_ptr<test::AppTree> tree;
    std::unique_ptr<LogTail> log;
    std::unique_ptr<MapWatcher> maps;
    QString image;
    QString video;
    QTcpServer* connectivity = nullptr;

    // The connection checks are never read: each is closed, so the queue never fills.
    void drop_checks() const
    {
        while (connectivity && connectivity->waitForNewConnection(0)) {
            while (QTcpSocket* s = connectivity->nextPendingConnection())
                delete s;
        }
    }

    std::unique_ptr<QProcess> launch(const QString& program, const QStringList& args) const
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProgram(program);
        p->setArguments(args);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        p->start();
        return p;
    }

    static void end(QProcess& p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(p.processId()), SIGTERM);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }

    bool wait_log(const QByteArray& text, int limit_ms = kLimitMs)
    {
        QDeadlineTimer deadline(limit_ms);
        while (!log->has(text)) {
            if (deadline.hasExpired())
                return false;
            ::usleep(200);
        }
        return true;
    }

    // A process to its exit and, in the log, to a line; both in ms from its start.
    std::pair<double, double> to_exit_and_line(const QString& program, const QStringList& args, const QByteArray& line)
    {
        log->skip_to_end();
        QElapsedTimer clock;
        clock.start();
        auto p = launch(program, args);
        double exited = -1;
        double seen = -1;
        QDeadlineTimer deadline(kLimitMs);
        while ((exited < 0 || seen < 0) && !deadline.hasExpired()) {
            if (exited < 0 && (p->waitForFinished(0) || p->state() == QProcess::NotRunning))
                exited = clock.nsecsElapsed() / 1e6;
            if (seen < 0 && log->has(line))
                seen = clock.nsecsElapsed() / 1e6;
            ::usleep(200);
        }
        end(*p);
        return {exited, seen};
    }

    std::optional<double> to_map(const QString& program, const QStringList& args)
    {
        maps->drain();
        QElapsedTimer clock;
        clock.start();
        auto p = launch(program, args);
        const std::optional<double> at = maps->wait_for_map(p->processId(), clock, kLimitMs);
        end(*p);
        return at;
    }

    std::unique_ptr<QProcess> start_primary(const QStringList& args)
    {
        log->skip_to_end();
        auto p = launch(tree->executable(), args);
        if (!wait_log("Entering Qt event loop..."))
            std::fprintf(stderr, "the primary did not come up\n");
        return p;
    }

    int xdotool(const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(10000);
        return p.exitCode();
    }

    // Types `path` into the focused address field, then times Return to the line.
    double enter_to(const QString& path, const QByteArray& line, xcb_window_t window)
    {
        const QString id = QString::number(window);
        // Without a desktop layer the player's window lies over everything: bring ours up.
        xdotool({QStringLiteral("windowraise"), id});
        xdotool({QStringLiteral("windowfocus"), id});
        // The address field, where the window lays it out at its default size.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("557"),
                 QStringLiteral("401"), QStringLiteral("click"), QStringLiteral("1")});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("0"), path});
        drop_checks();
        log->skip_to_end();
        QElapsedTimer clock;
        clock.start();
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        return wait_log(line) ? clock.nsecsElapsed() / 1e6 : -1;
    }

    // mpv alone: started idle as the program's player is, then "loadfile", until the first frame.
    double mpv_alone(const QString& file) const
    {
        const QString socket_path =
            QDir(env.value(QStringLiteral("XDG_RUNTIME_DIR"))).filePath(QStringLiteral("bench-mpv"));
        QFile::remove(socket_path);
        QElapsedTimer clock;
        clock.start();
        auto p = launch(QStringLiteral("mpv"), {QStringLiteral("--idle=yes"), QStringLiteral("--force-window=yes"),
                                                QStringLiteral("--no-audio"), QStringLiteral("--no-terminal"),
                                                QStringLiteral("--input-ipc-server=") + socket_path});
        QLocalSocket s;
        QDeadlineTimer deadline(kLimitMs);
        while (!deadline.hasExpired()) {
            s.connectToServer(socket_path);
            if (s.waitForConnected(100))
                break;
            s.abort();
            ::usleep(500);
        }
        double at = -1;
        if (s.state() == QLocalSocket::ConnectedState) {
            s.write(QStringLiteral("{\"command\":[\"loadfile\",\"%1\"]}\n").arg(file).toUtf8());
            QByteArray got;
            while (!deadline.hasExpired() && !got.contains("\"playback-restart\"")) {
                s.waitForReadyRead(50);
                got += s.readAll();
            }
            if (got.contains("\"playback-restart\""))
                at = clock.nsecsElapsed() / 1e6;
        }
        s.abort();
        end(*p);
        return at;
    }
};

bool set_cpus(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    return ::sched_setaffinity(0, sizeof(set), &set) == 0;
}

// Whether `only` (empty for all, or parts joined by '+') asks for `part`.
bool wants(const QString& only, const char* part)
{
    return only.isEmpty() || only.split(QLatin1Char('+')).contains(QLatin1String(part));
}

// `base`, when given, is a second build whose cold starts are interleaved with these run by run,
// so that a change in the machine's load falls on both alike.
std::map<QString, double> measure(Bench& b, int runs, const QString& only, Bench* base = nullptr)
{
    std::map<QString, std::vector<double>> v;
    const QString exe = b.tree->executable();

    // Relay, against the bare client, interleaved run by run.
    if (wants(only, "relay")) {
        auto primary = b.start_primary({QStringLiteral("--tray-start")});
        qputenv("XDG_RUNTIME_DIR", b.env.value(QStringLiteral("XDG_RUNTIME_DIR")).toLocal8Bit());
        const QString server = SingleApplication::server_name();
        for (int i = 0; i < runs; ++i) {
            const QByteArray m = QByteArrayLiteral("bench-relay-") + QByteArray::number(i);
            auto [exit_ms, line_ms] =
                b.to_exit_and_line(exe, {QString::fromLatin1(m)}, "Primary received: " + m + "\n");
            v[QStringLiteral("relay.exit")].push_back(exit_ms);
            v[QStringLiteral("relay.received")].push_back(line_ms);
            const QByteArray r = QByteArrayLiteral("bench-bare-") + QByteArray::number(i);
            auto [bexit, bline] = b.to_exit_and_line(QStringLiteral(VELLORIA_BENCH_BARE_CLIENT),
                                                     {server, QString::fromLatin1(r)}, "Primary received: " + r + "\n");
            v[QStringLiteral("bare.exit")].push_back(bexit);
            v[QStringLiteral("bare.received")].push_back(bline);
        }
        Bench::end(*primary);
    }

    // Cold start to the window mapped, against the bare Qt program and against the window's own
    // form shown by a bare program (what this window costs with nothing of the program around it).
    const QString style = QFileInfo(exe).dir().filePath(QStringLiteral("ui/style/style.qss"));
    for (int i = 0; (wants(only, "cold")) && i < runs; ++i) {
        v[QStringLiteral("cold.map")].push_back(b.to_map(exe, {}).value_or(-1));
        v[QStringLiteral("bare.map")].push_back(b.to_map(QStringLiteral(VELLORIA_BENCH_BARE_WINDOW), {}).value_or(-1));
        v[QStringLiteral("form.map")].push_back(
            b.to_map(QStringLiteral(VELLORIA_BENCH_SAME_FORM), {style}).value_or(-1));
        if (base)
            v[QStringLiteral("base.cold.map")].push_back(base->to_map(base->tree->executable(), {}).value_or(-1));
    }

    // Enter to applied, in a running window; mpv alone between the video runs.
    if (wants(only, "enter")) {
        b.maps->drain();
        QElapsedTimer clock;
        clock.start();
        auto primary = b.launch(exe, {});
        const std::optional<double> mapped = b.maps->wait_for_map(primary->processId(), clock, kLimitMs);
        b.wait_log("Entering Qt event loop...");
        // The main window by its title: the tray icon's window may have been mapped first.
        xcb_window_t window = b.maps->last_window();
        {
            QProcess search;
            search.setProcessEnvironment(b.env);
            search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--pid"), QString::number(primary->processId()),
                                                     QStringLiteral("--name"), QStringLiteral("^Velloria - ")});
            search.waitForFinished(10000);
            const QList<QByteArray> ids = search.readAllStandardOutput().split('\n');
            if (!ids.isEmpty() && ids.first().toUInt() != 0)
                window = ids.first().toUInt();
        }
        QThread::msleep(300);
        for (int i = 0; mapped && i < runs; ++i) {
            v[QStringLiteral("image.applied")].push_back(
                b.enter_to(b.image, "Image wallpaper applied: photo.jpg", window));
            v[QStringLiteral("video.applied")].push_back(
                b.enter_to(b.video, "Video wallpaper applied successfully", window));
            // Back to a picture, so that each video run starts its player afresh.
            b.enter_to(b.image, "Image wallpaper applied: photo.jpg", window);
        }
        Bench::end(*primary);
        for (int i = 0; i < runs; ++i)
            v[QStringLiteral("mpv.first_frame")].push_back(b.mpv_alone(b.video));
    }

    std::map<QString, double> out;
    for (auto& [k, values] : v) {
        std::vector<double> ok;
        std::copy_if(values.begin(), values.end(), std::back_inserter(ok), [](double x) { return x >= 0; });
        if (ok.size() != values.size())
            std::fprintf(stderr, "%s: %zu of %zu runs did not finish in time; the median is of the others\n",
                         qPrintable(k), values.size() - ok.size(), values.size());
        out[k] = median(ok);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    test::install_test_environment();
    int runs = 15;
    QString only;
    QString layout = QStringLiteral(VELLORIA_BENCH_LAYOUT);
    QString baseline;
    QString display = qEnvironmentVariable("VELLORIA_TEST_DISPLAY");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--display"))
            display = args[i + 1];
        else if (args[i] == QLatin1String("--only"))
            only = args[i + 1];
        else if (args[i] == QLatin1String("--layout"))
            layout = args[i + 1];
        else if (args[i] == QLatin1String("--baseline"))
            baseline = args[i + 1];
    }
    if (display.isEmpty()) {
        std::fprintf(stderr, "needs an X display: --display :D or VELLORIA_TEST_DISPLAY\n");
        return 2;
    }

    // Typed input checks the connection first: a loopback listener answers it at once, so the
    // figures hold the program's own work, not a network's round trip.
    QTcpServer connectivity;
    connectivity.listen(QHostAddress::LocalHost);

    const auto make_bench = [&](Bench& b, const QString& from) {
        b.display = display;
        b.env = private_environment(display);
        b.env.insert(QStringLiteral("VELLORIA_CONNECTIVITY_PORT"), QString::number(connectivity.serverPort()));
        b.connectivity = &connectivity;
        b.tree = std::make_unique<test::AppTree>(QStringLiteral("click-app"), from);
        b.log = std::make_unique<LogTail>(b.tree->log_file());
        b.maps = std::make_unique<MapWatcher>(display);
        return b.maps->ok();
    };
    Bench b;
    Bench base;
    if (!make_bench(b, layout) || (!baseline.isEmpty() && !make_bench(base, baseline))) {
        std::fprintf(stderr, "cannot connect to %s\n", qPrintable(display));
        return 2;
    }
    const QString media = test::make_temp_dir(QStringLiteral("click-media"));
    b.image = media + QStringLiteral("/photo.jpg");
    QImage picture(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x ^ y) % 256));
    picture.save(b.image, "JPG", 90);
    b.video = media + QStringLiteral("/clip.mp4");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                                            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("testsrc=size=1280x720:rate=30:duration=4"),
                                            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), b.video});
    ffmpeg.waitForFinished(60000);

    // A tray host, as on a desktop: without one the window warns in a box during its start.
    auto tray = b.launch(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top")});
    QThread::msleep(500);

    // One start that is not counted: the settings and the collection folders are made once.
    b.to_map(b.tree->executable(), {});
    if (base.tree)
        base.to_map(base.tree->executable(), {});
    // The baseline's relay after each half (it needs a primary of its own); its cold starts are
    // interleaved with this build's.
    const QString base_only = only.isEmpty() ? QStringLiteral("relay") : only;
    const auto measure_base = [&] {
        std::map<QString, double> out;
        if (!base.tree)
            return out;
        for (const QString& part : base_only.split(QLatin1Char('+'))) {
            if (part != QLatin1String("relay"))
                continue;
            for (auto& [k, value] : measure(base, (runs), part))
                out[k] = value;
        }
        return out;
    };

    std::vector<int> all;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        cpu_set_t set;
        if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_ISSET(c, &set))
            all.push_back(c);
    }
    set_cpus({0, 1});
    Bench* interleaved = base.tree ? &base : nullptr;
    const auto two = measure(b, runs, only, interleaved);
    const auto two_base = measure_base();
    set_cpus(all);
    const auto whole = measure(b, runs, only, interleaved);
    const auto whole_base = measure_base();

    std::fflush(stderr);
    std::printf("click_latency: medians of %d runs, ms (the machine may be shared: figures are noisy)\n", runs);
    std::printf("%-44s %12s %12s\n", "", "2 cores", QStringLiteral("%1 cores").arg(all.size()).toLatin1().constData());
    // A figure's row (and a ratio of two) from the 2-core and whole-machine measurements given.
    using Figures = std::map<QString, double>;
    const auto row_in = [](const Figures& pair, const Figures& all_cores, const char* name, const QString& key) {
        if (pair.count(key) && all_cores.count(key))
            std::printf("%-44s %12.1f %12.1f\n", name, pair.at(key), all_cores.at(key));
    };
    const auto ratio_in = [](const Figures& pair, const Figures& all_cores, const char* name, const QString& x,
                             const QString& ref) {
        if (pair.count(x) && pair.count(ref) && all_cores.count(x) && all_cores.count(ref))
            std::printf("%-44s %11.2fx %11.2fx\n", name, pair.at(x) / pair.at(ref),
                        all_cores.at(x) / all_cores.at(ref));
    };
    const auto row = [&](const char* name, const QString& key) { row_in(two, whole, name, key); };
    const auto ratio = [&](const char* name, const QString& x, const QString& ref) {
        ratio_in(two, whole, name, x, ref);
    };
    row("relay: second start to its exit", QStringLiteral("relay.exit"));
    row("relay: second start to \"Primary received\"", QStringLiteral("relay.received"));
    row("  bare QLocalSocket client to its exit", QStringLiteral("bare.exit"));
    row("  bare client to \"Primary received\"", QStringLiteral("bare.received"));
    ratio("  relay exit / bare client exit", QStringLiteral("relay.exit"), QStringLiteral("bare.exit"));
    ratio("  relay received / bare client received", QStringLiteral("relay.received"), QStringLiteral("bare.received"));
    row("cold start to the window mapped", QStringLiteral("cold.map"));
    row("  bare Qt Widgets program mapped", QStringLiteral("bare.map"));
    ratio("  cold start / bare Qt program", QStringLiteral("cold.map"), QStringLiteral("bare.map"));
    row("  the window's form alone mapped", QStringLiteral("form.map"));
    ratio("  form alone / bare Qt program", QStringLiteral("form.map"), QStringLiteral("bare.map"));
    ratio("  cold start / form alone", QStringLiteral("cold.map"), QStringLiteral("form.map"));
    row("image: Enter to applied", QStringLiteral("image.applied"));
    row("video: Enter to first frame (applied)", QStringLiteral("video.applied"));
    row("  mpv alone: start to first frame", QStringLiteral("mpv.first_frame"));
    ratio("  video / mpv alone", QStringLiteral("video.applied"), QStringLiteral("mpv.first_frame"));
    if (base.tree) {
        std::printf("baseline %s (same run):\n", qPrintable(baseline));
        row_in(two_base, whole_base, "relay: second start to its exit", QStringLiteral("relay.exit"));
        row_in(two_base, whole_base, "  bare QLocalSocket client to its exit", QStringLiteral("bare.exit"));
        ratio_in(two_base, whole_base, "  relay exit / bare client exit", QStringLiteral("relay.exit"),
                 QStringLiteral("bare.exit"));
        row("cold start to the window mapped (interleaved)", QStringLiteral("base.cold.map"));
        ratio("  cold start / bare Qt program", QStringLiteral("base.cold.map"), QStringLiteral("bare.map"));
        ratio("  cold start / form alone", QStringLiteral("base.cold.map"), QStringLiteral("form.map"));
        ratio("this build's cold start / the baseline's", QStringLiteral("cold.map"), QStringLiteral("base.cold.map"));
    }
    Bench::end(*tray);
    return 0;
}
