/*
 * Carries one shuffle request from the screen size to a signal. run() hands size, kind and the
 * configured language to fetch_shuffled_wallpaper(), which calls request_once() until it answers
 * Done. request_once() blocks on the network and then tests the reply in layers: transport error,
 * HTTP status, content type, JSON shape, wallpaper type. A Done path has already emitted its
 * signal, while Repeat has emitted nothing, so the loop may ask again without the receiver
 * noticing; a new exit must keep to that.
 */
#include "sources/shuffler.h"

#include "core/config.h"
#include "core/service_config.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "net/http_client.h"
#include "net/loggable_url.h"
#include "platform/system_utils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

namespace velloria {

Shuffler::Shuffler(bool animated, QObject* parent) : QThread(parent), config(get_config()), isAnimated(animated)
{
    // Replaces the 1920 x 1080 defaults of the header. The size is read once, so a later change of
    // resolution does not reach this object.
    std::tie(x, y) = get_primary_screen_dimensions();
}

std::pair<int, int> Shuffler::get_primary_screen_dimensions()
{
    // The qualifier selects the free function; the bare name would find this member again and
    // recurse without end.
    return velloria::get_primary_screen_dimensions();
}

bool Shuffler::is_connected_to_internet()
{
    const auto [host, port] = config.get_connectivity_target();
    return velloria::is_connected_to_internet(host, port, 3.0);
}

void Shuffler::run()
{
    // No exception may leave run(), since on a started thread it would end the program.
    // fetch_shuffled_wallpaper() handles std::exception itself, but config.get_language() is
    // evaluated before its try block is entered, so a throw there lands here.
    try {
        fetch_shuffled_wallpaper(x, y, isAnimated, config.get_language());
    } catch (const std::exception& e) {
        report_error(e, QStringLiteral("Shuffler.run"));
        fail_unexpected(QString::fromUtf8(e.what()));
    } catch (...) {
        report_error();
        fail_unexpected(QStringLiteral("unknown error"));
    }
}

void Shuffler::fail(const QString& message)
{
    log_error(message);
    Q_EMIT failed(message);
}

// For failures without a wording of their own: the detail is put behind a common prefix and logged
// as critical, whereas fail() passes its message on unchanged.
void Shuffler::fail_unexpected(const QString& error)
{
    const QString message = QStringLiteral("An unexpected error occurred during API call: %1").arg(error);
    log_critical(message);
    Q_EMIT failed(message);
}

void Shuffler::fetch_shuffled_wallpaper(int width, int height, bool is_animated, const QString& lang)
{
    try {
        // The first request is not a repeat, so with kMaxImageRepeats = 3 the attempts run from 0
        // to 3, four requests at most.
        for (int attempt = 0; attempt <= kMaxImageRepeats; ++attempt) {
            if (request_once(width, height, is_animated, lang) == Outcome::Done)
                return;
            log_info(QStringLiteral("Shuffle reply was not an image; asking again (%1 of %2)")
                         .arg(attempt + 1)
                         .arg(kMaxImageRepeats));
        }
        // Reached only when all attempts ended in Repeat; no signal has gone out yet, so this one
        // closes the request.
        fail_unexpected(QStringLiteral("the service answered an image request with another type %1 times in a row")
                            .arg(kMaxImageRepeats + 1));
    } catch (const std::exception& e) {
        report_error(e, QStringLiteral("Shuffler.fetch_shuffled_wallpaper"));
        fail_unexpected(QString::fromUtf8(e.what()));
    }
}

Shuffler::Outcome Shuffler::request_once(int width, int height, bool is_animated, const QString& lang)
{
    // Runs again before each repeat. A missing connection answers Done, so it is not retried.
    if (!is_connected_to_internet()) {
        Q_EMIT failed(QStringLiteral("Couldn't connecto to internet\nCheck your connection"));
        return Outcome::Done;
    }
    const QString kind = is_animated ? QStringLiteral("all_mp4") : QStringLiteral("all_img");
    // The two-text arg() fills %1 and %2 in one pass, the numbers then take %3 and %4. A still
    // image for 1920 x 1080 ends in "?pokaz=all_img&x=1920&y=1080". The form repeats these values
    // and adds the language.
    const QString url = QStringLiteral("%1/program/wybierz_tapete_2025.php?pokaz=%2&x=%3&y=%4")
                            .arg(service_config().base, kind)
                            .arg(width)
                            .arg(height);
    const FormFields form{{QStringLiteral("x"), QString::number(width)},
                          {QStringLiteral("y"), QString::number(height)},
                          {QStringLiteral("pokaz"), kind},
                          {QStringLiteral("lang"), lang}};

    log_info(QStringLiteral("Requesting shuffle URL. Animated: %1. Dims: %2x%3")
                 .arg(is_animated ? QStringLiteral("True") : QStringLiteral("False"))
                 .arg(width)
                 .arg(height));
    log_debug(QStringLiteral("API URL: %1").arg(loggable_url(url)));
    log_debug(QStringLiteral("POST Data: %1").arg(QString::fromUtf8(encode_form(form))));

    const HttpReply reply = send_blocking(HttpRequest::post_form(QUrl(url), form).with_timeout(timeout_seconds_));
    switch (reply.error) {
    case HttpError::None: break;
    case HttpError::Timeout: fail(QStringLiteral("API request timed out (10 seconds).")); return Outcome::Done;
    case HttpError::Connection:
    case HttpError::Tls:
        fail(QStringLiteral("API connection error. Check internet connection and firewall."));
        return Outcome::Done;
    default: fail_unexpected(reply.error_string); return Outcome::Done;
    }
    // An HTTP error status is not a transport error, so it gets past the switch and needs its own
    // test.
    if (reply.status >= 400) {
        fail(QStringLiteral("HTTP error occurred: %1. Status: %2").arg(reply.status_error()).arg(reply.status));
        return Outcome::Done;
    }

    const QString content_type = QString::fromLatin1(reply.header("Content-Type"));
    // A substring test, because the header may carry parameters, as in "application/json;
    // charset=utf-8".
    if (!content_type.contains(QLatin1String("application/json"))) {
        fail(QStringLiteral("API response was not JSON. Status: %1. Content Type: %2")
                 .arg(reply.status)
                 .arg(content_type));
        return Outcome::Done;
    }

    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        fail(QStringLiteral("Failed to decode JSON response from the server."));
        return Outcome::Done;
    }
    if (!document.isObject() || !document.object().value(QLatin1String("wall")).isObject()) {
        fail_unexpected(QStringLiteral("the reply has no object 'wall'"));
        return Outcome::Done;
    }
    const QJsonValue entry = document.object().value(QLatin1String("wall")).toObject().value(QLatin1String("1"));
    if (!entry.isObject()) {
        fail_unexpected(QStringLiteral("the reply has no object 'wall' -> '1'"));
        return Outcome::Done;
    }
    const QJsonObject wallpaper = entry.toObject();
    const QJsonValue url_value = wallpaper.value(QLatin1String("url"));
    if (!url_value.isUndefined() && !url_value.isString()) {
        fail_unexpected(QStringLiteral("'url' is not a text"));
        return Outcome::Done;
    }
    const QString address = url_value.toString();
    const QString type = wallpaper.value(QLatin1String("type")).toString();

    // Only a request for a still image can be repeated. An animated request answered with another
    // type fails at once below.
    if (!is_animated) {
        if (type != QLatin1String("img"))
            return Outcome::Repeat;
        Q_EMIT success(address);
        return Outcome::Done;
    }
    if (type == QLatin1String("mp4")) {
        Q_EMIT success(address);
        log_info(QStringLiteral("Successfully fetched shuffle URL: %1").arg(loggable_url(address)));
        return Outcome::Done;
    }
    fail(QStringLiteral("JSON response is missing the 'url' key. Full response: %1")
             .arg(QString::fromUtf8(QJsonDocument(wallpaper).toJson(QJsonDocument::Compact))));
    return Outcome::Done;
}

} // namespace velloria
