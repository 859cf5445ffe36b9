#pragma once

#include "net/http_reply.h"
#include "net/http_request.h"

#include <atomic>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace velloria {

// The one place that drives QNetworkAccessManager. Each call uses a manager of its own, made on
// the calling thread, so a worker thread never shares one with the GUI thread. TLS
// verification stays on.

// Sends the request and waits for the whole reply in a local event loop that lets no user input
// through, so a click cannot re-enter the window while it waits. Usable on the GUI thread and
// on worker threads alike. The body is kept (up to max_body_bytes).
HttpReply send_blocking(const HttpRequest& request);

struct StreamHandlers {
    // The final reply's status and headers, once, before any chunk; false stops the transfer.
    std::function<bool(const HttpReply& head)> on_head;
    // The body in pieces of at most chunk_size bytes as they arrive; false stops the transfer.
    std::function<bool(const char* data, qint64 size)> on_chunk;
    // When set, the body is taken from the reply in blocks of up to block_size bytes, which
    // on_chunk still sees piece by piece, and then this sees each block whole, so that a
    // consumer can store it in one go instead of copying the pieces together again.
    std::function<bool(const char* data, qint64 size)> on_block;
    qint64 block_size = 256 * 1024;
    // Polled while waiting, so a cancel does not have to wait for the next chunk.
    const std::atomic<bool>* cancel = nullptr;
    qint64 chunk_size = 8192;
};

// For worker threads: the body never sits in memory whole. The reply's body field stays empty;
// a transfer stopped by a handler or by `cancel` ends with HttpError::Cancelled.
HttpReply send_streamed(const HttpRequest& request, const StreamHandlers& handlers);

// One connection pool and cookie store for a series of requests on one thread: make it on the
// thread that sends through it and destroy it there.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    HttpReply send_blocking(const HttpRequest& request);
    HttpReply send_streamed(const HttpRequest& request, const StreamHandlers& handlers);

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
};

} // namespace velloria
