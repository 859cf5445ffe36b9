/*
 * Builds request values for the common cases and encodes form fields. The static makers fill in
 * method, address, body and content type, and the with_ methods change the same object and return
 * it, so calls can be chained. Nothing is sent here.
 */
#include "net/http_request.h"

#include <algorithm>
#include <cmath>

namespace velloria {

HttpRequest HttpRequest::head(const QUrl& url)
{
    HttpRequest request;
    request.method = HttpMethod::Head;
    request.url = url;
    return request;
}

HttpRequest HttpRequest::get(const QUrl& url)
{
    HttpRequest request;
    request.url = url;
    return request;
}

HttpRequest HttpRequest::post_form(const QUrl& url, const FormFields& fields)
{
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = url;
    request.body = encode_form(fields);
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded")});
    return request;
}

HttpRequest HttpRequest::post_json(const QUrl& url, const QJsonDocument& document)
{
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = url;
    request.body = document.toJson(QJsonDocument::Compact);
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    return request;
}

HttpRequest& HttpRequest::with_timeout(double seconds)
{
    // Zero, negative and NaN all fail the comparison and give 1 ms. The cap of one day, 86,400,000
    // ms, keeps the result within an int; 2.5 seconds gives 2500.
    const int ms = seconds > 0 ? static_cast<int>(std::lround(std::min(seconds, 86400.0) * 1000.0)) : 1;
    connect_timeout_ms = ms;
    wait_timeout_ms = ms;
    return *this;
}

HttpRequest& HttpRequest::with_header(const QByteArray& name, const QByteArray& value)
{
    // Appends without replacing, so a Content-Type added after post_json stands beside the first
    // one.
    headers.append({name, value});
    return *this;
}

HttpRequest& HttpRequest::with_redirects(bool follow)
{
    follow_redirects = follow;
    return *this;
}

QByteArray HttpRequest::method_name() const
{
    switch (method) {
    case HttpMethod::Head: return QByteArrayLiteral("HEAD");
    case HttpMethod::Get: return QByteArrayLiteral("GET");
    case HttpMethod::Post: return QByteArrayLiteral("POST");
    }
    return QByteArrayLiteral("GET");
}

QByteArray encode_form(const FormFields& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        // A real plus sign is already "%2B" by now, so only blanks become "+": the field "a b"
        // with value "c+d" gives "a+b=c%2Bd".
        out += name.toUtf8().toPercentEncoding().replace("%20", "+");
        out += '=';
        out += value.toUtf8().toPercentEncoding().replace("%20", "+");
    }
    return out;
}

} // namespace velloria
