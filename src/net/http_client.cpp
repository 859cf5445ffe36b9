/*
 * Performs HTTP requests synchronously on top of Qt's asynchronous network classes. Each call
 * builds one Transfer, which starts the request, spins a local event loop and lets the reply's
 * signals feed the head and body steps until the reply finishes or is aborted. The first reason
 * for stopping is recorded and later turned into the error of the returned HttpReply. Buffered and
 * streamed calls share this path and differ only in whether handlers are given; sessions differ
 * only in lending a longer-lived manager.
 */
#include "net/http_client.h"

#include "net/loggable_url.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace velloria {

namespace {

// What the stack may buffer ahead of a streaming reader; keeps memory flat when the disk is
// slower than the network.
constexpr qint64 kStreamReadBuffer = 512 * 1024;
// Upper bound on the watchdog interval when a cancel flag is given, so the flag is noticed on a
// silent connection too.
constexpr int kCancelPollMs = 50;

// 300 and 304 are left out, so a reply with either is taken as the final answer.
bool is_redirect_status(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

// Errors Qt raises for a reply that did arrive with an error status: the status says it all.
bool is_status_error(QNetworkReply::NetworkError error)
{
    // These ranges are Qt error codes, not HTTP statuses: a 404 arrives as ContentNotFoundError,
    // 203, and a 500 as InternalServerError, 401.
    const int code = static_cast<int>(error);
    return (code >= 201 && code <= 299) || code == QNetworkReply::ProtocolInvalidOperationError ||
           (code >= 401 && code <= 499);
}

// Groups Qt's errors into the kinds callers can tell apart. Proxy and host lookup failures count
// as Connection, and codes not listed become Other.
HttpError classify(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError: return HttpError::None;
    case QNetworkReply::TimeoutError: return HttpError::Timeout;
    case QNetworkReply::TooManyRedirectsError: return HttpError::TooManyRedirects;
    case QNetworkReply::InsecureRedirectError: return HttpError::InsecureRedirect;
    case QNetworkReply::SslHandshakeFailedError: return HttpError::Tls;
    case QNetworkReply::ProtocolUnknownError: return HttpError::InvalidUrl;
    case QNetworkReply::OperationCanceledError: return HttpError::Cancelled;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError: return HttpError::Connection;
    default: return HttpError::Other;
    }
}

// One request from start to end. It keeps references to the request and handlers, so both must
// outlive run(), and its state is not reset, so an instance serves a single run().
class Transfer {
public:
    Transfer(const HttpRequest& request, const StreamHandlers* stream, QNetworkAccessManager* shared = nullptr)
        : request_(request), stream_(stream), shared_(shared)
    {
    }

    HttpReply run()
    {
        result_.url = request_.url;
        const QString scheme = request_.url.scheme().toLower();
        // Checked before any network object exists. Relative addresses and other schemes such as
        // file: end here as InvalidUrl.
        if (!request_.url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            request_.url.host().isEmpty()) {
            result_.error = HttpError::InvalidUrl;
            result_.error_string = QStringLiteral("Invalid address: %1").arg(loggable_url(request_.url));
            return result_;
        }

        // Built only when no manager is lent. Being a local, it outlives the reply, which is
        // deleted before this function returns.
        std::optional<QNetworkAccessManager> own;
        if (!shared_)
            own.emplace();
        QNetworkAccessManager& manager = shared_ ? *shared_ : *own;
        QNetworkRequest network_request(request_.url);
        // This policy follows redirects from http to https but refuses the way back, which ends as
        // InsecureRedirect. In manual mode a redirect is returned as the answer.
        network_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                     request_.follow_redirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                               : QNetworkRequest::ManualRedirectPolicy);
        network_request.setMaximumRedirectsAllowed(request_.max_redirects);
        network_request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        for (const auto& [name, value] : request_.headers)
            network_request.setRawHeader(name, value);

        switch (request_.method) {
        case HttpMethod::Head: reply_ = manager.head(network_request); break;
        case HttpMethod::Get: reply_ = manager.get(network_request); break;
        case HttpMethod::Post: reply_ = manager.post(network_request, request_.body); break;
        }
        // The buffer is never smaller than a chunk; with the default 8192 the constant decides.
        if (stream_)
            reply_->setReadBufferSize(std::max(kStreamReadBuffer, stream_->chunk_size));

