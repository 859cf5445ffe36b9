/*
 * Answers questions about the machine the program runs on and derives file names from URLs. The
 * monitor, DPI and version queries fetch the platform backend afresh on each call, and turn to Qt
 * or a fixed answer when it offers no Windows desktop. The monitor list takes its DPI from the
 * per-point query, one monitor at a time. Where a function catches an exception, it logs it and
 * returns a fallback or empty result. Both URL functions start from the same path extraction.
 */
#include "platform/system_utils.h"

#include "log/error_hook.h"
#include "log/logging.h"
#include "platform/gnome/qscreen_monitors.h"
#include "platform/gui_wait.h"
#include "platform/platform_backend.h"
#include "platform/windows_desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUrl>

#include <cmath>
#include <mutex>

namespace velloria {

namespace {

constexpr std::pair<int, int> kFallbackScreen{1920, 1080};
constexpr std::pair<int, int> kStandardDpi{96, 96};

QString what(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// The path of an address as a URL splitter leaves it: after the authority, before "?" and "#",
// nothing decoded.
QString url_path(const QString& url)
{
    QString rest = url;
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon > 0) {
        // A colon ends a scheme only if an ASCII letter starts it and scheme characters fill the
        // rest, so "a/b:c" stays whole because of its slash.
        bool scheme = rest.at(0).isLetter() && rest.at(0).unicode() < 128;
        for (qsizetype i = 1; scheme && i < colon; ++i) {
            const QChar c = rest.at(i);
            scheme = c.unicode() < 128 &&
                     (c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.'));
        }
        if (scheme)
            rest = rest.mid(colon + 1);
    }
    if (rest.startsWith(QLatin1String("//"))) {
        // The authority ends at the nearest of the three delimiters. With none, as in "//host",
        // the end stays at the full length and the path is empty.
        qsizetype end = rest.size();
        for (const QChar delimiter : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
            const qsizetype at = rest.indexOf(delimiter, 2);
            if (at >= 0)
                end = std::min(end, at);
        }
        rest = rest.mid(end);
    }
    for (const QChar delimiter : {QLatin1Char('#'), QLatin1Char('?')}) {
        const qsizetype at = rest.indexOf(delimiter);
        if (at >= 0)
            rest.truncate(at);
    }
    return rest;
}

QString last_component(const QString& path)
{
    // Without a slash, lastIndexOf gives -1 and the whole text is kept; a trailing slash gives an
    // empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// From the last dot on; leading dots of a name do not start an extension.
QString extension_of(const QString& name)
{
    // "a.tar.gz" gives ".gz", while ".profile" and "..x" give nothing, since only dots stand
    // before the last dot.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.'))
            return name.mid(dot);
    }
    return {};
}

} // namespace

// Indexes follow the enumeration order. An exception yields an empty list, even if some monitors
// were already collected.
std::vector<MonitorInfo> get_monitors_info()
{
    try {
        const PlatformBackend backend = platform_backend();
        if (backend.os != OsKind::Windows || !backend.windows)
            return qscreen_monitors();
        std::vector<MonitorInfo> out;
        const std::vector<DisplayMonitor> monitors = backend.windows->enum_display_monitors();
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const ScreenRect& r = monitors[i].rect;
            MonitorInfo m;
            m.monitor_index = int(i);
            m.position = {r.left, r.top};
            m.size = {r.width(), r.height()};
            // The top-left corner lies inside the monitor's own rectangle, so the lookup by point
            // finds this monitor again.
            m.dpi = get_monitor_dpi_from_point(r.left, r.top);
            // Only the horizontal DPI counts: 144 gives a scale of 1.5.
            m.ui_scale = m.dpi.first / 96.0;
            m.primary = i == 0;
            out.push_back(m);
        }
        return out;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Failed to enumerate monitors: %1").arg(what(e)));
        report_error(e, QStringLiteral("monitor enumeration"));
        return {};
    }
}

std::pair<int, int> get_monitor_dpi_from_point(int x, int y)
{
    try {
        const PlatformBackend backend = platform_backend();
        if (backend.os != OsKind::Windows || !backend.windows)
            return qscreen_dpi_at(x, y).value_or(kStandardDpi);
        WindowsDesktop& windows = *backend.windows;
        std::uint32_t error = 0;
        // Without per-monitor awareness Windows may report a virtualized DPI, so it is requested
        // before the query. Access denied means the awareness was already fixed, by a manifest or
        // an earlier call, and is therefore not worth a log line.
        if (!windows.set_process_dpi_awareness_context(win32::kDpiAwarenessContextPerMonitorAwareV2, &error) &&
            error != win32::kErrorAccessDenied)
            log_debug(QStringLiteral("SetProcessDpiAwarenessContext failed with error %1").arg(error));
        // A point outside the monitors resolves to the nearest one instead of to no monitor.
        const MonitorHandle monitor = windows.monitor_from_point(x, y, win32::kMonitorDefaultToNearest);
        const auto dpi = windows.get_dpi_for_monitor(monitor, win32::kMdtEffectiveDpi);
        if (!dpi) {
            log_warning(QStringLiteral("GetDpiForMonitor failed at (%1, %2); assuming 96 DPI").arg(x).arg(y));
            return kStandardDpi;
        }
        return {int(dpi->first), int(dpi->second)};
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Failed to get monitor DPI at (%1, %2): %3").arg(x).arg(y).arg(what(e)));
        return kStandardDpi;
    }
}

std::pair<int, int> get_primary_screen_dimensions()
{
    try {
        // A plain QCoreApplication has no screens, so the cast checks for a GUI application before
        // QGuiApplication is asked for one.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            log_warning(QStringLiteral("QApplication instance not found. Returning fallback dimensions."));
            return kFallbackScreen;
        }
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) {
            log_warning(QStringLiteral("Primary screen object not found. Returning fallback dimensions."));
            return kFallbackScreen;
        }
        const QSize size = screen->size();
        log_info(QStringLiteral("Primary screen dimensions retrieved: %1x%2").arg(size.width()).arg(size.height()));
        return {size.width(), size.height()};
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Failed to get screen dimensions: %1").arg(what(e)));
        report_error(e, QStringLiteral("screen dimensions"));
        return kFallbackScreen;
    }
}

