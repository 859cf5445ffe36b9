/*
 * Puts a recording sink in place of the log outputs and lowers the threshold to Debug for the
 * object's lifetime. The queries work on a copy that lines() takes under the sink's mutex, so
 * other threads can go on logging while a test looks through it.
 */
#include "support/log_capture.h"

#include <mutex>

namespace velloria::test {

class LogCapture::Sink : public LogOutput {
public:
    void write(LogLevel level, const QString& message, const std::source_location&) override
    {
        // Splits at the first line break: "a\nb\nc" gives the message "a" and the details "b\nc".
        // Without a break the details stay empty.
        const qsizetype newline = message.indexOf(QLatin1Char('\n'));
        std::lock_guard lock(mutex);
        lines.push_back(
            {level, newline < 0 ? message : message.left(newline), newline < 0 ? QString() : message.mid(newline + 1)});
    }

    mutable std::mutex mutex;
    std::vector<CapturedLine> lines;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_threshold_(logging::threshold())
{
    logging::set_outputs({sink_});
    logging::set_threshold(LogLevel::Debug);
}

LogCapture::~LogCapture()
{
    logging::clear_outputs();
    logging::set_threshold(previous_threshold_);
}

std::vector<CapturedLine> LogCapture::lines() const
{
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
}

QStringList LogCapture::messages(LogLevel level) const
{
    QStringList out;
    for (const CapturedLine& line : lines()) {
        if (line.level == level)
            out << line.message;
    }
    return out;
}

bool LogCapture::has(LogLevel level, const QString& message) const
{
    // Compares the whole first line; the details take no part.
    return messages(level).contains(message);
}

int LogCapture::count_starting(LogLevel level, const QString& prefix) const
{
    int count = 0;
    for (const QString& message : messages(level)) {
        if (message.startsWith(prefix))
            ++count;
    }
    return count;
}

void LogCapture::clear()
{
    std::lock_guard lock(sink_->mutex);
    sink_->lines.clear();
}

} // namespace velloria::test
