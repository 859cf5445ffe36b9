#pragma once

#include "log/error_hook.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace velloria {

class Config;

// What the reporter reads once, when it is installed.
struct ErrorReporterSettings {
    QString report_url;
    QString app_name = QStringLiteral("VelloriaApp");
    QString app_version = QStringLiteral("1.0.0");
    QString api_key; // sent as X-Api-Key; never logged
    int log_tail_lines = 50;
    QString log_folder;

    static ErrorReporterSettings from_config(const Config& config);
};

// Sends unexpected failures to the service: rate-limited, backing off after failed sends, with
// the payload capped in size. The caller pays only for building the payload; each send runs on
// a short-lived thread of its own that never holds up the process's exit.
class ErrorReporter {
public:
    static constexpr double kRateLimitSeconds = 60;
    static constexpr double kBackoffBaseSeconds = 5;
    static constexpr double kBackoffCapSeconds = 300;
    static constexpr qsizetype kPayloadCapBytes = 65536;
    static constexpr int kTruncatedLines = 10;
    static constexpr int kRequestTimeoutMs = 8000;
    // How much of the log's end is read at most; a tail never needs more.
    static constexpr qint64 kTailWindowBytes = 1024 * 1024;
    // After truncation a kept log line is cut to this many characters.
    static constexpr qsizetype kTruncatedLineChars = 2000;
    // Starts a kept line whose beginning lay before the read window.
    static inline const QString kCutLineMark = QStringLiteral("[start of line cut] ");
    // Reports made before the application object exists wait for it, at most this many.
    static constexpr int kMaxHeldReports = 8;

    using Clock = std::function<double()>; // monotonic seconds

    struct Options {
        Clock clock; // steady clock when empty
        int timeout_ms = kRequestTimeoutMs;
    };

    struct LogTail {
        QString source;
        int lines_requested = 0;
        QStringList lines;
        bool truncated = false;
    };

    struct Payload {
        QString app;
        QString version;
        QString timestamp;
        QString system;
        QString release;
        QString qt_version;
        QString context;
        QString error_type;
        QString error_message;
        QString traceback;
        LogTail log_tail;
        QVariantMap extra;

        QByteArray to_json() const;
    };

    explicit ErrorReporter(ErrorReporterSettings settings);
    ErrorReporter(ErrorReporterSettings settings, Options options);
    ~ErrorReporter();
    ErrorReporter(const ErrorReporter&) = delete;
    ErrorReporter& operator=(const ErrorReporter&) = delete;

    // True when a report was handed to a sending thread; false when suppressed or when it could
    // not be prepared. Never throws.
    bool report_error(const std::optional<ErrorInfo>& error, const QString& context = {},
                      const QVariantMap& extra = {}) noexcept;

    Payload _build_payload(const std::optional<ErrorInfo>& error, const QString& context,
                           const QVariantMap& extra) const;
    // Base64 of the JSON text; past the size cap the log tail is cut to its last lines.
    QByteArray _encode_safe(Payload& payload) const;

    // The newest of app.log and app.log.<digits> in the folder, by modification time.
    static std::optional<QString> _find_latest_log(const QString& folder);
    // The last `count` lines of the file, read from its end. A line that began before the read
    // window is kept with kCutLineMark in front and `cut` set; lines before it are lost.
    static QStringList _read_tail(const QString& path, int count, bool* cut = nullptr);

    const ErrorReporterSettings& settings() const;

    // Test and benchmark hooks.
    int failure_count() const;
    std::optional<double> backoff_end() const;
    std::optional<double> last_sent() const;
    // Waits until no send of this reporter is under way; false on time-out.
    bool wait_until_idle(int timeout_ms) const;

private:
    struct State;
    // Hands an encoded report to a sending thread of its own; throws when none can be started.
    static void start_sender(const std::shared_ptr<State>& state, const QByteArray& encoded);
    std::shared_ptr<State> state_;
};

// Creates the process's reporter from the settings (read once, here) and routes every
// report_error call of the program to it.
void install_error_reporter(const Config& config);

} // namespace velloria
