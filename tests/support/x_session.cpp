/*
 * Runs a private X server for tests, with optional monitors and window manager, and provides a
 * small client to open and inspect windows on it. XSession does its set-up in the constructor, in
 * an order that matters: server, display number, monitors, then manager. display_ is filled in
 * only once all that was asked for is up; an early return leaves the reason in error_. XClient
 * wraps one connection, and XSession itself uses one to see when the manager is ready.
 */
#include "support/x_session.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>
#include <cstring>

namespace velloria::test {

namespace {

// xcb replies come from malloc and belong to the caller, so they are released with free(); a null
// reply is fine, as unique_ptr skips its deleter for null.
template <typename T> std::unique_ptr<T, decltype(&std::free)> owned(T* reply)
{
    return {reply, &std::free};
}

} // namespace

XSession::XSession(const Options& options)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        error_ = QStringLiteral("Xvfb is not installed");
        return;
    }
    // The server picks a free display and writes its number on the descriptor given.
    server_.setProcessChannelMode(QProcess::SeparateChannels);
    // Descriptor 1 is the server's standard output, and separate channels keep its error messages
    // out of the display number.
    QStringList arguments{QStringLiteral("-displayfd"),
                          QStringLiteral("1"),
                          QStringLiteral("-screen"),
                          QStringLiteral("0"),
                          QStringLiteral("%1x%2x24").arg(options.width).arg(options.height),
                          QStringLiteral("-nolisten"),
                          QStringLiteral("tcp")};
    // The server resets when its last client leaves, and the monitors set up before the window
    // manager came would go with the reset.
    if (!options.monitors.empty())
        arguments << QStringLiteral("-noreset");
    server_.start(QStringLiteral("Xvfb"), arguments);
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    // The number can arrive in pieces, so only the newline proves it complete: "1" followed by
    // "2\n" is display 12. The loop gives up after about 20 seconds or when the server exits.
    while (!number.contains('\n') && clock.elapsed() < 20000 && server_.state() != QProcess::NotRunning) {
        server_.waitForReadyRead(200);
        number += server_.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        error_ = QStringLiteral("Xvfb did not start: %1").arg(QString::fromLocal8Bit(server_.readAllStandardError()));
        return;
    }
    const QString display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    // The first monitor takes the server's one output (replacing the monitor it stood for); the others have none.
    for (std::size_t i = 0; i < options.monitors.size(); ++i) {
        const QRect& m = options.monitors[i];
        QProcess xrandr;
        QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
        xenv.insert(QStringLiteral("DISPLAY"), display);
        xrandr.setProcessEnvironment(xenv);
        // Sizes are pixels/millimetres: a 1920 × 1080 monitor at (1280, 0) becomes
        // "1920/300x1080/200+1280+0".
        xrandr.start(QStringLiteral("xrandr"),
                     {QStringLiteral("--setmonitor"), QStringLiteral("monitor-%1").arg(i),
                      QStringLiteral("%1/300x%2/200+%3+%4").arg(m.width()).arg(m.height()).arg(m.x()).arg(m.y()),
                      i == 0 ? QStringLiteral("screen") : QStringLiteral("none")});
        if (!xrandr.waitForFinished(10000) || xrandr.exitCode() != 0) {
            error_ = QStringLiteral("xrandr could not set up monitor %1: %2")
                         .arg(i)
                         .arg(QString::fromLocal8Bit(xrandr.readAllStandardError()));
            return;
        }
    }
    if (!options.window_manager) {
        display_ = display;
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
        error_ = QStringLiteral("openbox is not installed");
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    manager_.setProcessEnvironment(env);
    manager_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    manager_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // The manager is up once it announces itself on the root window.
    XClient probe(display);
    // The clock has run since the server was started, so the 30 seconds cover both programs.
    while (probe.is_open() && clock.elapsed() < 30000 && manager_.state() != QProcess::NotRunning) {
        // One property lists what the manager handles, the other names its check window; waiting
        // for both avoids taking a half-announced manager as ready.
        if (!probe.atom_names(probe.root(), "_NET_SUPPORTED").empty() &&
            !probe.windows("_NET_SUPPORTING_WM_CHECK").empty()) {
            display_ = display;
            return;
        }
        QThread::msleep(50);
    }
    error_ = QStringLiteral("openbox did not start");
}

