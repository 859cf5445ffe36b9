/*
 * Sends the token in one blocking GET and reduces the outcome to a single valid or invalid signal.
 * Only status 200 counts as valid; a 204 is as invalid as a 401. Transport errors are thrown so
 * that they share the path of exceptions, where the token is masked before the text is logged or
 * emitted.
 */
#include "sources/token_validate_thread.h"

#include "core/config.h"
#include "log/logging.h"
#include "net/http_client.h"

#include <stdexcept>

namespace velloria {

TokenValidateThread::TokenValidateThread(QString token, QObject* parent) : QThread(parent), token_(std::move(token)) {}

TokenValidateThread::~TokenValidateThread()
{
    // Destroying a running QThread is fatal, and run() still reads token_, so the destructor
    // blocks until run() has returned.
    wait();
}

void TokenValidateThread::run()
{
    QString failure;
    try {
        HttpRequest request = HttpRequest::get(QUrl(get_config().get_token_validation_url()));
        request.with_timeout(kTimeoutSeconds).with_header("Authorization", "Bearer " + token_.toUtf8());
        request.headers_only = true;
        const HttpReply reply = send_blocking(request);
        if (!reply.ok())
            throw std::runtime_error(reply.error_string.toStdString());
        if (reply.status == 200) {
            log_info(QStringLiteral("Token validated successfully"));
            Q_EMIT valid();
            return;
        }
        const QString text = QStringLiteral("Token invalid: HTTP %1").arg(reply.status);
        log_warning(text);
        Q_EMIT invalid(text);
        return;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    // Replacing an empty text would insert the asterisks between all characters of the message.
    if (!token_.isEmpty())
        failure.replace(token_, QStringLiteral("***"));
    log_error(QStringLiteral("Token validation exception: %1").arg(failure));
    Q_EMIT invalid(failure);
}

} // namespace velloria