        QEventLoop loop;
        // One watchdog instead of a timer restarted on every piece of data: progress only
        // moves a deadline, which the watchdog compares now and then.
        QElapsedTimer clock;
        clock.start();
        qint64 deadline = request_.connect_timeout_ms;
        // Sets the deadline from now and does not add to the old one: data at 3000 ms with a wait
        // of 8000 ms moves it to 11000. Zero or negative limits count as 1 ms.
        const auto allow = [&](int ms) { deadline = clock.elapsed() + std::max(1, ms); };
        QTimer watchdog;
        watchdog.setInterval(watchdog_interval());
        // Cancel is tested first, so it wins when the deadline has passed as well.
        QObject::connect(&watchdog, &QTimer::timeout, reply_, [&] {
            if (stream_ && stream_->cancel && stream_->cancel->load())
                stop(Stop::Cancelled);
            else if (clock.elapsed() >= deadline)
                stop(Stop::Timeout);
        });
        // Connecting, and each redirect, which may need a new connection, gets the connect limit.
        // Once the connection is encrypted or the request is sent, the wait limit applies and
        // restarts with each sign of progress.
        QObject::connect(reply_, &QNetworkReply::socketStartedConnecting, reply_,
                         [&] { allow(request_.connect_timeout_ms); });
        QObject::connect(reply_, &QNetworkReply::redirected, reply_, [&] { allow(request_.connect_timeout_ms); });
        QObject::connect(reply_, &QNetworkReply::requestSent, reply_, [&] { allow(request_.wait_timeout_ms); });
        QObject::connect(reply_, &QNetworkReply::encrypted, reply_, [&] { allow(request_.wait_timeout_ms); });
        QObject::connect(reply_, &QNetworkReply::uploadProgress, reply_, [&] { allow(request_.wait_timeout_ms); });
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, reply_, [&] {
            allow(request_.wait_timeout_ms);
            on_head();
        });
        QObject::connect(reply_, &QNetworkReply::readyRead, reply_, [&] {
            allow(request_.wait_timeout_ms);
            on_data();
        });
        QObject::connect(reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);

        watchdog.start();
        // If the reply is already finished, its signal may have gone by and the loop would never
        // quit.
        if (!reply_->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        watchdog.stop();

        // Picks up what the signals left behind: bytes still buffered, or a redirect that was held
        // back as a hop but turned out to be the last reply.
        if (stop_ == Stop::None) {
            on_head();
            on_data();
        }
        finish();
        // The slots capture locals of this function by reference, so they are cut before those go
        // out of scope.
        reply_->disconnect();
        // Deleted explicitly because the manager owns the reply; with a shared manager, replies
        // would otherwise pile up for the whole session.
        delete reply_;
        reply_ = nullptr;
        return result_;
    }

private:
    enum class Stop { None, Timeout, Cancelled, TooLarge, HeadersOnly };

    // A twentieth of the shorter limit, kept within 5 to 250 ms: 8000 gives 400, so 250, or 50
    // with a cancel flag. A timeout is thus noticed up to about one interval late.
    int watchdog_interval() const
    {
        const int shortest = std::min(request_.connect_timeout_ms, request_.wait_timeout_ms);
        const int interval = std::clamp(shortest / 20, 5, 250);
        return stream_ && stream_->cancel ? std::min(interval, kCancelPollMs) : interval;
    }

    void stop(Stop why)
    {
        if (stop_ != Stop::None || !reply_ || reply_->isFinished())
            return;
        // Recorded before abort(), which emits finished while still inside this call; slots run
        // from there must already see the stop. The first reason is kept.
        stop_ = why;
        reply_->abort();
    }

    // Called from several signals and again after the loop, so head_done_ makes it take effect
    // once. Without a status there is no HTTP answer yet and it waits.
    void on_head()
    {
        if (head_done_ || stop_ != Stop::None)
            return;
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        const int code = status.toInt();
        // A hop the stack is about to follow; its headers are not the answer.
        if (request_.follow_redirects && is_redirect_status(code) && reply_->hasRawHeader("Location") &&
            !reply_->isFinished())
            return;
        head_done_ = true;
        result_.status = code;
        result_.reason = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        // The address after redirects, which may differ from the requested one.
        result_.url = reply_->url();
        result_.headers.clear();
        for (const auto& pair : reply_->rawHeaderPairs())
            result_.headers.append(pair);
        if (stream_ && stream_->on_head && !stream_->on_head(result_)) {
            stop(Stop::Cancelled);
            return;
        }
        // The caller wants no body, so the transfer is aborted once the head is known.
        if (request_.headers_only)
            stop(Stop::HeadersOnly);
    }

