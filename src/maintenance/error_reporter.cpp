/*
 * Turns a failure into a JSON report, encodes it as Base64 and posts it from a detached thread, so
 * the caller does not wait for the network. report_error() first checks the rate limit and the
 * backoff, then builds the payload; start_sender() runs State::send() on the thread, and
 * record_result() feeds the outcome back into that check. Reports made before the application
 * object exists wait in HeldReports, while SenderRegistry cancels senders when the application or
 * the process ends. Threads share State through a shared_ptr, so a send can outlast its
 * ErrorReporter.
 */
#include "maintenance/error_reporter.h"

#include "core/config.h"
#include "core/json_writer.h"
#include "core/path_utils.h"
#include "log/logging.h"
#include "net/http_client.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#include <pthread.h>
#endif

namespace velloria {

namespace {

const QString kNoLogFile = QStringLiteral("<no log file found>");

// Reads the monotonic clock, so a change of the system time neither shortens nor stretches a
// backoff or the rate limit.
double steady_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QString utc_timestamp()
{
    using namespace std::chrono;
    const auto now = time_point_cast<microseconds>(system_clock::now());
    const qint64 micros = now.time_since_epoch().count();
    // Integer division rounds toward zero, so a time before 1970 needs one second less to keep the
    // fraction positive: -1 microsecond gives -1 seconds and a fraction of 999999, while 1500000
    // gives 1 and 500000.
    const qint64 seconds = micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0);
    const qint64 fraction = micros - seconds * 1000000;
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    // The fraction is padded to six digits, so 42 microseconds print as ".000042".
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.') +
           QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0')) + QStringLiteral("+00:00");
}

QString system_name()
{
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("Windows");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("Darwin");
    // Qt names kernels in lower case: "linux" becomes "Linux".
    return kernel.isEmpty() ? QString() : kernel.left(1).toUpper() + kernel.mid(1);
}

QString system_release()
{
    return QSysInfo::kernelType() == QLatin1String("winnt") ? QSysInfo::productVersion() : QSysInfo::kernelVersion();
}

// Builds {"a":...,"b":...} in call order.
class ObjectWriter {
public:
    // The braces follow the writer's lifetime. A nested writer must be destroyed before its parent
    // writes another key, and the buffer must outlive both.
    explicit ObjectWriter(QByteArray& out) : out_(out) { out_ += '{'; }
    ~ObjectWriter() { out_ += '}'; }

    // Writes the comma if one is due, the quoted name and the colon, then returns the buffer. The
    // caller must append exactly one JSON value to it before asking for the next key.
    QByteArray& key(const char* name)
    {
        if (!first_)
            out_ += ',';
        first_ = false;
        append_json_string(out_, QString::fromLatin1(name), JsonText::Utf8);
        out_ += ':';
        return out_;
    }
    void string(const char* name, const QString& text) { append_json_string(key(name), text, JsonText::Utf8); }

private:
    QByteArray& out_;
    bool first_ = true;
};

// Every send under way, so the process can stop them when the application object goes: a
// sender must not outlive the Qt objects it leans on.
class SenderRegistry {
public:
    // Shared by the registry and the sender thread, so the flag that the transfer polls stays
    // valid whichever of them lets go first.
    struct Ticket {
        std::atomic<bool> cancel{false};
    };

    // Never destroyed: a sender still finishing while the process exits may reach it.
    static SenderRegistry& instance()
    {
        // Registering the exit handler inside the static's initialiser makes it happen once, even
        // when several threads get here first.
        static SenderRegistry* const registry = [] {
            auto* created = new SenderRegistry;
            std::atexit(&SenderRegistry::on_exit);
            return created;
        }();
        return *registry;
    }

    std::shared_ptr<Ticket> enter()
    {
        std::lock_guard lock(mutex_);
        auto ticket = std::make_shared<Ticket>();
        // A send that starts after exit has begun gets a ticket that is already cancelled.
        if (stopping_)
            ticket->cancel.store(true);
        tickets_.push_back(ticket);
        QCoreApplication* app = QCoreApplication::instance();
        // Post routines run when the application object is destroyed, so each new application
        // needs its own registration; hooked_app_ stops a second one for the same object.
        if (app && app != hooked_app_) {
            hooked_app_ = app;
            qAddPostRoutine(&SenderRegistry::on_application_gone);
        }
        return ticket;
    }

