/*
 * Passes each log record from the calling thread to a shared list of outputs. The log_* functions
 * end in logging::write(), which checks the threshold, copies the list under a shared lock and
 * calls the outputs one after another. Until set_outputs() has filled the list, warnings and worse
 * go to stderr and lower levels are dropped.
 */
#include "log/logging.h"

#include <QDateTime>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace velloria {

const char* log_level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
    }
    // Reached only by a value outside the enum, such as a cast integer.
    return "INFO";
}

QString format_log_time()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {

// The mutex guards outputs alone: writers share it, set_outputs() takes it exclusively. The
// threshold is atomic, so a dropped record costs no lock.
struct RootLog {
    std::shared_mutex mutex;
    std::vector<std::shared_ptr<LogOutput>> outputs;
    std::atomic<int> threshold{static_cast<int>(LogLevel::Info)};
};

RootLog& root()
{
    static RootLog* instance = new RootLog; // never destroyed: threads may log during exit
    return *instance;
}

} // namespace

namespace logging {

void set_outputs(std::vector<std::shared_ptr<LogOutput>> outputs)
{
    std::unique_lock lock(root().mutex);
    root().outputs = std::move(outputs);
}

void clear_outputs()
{
    set_outputs({});
}

bool has_outputs()
{
    std::shared_lock lock(root().mutex);
    return !root().outputs.empty();
}

void set_threshold(LogLevel level)
{
    root().threshold.store(static_cast<int>(level));
}

LogLevel threshold()
{
    return static_cast<LogLevel>(root().threshold.load());
}

bool enabled(LogLevel level)
{
    return static_cast<int>(level) >= root().threshold.load(std::memory_order_relaxed);
}

void write(LogLevel level, const QString& message, const std::source_location& where)
{
    if (!enabled(level))
        return;
    // The copied shared_ptrs keep each output alive through this record even if clear_outputs()
    // runs meanwhile, and no output is called with the mutex held.
    std::vector<std::shared_ptr<LogOutput>> outputs;
    {
        std::shared_lock lock(root().mutex);
        outputs = root().outputs;
    }
    if (outputs.empty()) {
        // Like a last-resort handler: before set-up, only warnings and worse reach stderr.
        if (level >= LogLevel::Warning) {
            const QByteArray text = message.toUtf8();
            std::fprintf(stderr, "%s\n", text.constData());
        }
        return;
    }
    for (const auto& output : outputs) {
        try {
            output->write(level, message, where);
        } catch (...) {
            // A failing output never reaches the code that logged.
        }
    }
}

} // namespace logging

void log_error(const QString& message, const QString& details, std::source_location where)
{
    // Message and details travel as one record, so lines from other threads cannot come between
    // them.
    logging::write(LogLevel::Error, details.isEmpty() ? message : message + QLatin1Char('\n') + details, where);
}

void log_critical(const QString& message, const QString& details, std::source_location where)
{
    logging::write(LogLevel::Critical, details.isEmpty() ? message : message + QLatin1Char('\n') + details, where);
}

} // namespace velloria
