/*
 * Carries a command line from the process that received it to the main window, as one line of
 * text. The sending side flattens its arguments into a message; the receiving side splits that
 * message at whitespace again, so both must agree on how blanks are encoded. A message is tried as
 * the word "open", then as a link, then as a local file, and the first match decides. Exceptions
 * from the parser or the target are logged and reported here and do not reach the caller.
 */
#include "app/dispatcher.h"

#include "log/error_hook.h"
#include "log/logging.h"

#include "core/config.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace velloria {

// The target is held as a plain pointer and not deleted here, so it must outlive the dispatcher;
// null is accepted and checked before each call.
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

QString MessageDispatcher::find_local_file(const QString& message)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // Answers the path only for an existing regular file or a link to one; a folder gives empty
    // text.
    const auto existing = [](const QString& path) { return QFileInfo(path).isFile() ? path : QString(); };
    for (const QString& piece : message.split(whitespace, Qt::SkipEmptyParts)) {
        if (piece.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(piece);
            if (url.isValid() && url.isLocalFile() && !existing(url.toLocalFile()).isEmpty())
                return QDir::cleanPath(url.toLocalFile());
        } else if (QDir::isAbsolutePath(piece) && !existing(piece).isEmpty()) {
            return QDir::cleanPath(piece);
        }
    }
    // A sender that relays a path as it is: a blank in it split it above.
    const QString whole = message.trimmed();
    if (QDir::isAbsolutePath(whole) && !existing(whole).isEmpty())
        return QDir::cleanPath(whole);
    return {};
}

QString MessageDispatcher::command_text(const QStringList& arguments)
{
    QStringList pieces;
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1String("velloria:")) && !argument.startsWith(QLatin1Char('-')) &&
            !argument.contains(QLatin1String("://")) && QFileInfo(argument).isFile())
            pieces << QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath()).toString(QUrl::FullyEncoded);
        else
            pieces << argument;
    }
    return pieces.join(QLatin1Char(' '));
}

QString MessageDispatcher::relay_message(const QStringList& arguments)
{
    const QString message = command_text(arguments);
    // A single empty argument also joins to empty text and so becomes "open".
    return message.isEmpty() ? QStringLiteral("open") : message;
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
        // Files are looked for only when the message holds no link, so a link wins wherever it
        // stands.
        if (const QString file = find_local_file(message); !file.isEmpty()) {
            dispatch_file(file);
            return;
        }
        log_info(QStringLiteral("No URI supplied by secondary instance."));
        return;
    }
    log_info(QStringLiteral("Handling URI: %1").arg(uri));
    try {
        // Calling an empty std::function would throw, so a missing parser is logged as a plain
        // warning instead.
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

void MessageDispatcher::dispatch_file(const QString& path)
{
    // Only the part after the last dot counts, in lower case: "Clip.MP4" gives "mp4" and is
    // compared as ".mp4".
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QString dotted = QLatin1Char('.') + suffix;
    Config& config = get_config();
    if (suffix.isEmpty() || !(config.get_valid_image_extensions().contains(dotted) ||
                              config.get_valid_video_extensions().contains(dotted))) {
        log_warning(QStringLiteral("Command-line file is neither a picture nor a video: %1").arg(path));
        return;
    }
    log_info(QStringLiteral("Handling file: %1").arg(path));
    try {
        if (m_target)
            m_target->apply_local_file(path);
    } catch (...) {
        // The current exception can be read only while this handler runs; the path goes into the
        // report as context.
        const std::optional<ErrorInfo> error = ErrorInfo::current();
        log_error(QStringLiteral("File handling error: %1").arg(error ? error->message : QString()),
                  error ? error->details() : QString());
        report_error(error, QStringLiteral("File handler"), QVariantMap{{QStringLiteral("file"), path}});
    }
}

void UnconnectedDispatchTarget::apply_local_file(const QString& path)
{
    log_warning(QStringLiteral("No main window is connected yet; nothing applies the file \"%1\".").arg(path));
}

void UnconnectedDispatchTarget::show_from_tray()
{
    log_warning(QStringLiteral("No main window is connected yet; nothing handles \"open\"."));
}

void UnconnectedDispatchTarget::handle_startup_uri(const QString& action, const QVariantMap&)
{
    log_warning(QStringLiteral("No main window is connected yet; nothing handles the action \"%1\".").arg(action));
}

} // namespace velloria