    void leave(const std::shared_ptr<Ticket>& ticket)
    {
        {
            std::lock_guard lock(mutex_);
            tickets_.remove(ticket);
        }
        cv_.notify_all();
    }

    // The wait gives up mutex_, which lets leave() remove tickets meanwhile. The limit keeps a
    // stuck transfer from holding up the shutdown for longer; senders still listed then simply run
    // on.
    void cancel_all_and_wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        for (const auto& ticket : tickets_)
            ticket->cancel.store(true);
        cv_.wait_for(lock, limit, [this] { return tickets_.empty(); });
    }

private:
    static void on_exit()
    {
        SenderRegistry& self = instance();
        {
            std::lock_guard lock(self.mutex_);
            // Set before the cancel pass, so no sender slips between: an earlier one is already in
            // the list, a later one sees the flag. The lock ends first because
            // cancel_all_and_wait() takes the same non-recursive mutex.
            self.stopping_ = true;
        }
        self.cancel_all_and_wait(std::chrono::seconds(1));
    }

    static void on_application_gone()
    {
        SenderRegistry& self = instance();
        {
            std::lock_guard lock(self.mutex_);
            // Cleared so that a later application is hooked again, even one created at the same
            // address. stopping_ is left alone, so senders can work under that application.
            self.hooked_app_ = nullptr;
        }
        // The cancel takes effect within the transfer's poll interval.
        self.cancel_all_and_wait(std::chrono::seconds(1));
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::list<std::shared_ptr<Ticket>> tickets_;
    QCoreApplication* hooked_app_ = nullptr;
    bool stopping_ = false;
};

void name_this_thread()
{
#ifdef Q_OS_LINUX
    // Linux accepts at most 15 characters for a thread name and refuses longer ones; this one has
    // 13.
    pthread_setname_np(pthread_self(), "ErrorReporter");
#endif
}

// Reports made before the application object exists, sent from its constructor (a Qt start-up
// routine). Never destroyed: a report may be made while the process exits.
class HeldReports {
public:
    enum class Outcome { Held, Full, AppExists };
    using Send = std::function<void()>;

    static HeldReports& instance()
    {
        static HeldReports* const held = new HeldReports;
        return *held;
    }

    // Looks for the application again under the lock. If it has appeared since the caller's own
    // check, the start-up routine may already have emptied the list, so the report is handed back
    // to be sent directly.
    Outcome hold(Send send)
    {
        // Decided under the lock but acted on after it: on_application_created() takes mutex_ as
        // well and would deadlock if it ran inside this block.
        bool hook = false;
        {
            std::lock_guard lock(mutex_);
            if (QCoreApplication::instance())
                return Outcome::AppExists;
            if (waiting_.size() >= std::size_t(ErrorReporter::kMaxHeldReports))
                return Outcome::Full;
            waiting_.push_back(std::move(send));
            hook = !hooked_;
            hooked_ = true;
        }
        // Outside the lock: with the application already there, Qt runs the routine at once.
        if (hook)
            qAddPreRoutine(&HeldReports::on_application_created);
        return Outcome::Held;
    }

private:
    static void on_application_created()
    {
        std::vector<Send> ready;
        {
            std::lock_guard lock(instance().mutex_);
            // The swap empties the list in one step, so each report is sent once and the sends run
            // without the lock.
            ready.swap(instance().waiting_);
        }
        for (const Send& send : ready) {
            try {
                send();
            } catch (...) {
                // No thread could be started: the report is lost, as one that fails to prepare.
            }
        }
    }

    std::mutex mutex_;
    std::vector<Send> waiting_;
    bool hooked_ = false;
};

} // namespace

// What the reporter and its sender threads share. settings, clock and timeout_ms are set in the
// constructor before any thread starts and are read without a lock afterwards. mutex guards
// last_sent, backoff_end and failures; idle_mutex guards in_flight. The two are never held
// together.
struct ErrorReporter::State {
    ErrorReporterSettings settings;
    Clock clock;
    int timeout_ms = kRequestTimeoutMs;

