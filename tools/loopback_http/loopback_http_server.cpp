/*
 * Runs a small HTTP server on the loopback interface that plays scripted replies. start() launches
 * an accept thread, which gives each connection a worker; the worker reads one request, logs it,
 * asks the handler for a script, performs the steps and closes. The static builders produce those
 * scripts. mutex_ guards the request log, the worker list and the open descriptors, while the
 * waiting loops watch stopping_ so that stop() can join the threads.
 */
#include "loopback_http_server.h"

#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

namespace velloria::tools {

namespace {

// Upper bound for one wait in the polling loops, and so roughly how long an idle thread takes to
// notice stopping_.
constexpr int kPollMs = 20;
// Limit of 1 MiB on what is buffered while searching for the end of the headers.
constexpr qint64 kMaxRequestBytes = 1 << 20;

QByteArray reason_phrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// Returns the first match, ignoring case. An absent header and one with an empty value both give
// an empty array.
QByteArray HttpExchange::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Cuts at the first question mark: "/a?b=1" gives "/a".
QByteArray HttpExchange::path() const
{
    const qsizetype q = target.indexOf('?');
    return q >= 0 ? target.left(q) : target;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stop();
}

// On failure listen_fd_ is -1 again, so stop() has nothing to do and start() can be retried.
bool LoopbackHttpServer::start()
{
    std::signal(SIGPIPE, SIG_IGN);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        return false;
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it chose.
    address.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Must be cleared before the thread starts, or a restart after stop() would end accept_loop()
    // immediately.
    stopping_ = false;
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

// Does nothing when not running, so the destructor may follow an explicit call. The acceptor is
// joined first, so no worker or descriptor can be added afterwards. Must not be called from the
// handler, because it joins the worker that runs the handler.
void LoopbackHttpServer::stop()
{
    if (listen_fd_ < 0)
        return;
    stopping_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::thread> workers;
    {
        // shutdown() wakes workers blocked in recv or send but leaves closing to them. A listed
        // descriptor is still open here, since serve() removes and closes it under this same lock.
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_)
            ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out so they can be joined without the lock, which each worker
        // needs for its last step.
        workers.swap(workers_);
    }
    for (auto& worker : workers)
        worker.join();
    ::close(listen_fd_);
    listen_fd_ = -1;
}

// The argument directly follows the port, so it must bring its own leading slash.
QString LoopbackHttpServer::url(const QString& path_and_query) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path_and_query);
}

// Returns a copy, so the caller can walk it while workers keep adding requests.
std::vector<HttpExchange> LoopbackHttpServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::clear_requests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void LoopbackHttpServer::accept_loop()
{
    while (!stopping_) {
        // Polling with a timeout, rather than blocking in accept, lets the loop recheck stopping_
        // when no client comes.
        pollfd waiting{listen_fd_, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Sends small writes at once instead of letting TCP merge them, so pauses between steps
        // stay visible to the client.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Held until the descriptor and the thread are both listed, so a very short-lived worker
        // cannot try to remove its descriptor too early. Finished threads stay in workers_ until
        // stop() joins them.
        std::lock_guard lock(mutex_);
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackHttpServer::sleep_ms(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeps in slices of at most 20 ms: a 50 ms pause takes about three, while a 5 ms pause uses
    // a 5 ms slice.
    while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kPollMs)));
}

// Collects input up to the blank line, parses it, then reads the rest of the body. False means the
// peer closed, a read failed, the header limit was passed or the server is stopping; serve() then
// skips the handler.
bool LoopbackHttpServer::read_request(int fd, HttpExchange* out)
{
    QByteArray buffer;
    char chunk[4096];
    qsizetype header_end = -1;
    while (header_end < 0) {
        pollfd waiting{fd, POLLIN, 0};
        if (stopping_)
            return false;
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, n);
        if (buffer.size() > kMaxRequestBytes)
            return false;
        // Searches the whole buffer, because the four-byte terminator may be split across two
        // reads.
        header_end = buffer.indexOf("\r\n\r\n");
    }
    // Splitting on the line feed leaves a carriage return that trimmed() removes. value() yields
    // an empty array for a missing part, so a short request line leaves method or target empty.
    const QList<QByteArray> lines = buffer.left(header_end).split('\n');
    const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
    out->method = request_line.value(0);
    out->target = request_line.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Lines without a name before the colon are skipped. Only the first colon separates, so
        // "Host: localhost:80" keeps its port.
        if (colon > 0)
            out->headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    // Skips the four terminator bytes; the last read may already have brought part of the body.
    out->body = buffer.mid(header_end + 4);
    // A missing or non-numeric length converts to 0, so no further body is awaited.
    const qint64 length = out->header("Content-Length").toLongLong();
    while (out->body.size() < length && !stopping_) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        out->body.append(chunk, n);
    }
    return true;
}

