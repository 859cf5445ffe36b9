/*
 * Sends a login form on its own thread and reports the JSON object of the reply, or a failure
 * text. run() guards request(), which builds a POST or GET, collects the body under a size limit
 * and judges the outcome. Texts that come from libraries or exceptions pass through redact()
 * before they are logged or emitted, because they may hold the password.
 */
#include "sources/login_worker.h"

#include "log/error_hook.h"
#include "log/logging.h"
#include "net/http_client.h"
#include "net/loggable_url.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace velloria {

namespace {

// A login reply is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxReplyBytes = 1024 * 1024;

// The one form field whose value redact() blanks out.
const QString kSecretField = QStringLiteral("haslo");
const QString kRedacted = QStringLiteral("***");

QString transport_failure(const HttpReply& reply)
{
    switch (reply.error) {
    case HttpError::Timeout: return QStringLiteral("Request timed out");
    case HttpError::Connection:
    case HttpError::Tls: return QStringLiteral("Network connection error");
    default: return reply.error_string.isEmpty() ? QStringLiteral("Login request failed") : reply.error_string;
    }
}

} // namespace

LoginWorker::LoginWorker(QString url, FormFields data, QString method, QObject* parent)
    : QThread(parent), url_(std::move(url)), data_(std::move(data)), method_(std::move(method))
{
}

LoginWorker::~LoginWorker()
{
    // A request under way runs to its end or its time-out, so destruction can block that long.
    wait();
}

void LoginWorker::stop()
{
    // Read when run() begins: it keeps a waiting worker from sending, but does not break off a
    // request already sent.
    running_ = false;
}

QUrl LoginWorker::form_url(const QString& url, const FormFields& data)
{
    QUrl address(url);
    const QByteArray form = encode_form(data);
    const QByteArray existing = address.query(QUrl::FullyEncoded).toLatin1();
    // A query already in the address is kept in front: "a=1" and the form "b=2" give "a=1&b=2".
    // Both parts are encoded by now, and StrictMode takes them without trying to correct them.
    address.setQuery(QString::fromLatin1(existing.isEmpty() ? form : existing + '&' + form), QUrl::StrictMode);
    return address;
}

void LoginWorker::run()
{
    if (!running_)
        return;
    try {
        request();
    } catch (...) {
        std::optional<ErrorInfo> error = ErrorInfo::current();
        // Message and traceback are both redacted before the first log call, since either may
        // quote the form.
        const QString text = redact(error ? error->message : QStringLiteral("Login request failed"));
        if (error) {
            error->message = text;
            error->traceback = redact(error->traceback);
        }
        log_error(QStringLiteral("Login request failed: %1").arg(text));
        report_error(error, QStringLiteral("LoginWorker"));
        Q_EMIT failed(text);
    }
}

void LoginWorker::request()
{
    const QString method = method_.toLower();
    HttpRequest request;
    if (method == QLatin1String("post")) {
        QJsonObject body;
        // QJsonObject sorts its keys and keeps the last value of a repeated name, so the order of
        // the fields does not survive in a POST.
        for (const auto& [name, value] : data_)
            body.insert(name, value);
        request = HttpRequest::post_json(QUrl(url_), QJsonDocument(body));
    } else if (method == QLatin1String("get")) {
        request = HttpRequest::get(form_url(url_, data_));
    } else {
        log_error(QStringLiteral("Invalid login method"));
        return;
    }
    request.with_timeout(timeout_seconds_);

    // The body of a refused status is never read.
    int status = 0;
    bool too_large = false;
    QByteArray body;
    StreamHandlers handlers;
    handlers.on_head = [&status](const HttpReply& head) {
        status = head.status;
        // Only 200 goes on to the body; even 204 is refused.
        return status == 200;
    };
    handlers.on_chunk = [&body, &too_large](const char* data, qint64 size) {
        // Checked before appending, so the body never grows past the limit.
        if (body.size() + size > kMaxReplyBytes) {
            too_large = true;
            return false;
        }
        body.append(data, size);
        return true;
    };
    const HttpReply reply = send_streamed(request, handlers);

    QString failure;
    // The status is asked first because refusing it also stops the transfer, and "HTTP 503" says
    // more than a transport error. A status of 0 means no head arrived.
    if (status != 0 && status != 200)
        failure = QStringLiteral("HTTP %1").arg(status);
    else if (too_large)
        failure = QStringLiteral("Invalid JSON response");
    else if (!reply.ok())
        failure = redact(transport_failure(reply));
    // An empty body does not parse, so it ends as an invalid response too.
    if (failure.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            failure = QStringLiteral("Invalid JSON response");
        } else {
            Q_EMIT success(document.object());
            return;
        }
    }
    log_warning(QStringLiteral("Login request to %1 failed: %2").arg(loggable_url(url_), failure));
    Q_EMIT failed(failure);
}

// Free-form failure texts (library messages, exceptions) may quote the address or the form.
QString LoginWorker::redact(const QString& text) const
{
    // The longer address, with the form in its query, is scrubbed before the plain one.
    QString out = scrub_url(scrub_url(text, form_url(url_, data_)), QUrl(url_));
    for (const auto& [name, value] : data_) {
        // Replacing an empty string would put the mark between all the characters of the text.
        if (name != kSecretField || value.isEmpty())
            continue;
        out.replace(value, kRedacted);
        // The password may appear plain, form-encoded or percent-encoded, as in "a/b" and "a%2Fb".
        // Encoding it under an empty name yields "=value", and mid(1) drops the equals sign.
        out.replace(QString::fromLatin1(encode_form({{QString(), value}}).mid(1)), kRedacted);
        out.replace(QString::fromLatin1(QUrl::toPercentEncoding(value)), kRedacted);
    }
    return out;
}

} // namespace velloria