    mutable std::mutex mutex;
    std::optional<double> last_sent;
    std::optional<double> backoff_end;
    int failures = 0;

    mutable std::mutex idle_mutex;
    mutable std::condition_variable idle_cv;
    // Counts sends from just before their thread starts until their result is recorded.
    int in_flight = 0;

    bool send(const QByteArray& encoded, const std::atomic<bool>& cancel) const;
    void record_result(bool success);
};

// Takes the state rather than the reporter, so a held report can still be sent after the
// ErrorReporter is gone. Throws when no thread can be started, with the ticket and the count
// already put back.
void ErrorReporter::start_sender(const std::shared_ptr<State>& state, const QByteArray& encoded)
{
    std::shared_ptr<SenderRegistry::Ticket> ticket = SenderRegistry::instance().enter();
    {
        std::lock_guard lock(state->idle_mutex);
        // Raised before the thread exists, so wait_until_idle() called right after report_error()
        // already sees this send.
        ++state->in_flight;
    }
    try {
        std::thread([state, encoded, ticket] {
            name_this_thread();
            bool success = false;
            try {
                success = state->send(encoded, ticket->cancel);
            } catch (...) {
            }
            // The result is recorded before the count drops, so whoever wakes from
            // wait_until_idle() finds failure_count() and last_sent() up to date. The ticket goes
            // back last, which keeps the shutdown waiting until the rest is finished.
            state->record_result(success);
            {
                std::lock_guard lock(state->idle_mutex);
                --state->in_flight;
            }
            state->idle_cv.notify_all();
            SenderRegistry::instance().leave(ticket);
        }).detach();
    } catch (...) {
        {
            // The thread never ran, so its own clean-up cannot happen; without this the reporter
            // would look busy for good.
            std::lock_guard lock(state->idle_mutex);
            --state->in_flight;
        }
        SenderRegistry::instance().leave(ticket);
        throw;
    }
}

// Copies the values out once, so sender threads need no access to the Config; later changes to it
// do not reach a reporter already built.
ErrorReporterSettings ErrorReporterSettings::from_config(const Config& config)
{
    ErrorReporterSettings s;
    s.report_url = config.get_error_reporter_url();
    s.app_name = config.get(QStringLiteral("app_name"), QStringLiteral("VelloriaApp")).toString();
    s.app_version = config.get(QStringLiteral("app_version"), QStringLiteral("1.0.0")).toString();
    s.api_key = config.get_error_reporting_api_key();
    s.log_tail_lines = config.get_log_tail_lines();
    s.log_folder = get_log_path();
    return s;
}

ErrorReporter::ErrorReporter(ErrorReporterSettings settings) : ErrorReporter(std::move(settings), Options()) {}

ErrorReporter::ErrorReporter(ErrorReporterSettings settings, Options options) : state_(std::make_shared<State>())
{
    state_->settings = std::move(settings);
    // An empty clock falls back to the steady one. A replacement must also count in seconds, since
    // limits and delays are compared with it directly.
    state_->clock = options.clock ? std::move(options.clock) : Clock(steady_seconds);
    state_->timeout_ms = options.timeout_ms;
}

ErrorReporter::~ErrorReporter() = default;

const ErrorReporterSettings& ErrorReporter::settings() const
{
    return state_->settings;
}

