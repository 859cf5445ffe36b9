#include "app/dispatcher.h"

#include "log/error_hook.h"
#include "log/logging.h"

#include <QRegularExpression>

namespace velloria {

MessageDispatcher::MessageDispatcher(DispatchTarget* target, UriParser parser)
    : m_target(target), m_parser(std::move(parser))
{
}

QString MessageDispatcher::find_uri(const QString& message)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QStringList pieces = message.split(whitespace, Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        if (piece.startsWith(QLatin1String("velloria:")))
            return piece;
    }
    return {};
}

void MessageDispatcher::dispatch_message(const QString& message)
{
    if (message == QLatin1String("open")) {
        if (m_target)
            m_target->show_from_tray();
        return;
    }
    const QString uri = find_uri(message);
    if (uri.isEmpty()) {
        log_info(QStringLiteral("No URI supplied by secondary instance."));
        return;
    }
    log_info(QStringLiteral("Handling URI: %1").arg(uri));
    try {
        if (!m_parser) {
            log_warning(QStringLiteral("No URI parser is connected yet; nothing handles: %1").arg(uri));
            return;
        }
        const auto [action, params] = m_parser(uri);
        if (action.isEmpty()) {
            log_warning(QStringLiteral("Invalid URI received."));
            return;
        }
        if (m_target)
            m_target->handle_startup_uri(action, params);
    } catch (...) {
        const std::optional<ErrorInfo> error = ErrorInfo::current();
        const QString text = error ? error->message : QString();
        log_error(QStringLiteral("URI handling error: %1").arg(text), error ? error->details() : QString());
        report_error(error, QStringLiteral("URI handler"), QVariantMap{{QStringLiteral("uri"), uri}});
    }
}

void UnconnectedDispatchTarget::show_from_tray()
{
    log_warning(QStringLiteral("No main window is connected yet; nothing handles \"open\"."));
}

void UnconnectedDispatchTarget::handle_startup_uri(const QString& action, const QVariantMap&)
{
    log_warning(QStringLiteral("No main window is connected yet; nothing handles the action \"%1\".").arg(action));
}

}  // namespace velloria
