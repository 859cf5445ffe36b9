#pragma once

#include <QString>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <optional>

namespace velloria {

// What a report says about a failure: its type name, its text and its trace.
struct ErrorInfo {
    QString type;
    QString message;
    QString traceback;

    static ErrorInfo from(const std::exception& e);
    // The failure currently being handled (inside a catch block), if any.
    static std::optional<ErrorInfo> current();
    // Type and text on one line, for the lines that follow a log message.
    QString details() const;
};

using ErrorReporterFn =
    std::function<bool(const std::optional<ErrorInfo>& error, const QString& context, const QVariantMap& extra)>;

// The one way to report an unexpected failure. Never blocks, never throws. A null error
// reports the failure currently being handled. Answers true when a report was handed on.
bool report_error(std::optional<ErrorInfo> error = std::nullopt, const QString& context = {},
                  const QVariantMap& extra = {});
inline bool report_error(const std::exception& e, const QString& context = {}, const QVariantMap& extra = {})
{
    return report_error(ErrorInfo::from(e), context, extra);
}

// The maintenance layer installs the real reporter here at start-up.
void set_error_reporter(ErrorReporterFn reporter);

// The demangled dynamic type name of an exception.
QString exception_type_name(const std::exception& e);

} // namespace velloria