// Runs on the failing code's thread. True means that the report was passed to a sender thread or
// held for the application, not that it arrived. The suppression check comes first, so a
// suppressed report costs no reading of the log file.
bool ErrorReporter::report_error(const std::optional<ErrorInfo>& error, const QString& context,
                                 const QVariantMap& extra) noexcept
{
    try {
        const double now = state_->clock();
        QString suppressed;
        {
            // Only the decision is made under the lock; the warning is written after it.
            std::lock_guard lock(state_->mutex);
            // Backoff takes precedence over the rate limit. With backoff_end at 130 and now at
            // 100.4, the warning says 30s, because 29.6 is rounded.
            if (state_->backoff_end && now < *state_->backoff_end)
                suppressed = QStringLiteral("[ErrorReporter] In backoff \u2013 suppressing report (%1s remaining).")
                                 .arg(std::llround(*state_->backoff_end - now));
            else if (state_->last_sent && now - *state_->last_sent < kRateLimitSeconds)
                suppressed =
                    QStringLiteral("[ErrorReporter] Rate limit hit \u2013 suppressing report (last sent %1s ago).")
                        .arg(std::llround(now - *state_->last_sent));
        }
        if (!suppressed.isEmpty()) {
            log_warning(suppressed);
            return false;
        }

        // A null error stands for the one being handled, when there is one.
        const std::optional<ErrorInfo> reported = error ? error : ErrorInfo::current();
        // Built and encoded on the calling thread, so the exception is still being handled and the
        // log tail shows the moment of the failure. The sender gets finished bytes only.
        Payload payload = _build_payload(reported, context, extra);
        const QByteArray encoded = _encode_safe(payload);

        // Qt's network stack needs the application object: a report made before it exists waits
        // for it instead of failing and backing off.
        if (!QCoreApplication::instance()) {
            const HeldReports::Outcome held =
                HeldReports::instance().hold([state = state_, encoded] { start_sender(state, encoded); });
            if (held == HeldReports::Outcome::Held)
                return true;
            // The remaining outcome, AppExists, falls through to the direct send below.
            if (held == HeldReports::Outcome::Full) {
                log_warning(QStringLiteral("[ErrorReporter] Report dropped: %1 reports already wait for the "
                                           "application to start.")
                                .arg(kMaxHeldReports));
                return false;
            }
        }
        start_sender(state_, encoded);
        return true;
    } catch (...) {
        // Logging may throw too, and an exception leaving this noexcept method would end the
        // process.
        try {
            const std::optional<ErrorInfo> failure = ErrorInfo::current();
            log_error(QStringLiteral("[ErrorReporter] Failed to prepare error report."),
                      failure ? failure->traceback : QString());
        } catch (...) {
        }
        return false;
    }
}

// Missing parts are replaced by readable placeholders: without an error the type is "Unknown", and
// without a log file the tail is one line naming the folder that was searched.
ErrorReporter::Payload ErrorReporter::_build_payload(const std::optional<ErrorInfo>& error, const QString& context,
                                                     const QVariantMap& extra) const
{
    const ErrorReporterSettings& s = state_->settings;
    Payload p;
    p.app = s.app_name;
    p.version = s.app_version;
    p.timestamp = utc_timestamp();
    p.system = system_name();
    p.release = system_release();
    p.qt_version = QString::fromLatin1(qVersion());
    p.context = context;
    if (error) {
        p.error_type = error->type.isEmpty() ? QStringLiteral("Unknown") : error->type;
        p.error_message = error->message;
        p.traceback = error->traceback;
    } else {
        p.error_type = QStringLiteral("Unknown");
        p.traceback = QStringLiteral("<no traceback available>");
    }

    p.log_tail.lines_requested = s.log_tail_lines;
    const std::optional<QString> log_file = _find_latest_log(s.log_folder);
    if (log_file) {
        p.log_tail.source = *log_file;
        // _read_tail() sets truncated only when the first line it returns has lost its beginning;
        // _encode_safe() may set it later for its own cuts.
        p.log_tail.lines = _read_tail(*log_file, s.log_tail_lines, &p.log_tail.truncated);
    } else {
        p.log_tail.source = kNoLogFile;
        p.log_tail.lines = QStringList{QStringLiteral("<no log file found in: %1>").arg(s.log_folder)};
    }
    p.extra = extra;
    return p;
}