    void on_data()
    {
        if (stop_ != Stop::None)
            return;
        // Body data can come before the head has been accepted, so the head is tried first; it may
        // also stop the transfer, hence the second check.
        if (!head_done_) {
            on_head();
            if (!head_done_) {
                // Body of a redirect hop.
                reply_->readAll();
                return;
            }
            if (stop_ != Stop::None)
                return;
        }
        if (!stream_) {
            result_.body += reply_->readAll();
            // Tested after appending, so a body of exactly the limit is kept. Beyond it the
            // partial body is dropped.
            if (result_.body.size() > request_.max_body_bytes) {
                result_.body.clear();
                stop(Stop::TooLarge);
            }
            return;
        }
        // At least 1, or the loop over the pieces would never advance.
        const qint64 piece = std::max<qint64>(1, stream_->chunk_size);
        // A block is never smaller than a piece. With 8192 and 262144, a read of 20000 bytes gives
        // on_chunk 8192, 8192 and 3616, and then on_block all 20000.
        const qint64 block = stream_->on_block ? std::max(piece, stream_->block_size) : piece;
        if (chunk_.size() != static_cast<size_t>(block))
            chunk_.resize(static_cast<size_t>(block));
        while (stop_ == Stop::None && reply_->bytesAvailable() > 0) {
            const qint64 n = reply_->read(chunk_.data(), block);
            // Leaves the loop when bytes are announced but none can be read, which would otherwise
            // spin.
            if (n <= 0)
                break;
            for (qint64 at = 0; at < n; at += piece) {
                if (stream_->on_chunk && !stream_->on_chunk(chunk_.data() + at, std::min(piece, n - at))) {
                    stop(Stop::Cancelled);
                    return;
                }
                // Polled here as well, because the watchdog cannot fire while this loop holds the
                // thread.
                if (stream_->cancel && stream_->cancel->load()) {
                    stop(Stop::Cancelled);
                    return;
                }
            }
            // Comes after the pieces, so a block with a refused piece is not passed on.
            if (stream_->on_block && !stream_->on_block(chunk_.data(), n)) {
                stop(Stop::Cancelled);
                return;
            }
        }
    }

    void finish()
    {
        // Three significant digits: 8000 becomes "8" and 1500 becomes "1.5".
        const auto seconds = [](int ms) { return QString::number(ms / 1000.0, 'g', 3); };
        // Our own stops are settled before the reply's error is read, because abort() leaves a
        // cancel error there that would hide the real reason. HeadersOnly is a success and sets no
        // error.
        switch (stop_) {
        case Stop::Timeout:
            result_.error = HttpError::Timeout;
            result_.error_string =
                head_done_ ? QStringLiteral("Read timed out (no data for %1 s)").arg(seconds(request_.wait_timeout_ms))
                           : QStringLiteral("Connection timed out (%1 s)").arg(seconds(request_.connect_timeout_ms));
            return;
        case Stop::Cancelled:
            result_.error = HttpError::Cancelled;
            result_.error_string = QStringLiteral("Transfer stopped");
            return;
        case Stop::TooLarge:
            result_.error = HttpError::BodyTooLarge;
            result_.error_string = QStringLiteral("Reply larger than %1 bytes").arg(request_.max_body_bytes);
            return;
        case Stop::HeadersOnly: return;
        case Stop::None: break;
        }
        const QNetworkReply::NetworkError error = reply_->error();
        // An error status with a known head is a complete answer: a 404 returns with its status
        // and body and no error set.
        if (error == QNetworkReply::NoError || (head_done_ && is_status_error(error)))
            return;
        result_.error = classify(error);
        result_.error_string = scrub_url(reply_->errorString(), reply_->url());
        // After a redirect the error text may quote either address, so both are scrubbed.
        if (reply_->url() != request_.url)
            result_.error_string = scrub_url(result_.error_string, request_.url);
        // Cancelled is reserved for stops made through this class; a cancel reported by Qt itself
        // becomes Other.
        if (result_.error == HttpError::Cancelled)
            result_.error = HttpError::Other;
    }

    const HttpRequest& request_;
    // Null means the body is collected in result_.
    const StreamHandlers* stream_;
    QNetworkAccessManager* shared_;
    QNetworkReply* reply_ = nullptr;
    HttpReply result_;
    Stop stop_ = Stop::None;
    bool head_done_ = false;
    // Kept between calls of on_data(), so the buffer is not allocated anew for each arrival.
    std::vector<char> chunk_;
};

} // namespace

HttpReply send_blocking(const HttpRequest& request)
{
    return Transfer(request, nullptr).run();
}

HttpReply send_streamed(const HttpRequest& request, const StreamHandlers& handlers)
{
    return Transfer(request, &handlers).run();
}

HttpSession::HttpSession() : manager_(std::make_unique<QNetworkAccessManager>()) {}

// Defined here, where QNetworkAccessManager is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
HttpSession::~HttpSession() = default;

HttpReply HttpSession::send_blocking(const HttpRequest& request)
{
    return Transfer(request, nullptr, manager_.get()).run();
}

HttpReply HttpSession::send_streamed(const HttpRequest& request, const StreamHandlers& handlers)
{
    return Transfer(request, &handlers, manager_.get()).run();
}

} // namespace velloria