QString get_windows_version()
{
    const PlatformBackend backend = platform_backend();
    if (backend.os != OsKind::Windows || !backend.windows)
        return QStringLiteral("Not Windows");
    const std::uint32_t build = backend.windows->os_build_number();
    // The thresholds must be tested from the highest down, as each is only a lower bound: 22631
    // stops here, 19045 at the next test and 9600 at the third. A build of 0 falls through to the
    // last answer.
    if (build >= 22000)
        return QStringLiteral("Windows11");
    if (build >= 10240)
        return QStringLiteral("Windows10");
    if (build >= 7600)
        return QStringLiteral("Windows 7 / 8 / 8.1");
    return QStringLiteral("Older Windows");
}

bool is_connected_to_internet(const QString& host, int port, double timeout_seconds)
{
    try {
        // Host and port are overridden independently, so a host passed alone is tried on the
        // configured port.
        auto [target_host, target_port] = connectivity_target();
        if (!host.isEmpty())
            target_host = host;
        if (port >= 0)
            target_port = port;
        // This must come before the cast to quint16, which would wrap 65536 to 0.
        if (target_port > 65535) {
            log_warning(QStringLiteral("Internet connection failed check: port %1 is out of range").arg(target_port));
            return false;
        }
        // Converts 3.0 seconds to 3000 ms and caps the wait at 600000 ms before the cast to int.
        // Zero, negative, infinite and NaN timeouts all become 0.
        const int timeout_ms = std::isfinite(timeout_seconds) && timeout_seconds > 0
                                   ? int(std::min(timeout_seconds * 1000.0, 600000.0))
                                   : 0;
        QTcpSocket socket;
        socket.connectToHost(target_host, quint16(target_port));
        // On the GUI thread the event loop turns while the connection is tried.
        if (on_gui_thread() && socket.state() != QAbstractSocket::ConnectedState &&
            socket.state() != QAbstractSocket::UnconnectedState) {
            QElapsedTimer clock;
            clock.start();
            // A state change can be a mere step, such as from host lookup to connecting, so the
            // loop waits again with what is left of the timeout until the socket is connected, has
            // failed or time runs out.
            while (socket.state() != QAbstractSocket::ConnectedState &&
                   socket.state() != QAbstractSocket::UnconnectedState && clock.elapsed() < timeout_ms) {
                const int left = static_cast<int>(timeout_ms - clock.elapsed());
                if (wait_for_signal_turning(&socket, &QAbstractSocket::stateChanged, left) == WaitEnd::Quitting)
                    break;
            }
        }
        // The GUI thread has used up its time in the loop above, so it passes 0 and does not block
        // here. Other threads skip that loop and do their whole wait in this call.
        if (socket.state() != QAbstractSocket::ConnectedState &&
            !socket.waitForConnected(on_gui_thread() ? 0 : timeout_ms)) {
            log_warning(QStringLiteral("Internet connection failed check: %1").arg(socket.errorString()));
            socket.abort();
            return false;
        }
        // Reaching the connected state is the whole test; no data is exchanged, so the socket is
        // dropped without a graceful close.
        socket.abort();
        log_info(QStringLiteral("Internet connection verified successfully."));
        return true;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Unexpected error during connection check: %1").arg(what(e)));
        report_error(e, QStringLiteral("connection check"));
        return false;
    }
}

std::optional<QString> which(const QString& cmd)
{
    log_debug(QStringLiteral("Searching for executable in PATH: %1").arg(cmd));
    try {
        QString found;
        if (cmd.contains(QLatin1Char('/')) || cmd.contains(QDir::separator())) {
            // A name with a folder is checked where it points, not looked up.
            const QFileInfo info(cmd);
            // The isFile test rules out folders, which can carry the executable bit too. The name
            // is returned as given, not made absolute.
            if (info.isFile() && info.isExecutable())
                found = cmd;
        } else if (!cmd.isEmpty()) {
            found = QStandardPaths::findExecutable(cmd);
        }
        if (found.isEmpty()) {
            log_debug(QStringLiteral("Executable not found in PATH: %1").arg(cmd));
            return std::nullopt;
        }
        log_debug(QStringLiteral("Executable found: %1").arg(found));
        return found;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Error searching for executable '%1': %2").arg(cmd, what(e)));
        return std::nullopt;
    }
}

QString gen_name_from_url(const QString& url)
{
    QString name = last_component(url_path(url));
    if (name.isEmpty())
        name = last_component(url);
    log_debug(QStringLiteral("File name %1 extracted from %2").arg(name, url));
    return name;
}

QString get_file_extension_from_url(const QString& url)
{
    try {
        // Decoding comes after the query is cut, so an encoded "?" stays part of the name, and
        // before the split at slashes, so "a%2Fb.PNG" is read as "b.PNG" and gives ".png".
        const QString path = QUrl::fromPercentEncoding(url_path(url).toUtf8());
        return extension_of(last_component(path)).toLower();
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Error processing URL '%1': %2").arg(url, what(e)));
        return {};
    }
}

} // namespace velloria
