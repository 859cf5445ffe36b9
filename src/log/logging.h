#pragma once

#include <QString>

#include <memory>
#include <source_location>
#include <vector>

namespace velloria {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

const char* log_level_name(LogLevel level);

// One destination of the process-wide log. write() receives whole records and must
// serialise them itself; it must never throw.
class LogOutput {
public:
    virtual ~LogOutput() = default;
    virtual void write(LogLevel level, const QString& message, const std::source_location& where) = 0;
};

// The one root log. Lines below the threshold are dropped before they are formatted.
namespace logging {
void set_outputs(std::vector<std::shared_ptr<LogOutput>> outputs);
void clear_outputs();
bool has_outputs();
void set_threshold(LogLevel level);
LogLevel threshold();
bool enabled(LogLevel level);
void write(LogLevel level, const QString& message, const std::source_location& where);
} // namespace logging

// Formats a time the way both outputs print it: "%Y-%m-%d %H:%M:%S" in local time.
QString format_log_time();

// A failure's details go on the lines after the message.
inline void log_debug(const QString& message, std::source_location where = std::source_location::current())
{
    if (logging::enabled(LogLevel::Debug))
        logging::write(LogLevel::Debug, message, where);
}
inline void log_info(const QString& message, std::source_location where = std::source_location::current())
{
    logging::write(LogLevel::Info, message, where);
}
inline void log_warning(const QString& message, std::source_location where = std::source_location::current())
{
    logging::write(LogLevel::Warning, message, where);
}
inline void log_error(const QString& message, std::source_location where = std::source_location::current())
{
    logging::write(LogLevel::Error, message, where);
}
void log_error(const QString& message, const QString& details,
               std::source_location where = std::source_location::current());
inline void log_critical(const QString& message, std::source_location where = std::source_location::current())
{
    logging::write(LogLevel::Critical, message, where);
}
void log_critical(const QString& message, const QString& details,
                  std::source_location where = std::source_location::current());

} // namespace velloria