// The inner blocks are needed: each nested writer adds its closing brace at the end of its block,
// before the parent's next key. The outermost block closes the root object before out is returned.
QByteArray ErrorReporter::Payload::to_json() const
{
    QByteArray out;
    out.reserve(4096);
    {
        ObjectWriter root(out);
        root.string("app", app);
        root.string("version", version);
        root.string("timestamp", timestamp);
        {
            ObjectWriter platform(root.key("platform"));
            platform.string("system", system);
            platform.string("release", release);
            platform.string("qt_version", qt_version);
        }
        root.string("context", context);
        {
            ObjectWriter e(root.key("error"));
            e.string("type", error_type);
            e.string("message", error_message);
            e.string("traceback", traceback);
        }
        {
            ObjectWriter tail(root.key("log_tail"));
            tail.string("source", log_tail.source);
            tail.key("lines_requested") += QByteArray::number(log_tail.lines_requested);
            append_json_value(tail.key("lines"), QJsonArray::fromStringList(log_tail.lines), JsonText::Utf8);
            // Written only when true, so a receiver has to read a missing key as false.
            if (log_tail.truncated)
                tail.key("truncated") += "true";
        }
        append_json_value(root.key("extra"), QJsonObject::fromVariantMap(extra), JsonText::Utf8);
    }
    return out;
}

QByteArray ErrorReporter::_encode_safe(Payload& payload) const
{
    // The cap applies to the Base64 text, which takes four characters for every three bytes: 300
    // KB of JSON already counts as 400 KB.
    QByteArray encoded = payload.to_json().toBase64();
    if (encoded.size() <= kPayloadCapBytes)
        return encoded;
    log_warning(QStringLiteral("[ErrorReporter] Payload exceeds size cap (%1 KB) \u2013 truncating log tail.")
                    .arg(kPayloadCapBytes / 1024));
    QStringList& lines = payload.log_tail.lines;
    // Drops lines from the front, since the newest ones stand at the end. Only the log tail is
    // shortened; the error, the context and the extra values keep their full length.
    if (lines.size() > kTruncatedLines)
        lines = lines.mid(lines.size() - kTruncatedLines);
    // Ten lines can still be megabytes (one runaway line); keep the informative start of each.
    for (QString& line : lines) {
        if (line.size() > kTruncatedLineChars)
            line = line.left(kTruncatedLineChars) +
                   QStringLiteral(" [%1 characters cut]").arg(line.size() - kTruncatedLineChars);
    }
    // Set before the second encoding, so the JSON itself tells that the tail was cut.
    payload.log_tail.truncated = true;
    return payload.to_json().toBase64();
}

