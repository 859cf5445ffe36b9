/*
 * Shows a picture by starting a detached swaybg, with /proc as the record of which ones run;
 * nothing is remembered between calls. set_wallpaper lists the processes already on this display,
 * starts the new one, watches its state and its error file for a short while, and then ends the
 * listed ones. That order matters: a start that fails returns before the older processes are
 * touched, so the old picture stays. current_wallpaper uses the same listing and takes the picture
 * from the command line of the oldest process.
 */
#include "platform/linux/swaybg_wallpaper.h"

#include "log/logging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace velloria {

namespace {

// swaybg reports a picture it cannot load, or a compositor without a layer shell, at once;
// one that runs this long without a complaint draws.
constexpr int kSettleMs = 600;
// How long a previous swaybg is given to end, after SIGTERM and again after SIGKILL.
constexpr int kEndMs = 2000;

// A zombie counts as gone: it has ended but keeps its /proc entry until its parent collects it, so
// testing for the entry alone would make the waits below run to their limit.
bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may itself hold a ')', so the last one is sought.
    // In "812 (swaybg) S 1 ..." the state letter is two characters after it.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

// The block holds NAME=value entries separated by NUL bytes. Matching the name together with its
// '=' keeps a longer name with the same beginning from matching. An unset variable and an empty
// one both give an empty result.
QByteArray environment_value(const QByteArray& environ, const QByteArray& name)
{
    for (const QByteArray& entry : environ.split('\0')) {
        if (entry.startsWith(name + '='))
            return entry.mid(name.size() + 1);
    }
    return {};
}

// The socket a Wayland client reaches: the display name alone is relative to its runtime folder,
// so "wayland-1" of one session is not "wayland-1" of another.
QByteArray display_socket(const QByteArray& display, const QByteArray& runtime_dir)
{
    // An absolute display name already is the socket path, and an empty one stays empty. Otherwise
    // "wayland-1" with "/run/user/1000" gives "/run/user/1000/wayland-1".
    if (display.isEmpty() || display.startsWith('/'))
        return display;
    return runtime_dir + '/' + display;
}

} // namespace

// The first image option wins: {"-o", "*", "-i", "/a.png"} gives "/a.png". An "-i" at the very end
// has no value after it and is passed over.
std::optional<QString> swaybg_image_argument(const QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if ((a == QLatin1String("-i") || a == QLatin1String("--image")) && i + 1 < arguments.size())
            return arguments[i + 1];
        if (a.startsWith(QLatin1String("--image=")))
            return a.mid(8);
    }
    return std::nullopt;
}

// Processes may end while the scan runs, so a /proc file that no longer opens drops its process
// from the list instead of failing the whole scan.
std::vector<SwaybgWallpaper::Running> SwaybgWallpaper::running_on_this_display()
{
    std::vector<Running> out;
    const QByteArray display = display_socket(qgetenv("WAYLAND_DISPLAY"), qgetenv("XDG_RUNTIME_DIR"));
    const QDir proc(QStringLiteral("/proc"));
    const uint me = getuid();
    // Start times are kept beside the entries for the sort alone; the result carries just the
    // order.
    std::vector<std::pair<qint64, Running>> found;
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Entries such as "self" are no process numbers, and the owner test leaves other users'
        // processes out, since set_wallpaper sends signals to what is listed here.
        if (!number || QFileInfo(proc.filePath(entry)).ownerId() != me)
            continue;
        QFile comm(proc.filePath(entry) + QStringLiteral("/comm"));
        // The kernel ends comm with a line break, hence the trim before the comparison.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "swaybg" || !alive(pid))
            continue;
        QFile environ(proc.filePath(entry) + QStringLiteral("/environ"));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        const QByteArray variables = environ.readAll();
        if (display_socket(environment_value(variables, "WAYLAND_DISPLAY"),
                           environment_value(variables, "XDG_RUNTIME_DIR")) != display)
            continue;
        QFile cmdline(proc.filePath(entry) + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        QStringList arguments;
        QList<QByteArray> parts = cmdline.readAll().split('\0');
        // Each argument ends in a NUL byte, so the split leaves one empty part at the end:
        // "swaybg\0-i\0/a.png\0" gives four parts. Just that one is removed; an empty argument in
        // the middle keeps its place.
        if (!parts.isEmpty() && parts.back().isEmpty())
            parts.removeLast();
        // Starts at 1 to leave out the program name.
        for (qsizetype i = 1; i < parts.size(); ++i)
            arguments << QFile::decodeName(parts[i]);
        // Process start time (field 22 of stat) orders them.
        QFile stat(proc.filePath(entry) + QStringLiteral("/stat"));
        qint64 started = 0;
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            // What follows the ')' and a space begins at field 3, so field 22 is at index 22 - 3 =
            // 19. Splitting the whole line would miscount when the command name holds a space.
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 19)
                started = fields[19].toLongLong();
        }
        found.push_back({started, Running{pid, arguments}});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Start times are counted in clock ticks, so two processes can share one; the pid then
        // keeps the order fixed.
        return a.first != b.first ? a.first < b.first : a.second.pid < b.second.pid;
    });
    for (auto& [started, running] : found)
        out.push_back(std::move(running));
    return out;
}

