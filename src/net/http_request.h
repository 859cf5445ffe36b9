#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace velloria {

enum class HttpMethod { Head, Get, Post };

// Hops one request follows before it fails; a redirect loop ends here.
inline constexpr int kMaxRedirects = 10;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;
using FormFields = QList<QPair<QString, QString>>;

// One HTTP request as every network-facing part describes it. The time-outs are not a limit on
// the whole transfer: the connect time-out bounds each connection set-up, the wait time-out
// each wait for data, and every bit of progress starts the wait again.
struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    QUrl url;
    HttpHeaders headers; // sent in this order; nothing else beyond what the stack always sends
    QByteArray body;
    bool follow_redirects = true;
    int max_redirects = kMaxRedirects;
    int connect_timeout_ms = 10000;
    int wait_timeout_ms = 10000;
    // Stop as soon as the final reply's headers are in; for callers that want the address a
    // GET ends at and not its body, which may be a whole video.
    bool headers_only = false;
    // The most send_blocking keeps of a body; a longer one is a failure, not a memory spike.
    qint64 max_body_bytes = 32LL * 1024 * 1024;

    static HttpRequest head(const QUrl& url);
    static HttpRequest get(const QUrl& url);
    // application/x-www-form-urlencoded, fields in the given order.
    static HttpRequest post_form(const QUrl& url, const FormFields& fields);
    static HttpRequest post_json(const QUrl& url, const QJsonDocument& document);

    // Both time-outs.
    HttpRequest& with_timeout(double seconds);
    HttpRequest& with_header(const QByteArray& name, const QByteArray& value);
    HttpRequest& with_redirects(bool follow);

    QByteArray method_name() const;
};

// The form encoding browsers use: UTF-8, percent escapes, a blank as "+".
QByteArray encode_form(const FormFields& fields);

} // namespace velloria