XSession::~XSession()
{
    // The manager goes first, while its server is still there; each gets 3 seconds to end by
    // itself before it is killed.
    for (QProcess* p : {&manager_, &server_}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
}

XClient::XClient(const QString& display)
{
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), &screen_number);
    // A failed connection object must be released too; c_ is assigned only past this point, so the
    // destructor does not disconnect it again.
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return;
    }
    c_ = c;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    // The display name may choose a screen, as ":12.1" does; xcb reports its number and the list
    // is walked to it.
    for (int i = 0; i < screen_number && it.rem; ++i)
        xcb_screen_next(&it);
    screen_ = it.data;
    root_ = screen_->root;
}

XClient::~XClient()
{
    if (c_)
        xcb_disconnect(c_);
}

xcb_atom_t XClient::atom(const char* name)
{
    auto reply = owned(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

QString XClient::atom_name(xcb_atom_t value)
{
    auto reply = owned(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, value), nullptr));
    if (!reply)
        return {};
    return QString::fromLatin1(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

xcb_window_t XClient::open_window(const QString& title, bool fullscreen, QRect rect)
{
    const xcb_window_t w = xcb_generate_id(c_);
    const std::uint32_t values[] = {screen_->white_pixel};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, static_cast<std::int16_t>(rect.x()),
                      static_cast<std::int16_t>(rect.y()), static_cast<std::uint16_t>(rect.width()),
                      static_cast<std::uint16_t>(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    const QByteArray name = title.toUtf8();
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(name.size()), name.constData());
    // The place asked for is the user's own (USPosition, USSize): the manager keeps it, so a
    // window goes full screen on the monitor it was opened on.
    const std::uint32_t hints[18] = {1u | 2u, static_cast<std::uint32_t>(rect.x()),
                                     static_cast<std::uint32_t>(rect.y()), static_cast<std::uint32_t>(rect.width()),
                                     static_cast<std::uint32_t>(rect.height())};
    // The eighteen 32-bit words are the whole WM_SIZE_HINTS structure; those not listed above are
    // zero.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    if (fullscreen) {
        // Set before the window is mapped, because a manager reads the initial state at that
        // moment; a later change would have to be requested by a message to the root window.
        const xcb_atom_t state = atom("_NET_WM_STATE_FULLSCREEN");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &state);
    }
    xcb_map_window(c_, w);
    // xcb buffers requests; without the flush the window might not appear until some later call
    // sends them.
    xcb_flush(c_);
    return w;
}

void XClient::close_window(xcb_window_t window)
{
    xcb_destroy_window(c_, window);
    xcb_flush(c_);
}

std::vector<xcb_window_t> XClient::windows(const char* root_property)
{
    auto reply = owned(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, atom(root_property), XCB_ATOM_WINDOW, 0, 4096), nullptr));
    // A property that does not exist comes back with format 0, so it reads as an empty list.
    if (!reply || reply->format != 32)
        return {};
    const auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and a window id takes four: 12 bytes are three windows.
    return {data, data + xcb_get_property_value_length(reply.get()) / 4};
}

std::vector<QString> XClient::atom_names(xcb_window_t window, const char* property)
{
    auto reply = owned(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, atom(property), XCB_ATOM_ATOM, 0, 1024), nullptr));
    std::vector<QString> names;
    if (!reply || reply->format != 32)
        return names;
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i)
        names.push_back(atom_name(data[i]));
    return names;
}

std::optional<xcb_window_t> XClient::active_window()
{
    const auto list = windows("_NET_ACTIVE_WINDOW");
    if (list.empty())
        return std::nullopt;
    // The value is passed on as stored, so a manager that writes 0 for no active window gives 0
    // here, not nullopt.
    return list.front();
}

std::optional<std::uint32_t> XClient::cardinal(xcb_window_t window, const char* property)
{
    auto reply = owned(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, atom(property), XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

std::optional<QRect> XClient::geometry(xcb_window_t window)
{
    auto g = owned(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
    // The position in the geometry reply is relative to the parent, often the manager's frame;
    // translating the window's own (0, 0) to the root gives the place on screen.
    auto t = owned(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr));
    if (!g || !t)
        return std::nullopt;
    return QRect(t->dst_x, t->dst_y, g->width, g->height);
}

std::optional<bool> XClient::accepts_input(xcb_window_t window)
{
    auto reply = owned(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 8)
        return std::nullopt;
    const auto* hints = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // Bit 0 of the flags word says whether the input field that follows was set; without it the
    // window has stated no preference, which differs from false.
    if (!(hints[0] & 1))
        return std::nullopt;
    return hints[1] != 0;
}

} // namespace velloria::test