bool SwaybgWallpaper::set_wallpaper(const QString& image, const CanvasComposer&)
{
    log_info(QStringLiteral("Applying wlroots wallpaper (swaybg)"));
    const QString program = QStandardPaths::findExecutable(QStringLiteral("swaybg"));
    if (program.isEmpty()) {
        log_error(QStringLiteral("swaybg is not installed"));
        return false;
    }
    if (qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty()) {
        log_error(QStringLiteral("No Wayland display to draw the wallpaper on"));
        return false;
    }
    // Taken before the new process starts; a later listing would include it, and it would be ended
    // with the others.
    const std::vector<Running> older = running_on_this_display();
    // The temporary file is removed when this function returns; swaybg can go on writing through
    // the descriptor it holds.
    QTemporaryFile errors(QDir::tempPath() + QStringLiteral("/velloria-swaybg-XXXXXX.log"));
    if (!errors.open()) {
        log_error(QStringLiteral("Cannot make a file for swaybg's messages: %1").arg(errors.errorString()));
        return false;
    }
    QProcess starter;
    starter.setProgram(program);
    // No shell is involved, so the "*" reaches swaybg as it stands.
    starter.setArguments({QStringLiteral("-o"), QStringLiteral("*"), QStringLiteral("-i"),
                          QFileInfo(image).canonicalFilePath(), QStringLiteral("-m"), QStringLiteral("fill")});
    starter.setStandardInputFile(QProcess::nullDevice());
    starter.setStandardOutputFile(QProcess::nullDevice());
    starter.setStandardErrorFile(errors.fileName());
    qint64 pid = 0;
    // Detached: the wallpaper stays when this program ends.
    if (!starter.startDetached(&pid)) {
        log_error(QStringLiteral("swaybg did not start: %1").arg(starter.errorString()));
        return false;
    }
    // Reads the file from its start at each call, because swaybg may have added lines since, and
    // gives the first line that looks like an error. Other messages do not count as a complaint.
    const auto complaint = [&errors]() -> QString {
        errors.seek(0);
        const QString text = QString::fromUtf8(errors.readAll());
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("Failed")) || line.contains(QLatin1String("[ERROR]")) ||
                line.contains(QLatin1String("not supported")))
                return line.trimmed();
        }
        return {};
    };
    // A process that ends or complains cuts the wait short; a good one is watched for the whole
    // settling time.
    const QDeadlineTimer settle(kSettleMs);
    while (!settle.hasExpired() && alive(pid) && complaint().isEmpty())
        QThread::msleep(50);
    // Read once more after the loop, so that a message written just before the process ended still
    // reaches the log.
    const QString why = complaint();
    // A swaybg that complained may still be running, so it is told to end before the failure is
    // reported.
    if (!alive(pid) || !why.isEmpty()) {
        ::kill(pid_t(pid), SIGTERM);
        log_error(QStringLiteral("swaybg did not draw the wallpaper: %1")
                      .arg(why.isEmpty() ? QStringLiteral("it ended") : why));
        return false;
    }
    // All of them are signalled before any waiting, so they share one waiting period instead of
    // taking up to two seconds each.
    for (const Running& previous : older) {
        log_info(QStringLiteral("Ending the previous swaybg %1").arg(previous.pid));
        ::kill(pid_t(previous.pid), SIGTERM);
    }
    // The oldest swaybg is the one seen, and the one the current wallpaper is read from: the new
    // picture counts as set only once the previous ones are gone.
    const auto wait_gone = [&older] {
        // Created inside the lambda, so the second wait gets a full period of its own: at most
        // about 2 s after SIGTERM and 2 s after SIGKILL.
        const QDeadlineTimer deadline(kEndMs);
        const auto any_alive = [&older] {
            return std::any_of(older.begin(), older.end(), [](const Running& r) { return alive(r.pid); });
        };
        while (!deadline.hasExpired() && any_alive())
            QThread::msleep(10);
    };
    wait_gone();
    for (const Running& previous : older) {
        if (alive(previous.pid)) {
            log_warning(QStringLiteral("The previous swaybg %1 did not end; killing it").arg(previous.pid));
            ::kill(pid_t(previous.pid), SIGKILL);
        }
    }
    wait_gone();
    log_info(QStringLiteral("Wallpaper successfully applied (Linux wlroots, swaybg %1)").arg(pid));
    return true;
}

std::optional<QString> SwaybgWallpaper::current_wallpaper()
{
    // Surfaces of one layer stack in the order they came: the oldest is the one seen.
    const std::vector<Running> running = running_on_this_display();
    if (running.empty())
        return std::nullopt;
    // The list is sorted, so the front is the oldest. One started without an image option gives no
    // value.
    return swaybg_image_argument(running.front().arguments);
}

} // namespace velloria
