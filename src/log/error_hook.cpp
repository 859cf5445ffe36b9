/*
 * Keeps one process-wide slot for the function that sends error reports, so code in any layer can
 * report a failure without knowing who sends it. report_error() fills in the exception being
 * handled when it gets none, copies the installed function out of the slot and calls it. Until
 * set_error_reporter() has run, it logs a warning and answers false.
 */
#include "log/error_hook.h"

#include "log/logging.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace velloria {

QString exception_type_name(const std::exception& e)
{
    // typeid on a reference to a polymorphic type gives the dynamic type, so a runtime_error
    // caught as std::exception keeps its own name.
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

ErrorInfo ErrorInfo::from(const std::exception& e)
{
    ErrorInfo info;
    info.type = exception_type_name(e);
    info.message = QString::fromUtf8(e.what());
    // Both values go in by one arg() call, so a "%1" inside the message is not replaced.
    info.traceback = QStringLiteral("%1: %2").arg(info.type, info.message);
    return info;
}

std::optional<ErrorInfo> ErrorInfo::current()
{
    std::exception_ptr pending = std::current_exception();
    if (!pending)
        return std::nullopt;
    // An exception_ptr shows its type only when rethrown and caught again.
    try {
        std::rethrow_exception(pending);
    } catch (const std::exception& e) {
        return from(e);
    } catch (...) {
        ErrorInfo info;
        info.type = QStringLiteral("UnknownException");
        info.traceback = info.type;
        return info;
    }
}

QString ErrorInfo::details() const
{
    return message.isEmpty() ? type : QStringLiteral("%1: %2").arg(type, message);
}

namespace {

std::mutex& reporter_mutex()
{
    static std::mutex m;
    return m;
}

ErrorReporterFn& reporter_slot()
{
    // Never destroyed, so a report made during static destruction still finds the slot.
    static ErrorReporterFn* fn = new ErrorReporterFn;
    return *fn;
}

} // namespace

void set_error_reporter(ErrorReporterFn reporter)
{
    std::lock_guard lock(reporter_mutex());
    reporter_slot() = std::move(reporter);
}

bool report_error(std::optional<ErrorInfo> error, const QString& context, const QVariantMap& extra)
{
    try {
        if (!error)
            error = ErrorInfo::current();
        // Called through a copy, outside the lock, so a slow reporter does not hold up
        // set_error_reporter().
        ErrorReporterFn reporter;
        {
            std::lock_guard lock(reporter_mutex());
            reporter = reporter_slot();
        }
        if (!reporter) {
            log_warning(QStringLiteral("Error report not sent: no reporter installed (context=%1)").arg(context));
            return false;
        }
        return reporter(error, context, extra);
    } catch (...) {
        return false;
    }
}

} // namespace velloria