// send() may accept only part of the data, so the pointer and size advance until nothing is left.
// Returns true only if everything was handed over; an empty buffer succeeds at once.
bool LoopbackHttpServer::write_all(int fd, const char* data, qint64 size)
{
    while (size > 0 && !stopping_) {
        const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return size == 0;
}

void LoopbackHttpServer::serve(int fd)
{
    HttpExchange request;
    if (read_request(fd, &request)) {
        {
            // Logged before the handler runs, so a client that has received a reply can already
            // find its request in requests().
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        // Called without the lock, so the handler may use requests() or clear_requests(). Several
        // workers can call it at the same time, so anything it shares needs its own protection.
        const ReplyScript script = handler_(request);
        for (const ReplyStep& step : script) {
            if (stopping_)
                break;
            bool ok = true;
            switch (step.kind) {
            case ReplyStep::Kind::Bytes: ok = write_all(fd, step.bytes.constData(), step.bytes.size()); break;
            case ReplyStep::Kind::Pause: sleep_ms(step.pause_ms); break;
            case ReplyStep::Kind::File: {
                const int file = ::open(QFile::encodeName(step.file).constData(), O_RDONLY | O_CLOEXEC);
                if (file < 0) {
                    ok = false;
                    // Leaves only the switch; the check of ok below is what ends the script.
                    break;
                }
                std::vector<char> block(1 << 20);
                ssize_t n = 0;
                // ok is tested first, so a failed write stops the copy before another block is
                // read.
                while (ok && (n = ::read(file, block.data(), block.size())) > 0)
                    ok = write_all(fd, block.data(), n);
                ::close(file);
                break;
            }
            }
            if (!ok)
                break;
        }
    }
    ::shutdown(fd, SHUT_WR);
    // Let the peer read everything before the close, so it sees an orderly end.
    char sink[256];
    // Closing with unread input can reset the connection and lose reply data, so input is drained
    // until the peer closes. A silent peer is held for at most about 50 x 20 ms, one second.
    for (int i = 0; i < 50 && !stopping_; ++i) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0)
            break;
    }
    // Removing and closing under one lock keeps stop() from shutting down a descriptor number the
    // kernel has already reused.
    std::lock_guard lock(mutex_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
}

// Adds the Connection header itself but no Content-Length; a caller that wants one must pass it.
QByteArray LoopbackHttpServer::head(int status, const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason_phrase(status) + "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

ReplyScript LoopbackHttpServer::reply(const HttpExchange& request, int status, const QByteArray& body,
                                      const QByteArray& content_type,
                                      const QList<QPair<QByteArray, QByteArray>>& extra_headers)
{
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", content_type},
                                                 {"Content-Length", QByteArray::number(body.size())}};
    // Extra headers are appended, not merged, so repeating Content-Type here would send it twice.
    headers += extra_headers;
    ReplyScript script{bytes(head(status, headers))};
    if (request.method != "HEAD")
        script.push_back(bytes(body));
    return script;
}

ReplyScript LoopbackHttpServer::redirect(int status, const QByteArray& location)
{
    return {bytes(head(status, {{"Location", location}, {"Content-Length", "0"}}))};
}

// The size is read now but the content only when serve() reaches the step, so the file must not
// change in between. HEAD gets the same length without the content.
ReplyScript LoopbackHttpServer::file(const HttpExchange& request, const QString& path, const QByteArray& content_type)
{
    ReplyScript script{
        bytes(head(200, {{"Content-Type", content_type}, {"Content-Length", QByteArray::number(QFile(path).size())}}))};
    if (request.method != "HEAD") {
        ReplyStep step;
        step.kind = ReplyStep::Kind::File;
        step.file = path;
        script.push_back(step);
    }
    return script;
}

ReplyStep LoopbackHttpServer::bytes(const QByteArray& data)
{
    ReplyStep step;
    step.bytes = data;
    return step;
}

// Binds to a kernel-chosen port, notes the number and closes without listening. The port is not
// reserved, so another process may take it later. If a socket call fails the result is 9.
int LoopbackHttpServer::unused_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 9;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 9;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

ReplyStep LoopbackHttpServer::pause(int ms)
{
    ReplyStep step;
    step.kind = ReplyStep::Kind::Pause;
    step.pause_ms = ms;
    return step;
}

} // namespace velloria::tools