std::optional<QString> ErrorReporter::_find_latest_log(const QString& folder)
{
    try {
        const QFileInfo base(folder);
        if (folder.isEmpty() || !base.isDir()) {
            log_warning(QStringLiteral("[ErrorReporter] Log folder not found: %1").arg(folder));
            return std::nullopt;
        }
        // Accepts "app.log" and numbered backups such as "app.log.3", but not "app.log.old" or
        // "myapp.log".
        static const QRegularExpression name_pattern(QStringLiteral(R"(^app\.log(\.[0-9]+)?$)"));
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        std::optional<QFileInfo> newest;
        for (const QFileInfo& entry : entries) {
            if (!entry.isFile() || !name_pattern.match(entry.fileName()).hasMatch())
                continue;
            // Every match is compared, so the unsorted listing is enough. With equal times the
            // first one found stays.
            if (!newest || entry.lastModified() > newest->lastModified())
                newest = entry;
        }
        if (!newest) {
            log_warning(QStringLiteral("[ErrorReporter] No log files found in: %1").arg(folder));
            return std::nullopt;
        }
        return newest->filePath();
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("[ErrorReporter] Could not scan log folder: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

// Returns the last count lines, oldest first. Problems with the file come back as a single line in
// angle brackets rather than as an exception, so the report still goes out and says why its tail
// is missing. An empty file or a count below 1 gives an empty list.
QStringList ErrorReporter::_read_tail(const QString& path, int count, bool* cut)
{
    if (cut)
        *cut = false;
    if (!QFileInfo(path).isFile())
        return {QStringLiteral("<log file not found: %1>").arg(path)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<could not read log file: %1>").arg(file.errorString())};
    if (count < 1)
        return {};
    const auto read_failure = [&file] {
        return QStringList{QStringLiteral("<could not read log file: %1>").arg(file.errorString())};
    };

    // Read blocks backwards until the window holds count + 1 line breaks (the last line may end
    // with one) or the file or the window is exhausted.
    constexpr qint64 kBlock = 64 * 1024;
    const qint64 size = file.size();
    // Limits how far back the search goes, so a huge file with few line breaks cannot fill the
    // memory.
    const qint64 floor = std::max<qint64>(0, size - kTailWindowBytes);
    qint64 start = size;
    QByteArray window;
    qsizetype breaks = 0;
    // The extra break proves that the oldest wanted line is complete. For count 2, "a\nb\nc\n"
    // holds three breaks: the last ends c, and the one after a shows where b begins.
    while (start > floor && breaks <= count) {
        const qint64 from = std::max(floor, start - kBlock);
        if (!file.seek(from))
            return read_failure();
        QByteArray block = file.read(start - from);
        // A short read can mean that the file shrank after its size was taken; joining such blocks
        // would produce false lines.
        if (block.size() != start - from)
            return read_failure();
        breaks += block.count('\n');
        window.prepend(block);
        start = from;
    }

    // Does the window begin inside a line, and is that line among the ones asked for?
    bool fragment = false;
    // At offset 0 the window begins with the file, so its first line is whole. Otherwise the byte
    // before the window decides: a line break there means that a new line begins exactly at start.
    if (start > 0) {
        char before = 0;
        if (!file.seek(start - 1) || !file.getChar(&before))
            return read_failure();
        fragment = before != '\n';
    }
    bool marked = false;
    if (fragment) {
        const qsizetype first_break = window.indexOf('\n');
        // Counts the whole lines after the first break. "xx\nb\nc\n" has three breaks, so 3 - 1 +
        // 0 = 2; without the final break it is 2 - 1 + 1 = 2 again. With count 2 the fragment "xx"
        // is not needed and is removed.
        const qsizetype complete_after = first_break < 0 ? 0 : window.count('\n') - 1 + (window.endsWith('\n') ? 0 : 1);
        if (first_break >= 0 && complete_after >= count) {
            window.remove(0, first_break + 1);
        } else {
            // Its start lies before the window: keep the rest, begun at a whole letter, and say so.
            qsizetype skip = 0;
            // Bytes of the form 10xxxxxx continue a UTF-8 character. A character has at most three
            // of them, so skipping stops there even if the data is not UTF-8.
            while (skip < window.size() && skip < 3 && (static_cast<unsigned char>(window[skip]) & 0xC0) == 0x80)
                ++skip;
            window.remove(0, skip);
            marked = true;
        }
    }

    QStringList lines = QString::fromUtf8(window).split(QLatin1Char('\n'));
    // A final line break leaves an empty piece after the split, which is not a line of the log.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    // Cannot remove a marked fragment: one is kept only when fewer than count whole lines follow
    // it, so the list then has at most count entries.
    if (lines.size() > count)
        lines = lines.mid(lines.size() - count);
    if (marked && !lines.isEmpty()) {
        lines.first().prepend(kCutLineMark);
        if (cut)
            *cut = true;
    }
    return lines;
}

// Runs on the sender thread and returns true only for a 2xx status. Standard exceptions become a
// warning and false, so they lead to a backoff like a network error.
bool ErrorReporter::State::send(const QByteArray& encoded, const std::atomic<bool>& cancel) const
{
    try {
        // Qt's network stack needs the application object; after it is gone the report is lost.
        if (!QCoreApplication::instance())
            throw std::runtime_error("no application object");
        QUrl url(settings.report_url);
        // Parameters already in the configured address are kept, and the report is added after
        // them.
        QString query = url.query(QUrl::FullyEncoded);
        if (!query.isEmpty())
            query += QLatin1Char('&');
        // The plus signs of Base64 must be escaped, because form decoding reads a bare "+" as a
        // space. A slash may stand in a query, so "a+/b" becomes "a%2B/b" here and "a%2B%2Fb" in
        // the body.
        query += QStringLiteral("dane_b64=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(encoded), "/"));
        url.setQuery(query, QUrl::StrictMode);

        HttpRequest request;
        request.method = HttpMethod::Post;
        request.url = url;
        request.body = QByteArray("dane_b64=") + QUrl::toPercentEncoding(QString::fromLatin1(encoded));
        request.with_header("Content-Type", "application/x-www-form-urlencoded");
        request.with_header("User-Agent", (settings.app_name + QLatin1Char('/') + settings.app_version).toUtf8());
        if (!settings.api_key.isEmpty())
            request.with_header("X-Api-Key", settings.api_key.toUtf8());
        request.connect_timeout_ms = timeout_ms;
        request.wait_timeout_ms = timeout_ms;

        StreamHandlers handlers;
        // The answer's body is read and dropped; only its status matters.
        handlers.on_chunk = [](const char*, qint64) { return true; };
        handlers.cancel = &cancel;
        const HttpReply reply = send_streamed(request, handlers);

        if (!reply.ok()) {
            log_warning(QStringLiteral("[ErrorReporter] Network error: %1").arg(reply.error_string));
            return false;
        }
        log_info(QStringLiteral("[ErrorReporter] Report sent \u2013 HTTP %1").arg(reply.status));
        // A status outside 2xx but below 400, such as 304, ends in the last warning and counts as
        // a failure too.
        if (reply.status >= 200 && reply.status <= 299)
            return true;
        if (reply.status >= 400) {
            log_warning(QStringLiteral("[ErrorReporter] HTTP error %1: %2").arg(reply.status).arg(reply.reason));
            return false;
        }
        log_warning(QStringLiteral("[ErrorReporter] Unexpected send error: HTTP status %1").arg(reply.status));
        return false;
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("[ErrorReporter] Unexpected send error: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

// Called once per send, from the sender thread. Success starts the rate limit and clears the
// backoff; a failure leaves last_sent as it was and sets a new end for the backoff.
void ErrorReporter::State::record_result(bool success)
{
    const double now = clock();
    int attempt = 0;
    double delay = 0;
    {
        std::lock_guard lock(mutex);
        if (success) {
            last_sent = now;
            failures = 0;
            backoff_end.reset();
            return;
        }
        attempt = ++failures;
        // The delay doubles with each failure in a row: 1, 2, 4 and 8 times the base for failures
        // 1 to 4, up to the cap. Holding the exponent at 16 keeps the shift within an int however
        // long the run of failures gets.
        delay = std::min(kBackoffCapSeconds, kBackoffBaseSeconds * double(1 << std::min(failures - 1, 16)));
        backoff_end = now + delay;
    }
    // Logged after the lock is released, from the copies in attempt and delay, so no output runs
    // while report_error() waits for the mutex.
    log_warning(QStringLiteral("[ErrorReporter] Send failed (attempt %1) \u2013 backing off for %2s.")
                    .arg(attempt)
                    .arg(std::llround(delay)));
}

int ErrorReporter::failure_count() const
{
    std::lock_guard lock(state_->mutex);
    return state_->failures;
}

// A time on the reporter's clock, not a duration. It stays set after it has passed, until the next
// success clears it.
std::optional<double> ErrorReporter::backoff_end() const
{
    std::lock_guard lock(state_->mutex);
    return state_->backoff_end;
}

std::optional<double> ErrorReporter::last_sent() const
{
    std::lock_guard lock(state_->mutex);
    return state_->last_sent;
}

// Returns false if sends are still running when the time is up. Reports in HeldReports are not
// counted, because they have no sender yet.
bool ErrorReporter::wait_until_idle(int timeout_ms) const
{
    std::unique_lock lock(state_->idle_mutex);
    return state_->idle_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [this] { return state_->in_flight == 0; });
}

void install_error_reporter(const Config& config)
{
    // Shared ownership, because std::function needs a copyable callable and report_error() in the
    // hook copies it for each call. The reporter lives until the last such copy is gone.
    auto reporter = std::make_shared<ErrorReporter>(ErrorReporterSettings::from_config(config));
    set_error_reporter([reporter](const std::optional<ErrorInfo>& error, const QString& context,
                                  const QVariantMap& extra) { return reporter->report_error(error, context, extra); });
}

} // namespace velloria
