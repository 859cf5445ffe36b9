// The process-wide diagnostics hooks, which need no more than QtCore: installed by every start
// before it knows whether it relays or becomes the primary.
#include "app/entry.h"
#include "log/error_hook.h"
#include "log/logging.h"

#include <cstdlib>
#include <exception>

namespace velloria {

void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    switch (type) {
    case QtDebugMsg: log_debug(QStringLiteral("[QT DEBUG] %1").arg(message)); break;
    case QtInfoMsg: log_info(QStringLiteral("[QT INFO] %1").arg(message)); break;
    case QtWarningMsg: log_warning(QStringLiteral("[QT WARNING] %1").arg(message)); break;
    case QtCriticalMsg: log_error(QStringLiteral("[QT CRITICAL] %1").arg(message)); break;
    // Qt itself ends the process once the handler returns from a fatal message, so this entry has
    // to be written here.
    case QtFatalMsg: log_critical(QStringLiteral("[QT FATAL] %1").arg(message)); break;
    }
    // Qt may supply a context without file or function, so null pointers become empty text and the
    // line number is left blank when there is no file.
    log_debug(QStringLiteral("[QT CONTEXT] file=%1, line=%2, function=%3")
                  .arg(QString::fromUtf8(context.file ? context.file : ""),
                       context.file ? QString::number(context.line) : QString(),
                       QString::fromUtf8(context.function ? context.function : "")));
}

void terminate_hook()
{
    // Anything thrown while logging or reporting is swallowed, so the abort below is still
    // reached. With no error to describe, the details stay empty.
    try {
        const std::optional<ErrorInfo> error = ErrorInfo::current();
        log_critical(QStringLiteral("Unhandled exception"), error ? error->details() : QString());
        report_error(error, QStringLiteral("global_exception"));
    } catch (...) {
    }
    // A terminate handler must not return to its caller.
    std::abort();
}

} // namespace velloria
