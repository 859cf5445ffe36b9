#pragma once

#include "log/logging.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace velloria::test {

struct CapturedLine {
    LogLevel level;
    QString message; // the first line; details follow on the next ones
    QString details;
};

// Records every log line (debug included) while it lives, in place of the process's outputs.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> lines() const;
    // Messages (first lines) at that level, in order.
    QStringList messages(LogLevel level) const;
    bool has(LogLevel level, const QString& message) const;
    // Lines at that level whose message starts with `prefix`.
    int count_starting(LogLevel level, const QString& prefix) const;
    void clear();

    class Sink;

private:
    std::shared_ptr<Sink> sink_;
    LogLevel previous_threshold_;
};

} // namespace velloria::test
