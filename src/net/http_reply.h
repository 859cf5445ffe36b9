#pragma once

#include "net/http_request.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

namespace velloria {

// Why a request ended without a complete reply. A reply with an error status (404, 500) is
// not a failure here: it arrived, and its status tells the caller the rest.
enum class HttpError {
    None,
    InvalidUrl,       // not an http(s) address with a host
    Timeout,          // a connect or a wait for data took longer than allowed
    Connection,       // refused, reset, host unknown, body cut short
    TooManyRedirects, // includes redirect loops
    InsecureRedirect, // https redirected to plain http
    Tls,              // certificate or handshake failure; verification is never switched off
    BodyTooLarge,
    Cancelled, // the caller stopped the transfer
    Other,
};

struct HttpReply {
    HttpError error = HttpError::None;
    QString error_string; // never holds the address's query or user information
    int status = 0;       // 0 when no reply arrived
    QString reason;
    QUrl url;            // where the request ended, after the redirects it followed
    HttpHeaders headers; // of the final reply
    QByteArray body;

    bool ok() const { return error == HttpError::None; }
    bool has_status() const { return status > 0; }
    // The first header of that name, compared without regard to case.
    QByteArray header(QByteArrayView name) const;
    bool has_header(QByteArrayView name) const;
    // "404 Client Error: Not Found", "503 Server Error: Service Unavailable"; empty below 400.
    QString status_error() const;
    // The failure, or the status error, or empty when the request succeeded with a status below 400.
    QString describe() const;
};

} // namespace velloria
