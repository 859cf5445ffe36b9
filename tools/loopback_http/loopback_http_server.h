#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velloria::tools {

// One request as the server read it.
struct HttpExchange {
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
    QByteArray path() const;
};

// What the server does on one connection, in order; the connection is closed afterwards.
struct ReplyStep {
    enum class Kind { Bytes, Pause, File };
    Kind kind = Kind::Bytes;
    QByteArray bytes;
    int pause_ms = 0;
    QString file;
};
using ReplyScript = std::vector<ReplyStep>;

// Listens on 127.0.0.1 only. Every connection gets its own thread and one request; every reply
// carries "Connection: close" when built with reply(). Pauses end early when the server stops.
class LoopbackHttpServer {
public:
    using Handler = std::function<ReplyScript(const HttpExchange&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    bool start();
    void stop();
    int port() const { return port_; }
    QString url(const QString& path_and_query) const;
    std::vector<HttpExchange> requests() const;
    void clear_requests();

    // The head of a reply: status line, the given headers, "Connection: close", blank line.
    static QByteArray head(int status, const QList<QPair<QByteArray, QByteArray>>& headers = {});
    // A whole reply with a correct Content-Length (HEAD requests get the head only).
    static ReplyScript reply(const HttpExchange& request, int status, const QByteArray& body,
                             const QByteArray& content_type = "application/octet-stream",
                             const QList<QPair<QByteArray, QByteArray>>& extra_headers = {});
    static ReplyScript redirect(int status, const QByteArray& location);
    // Serves a file from disk with its Content-Length, in large writes.
    static ReplyScript file(const HttpExchange& request, const QString& path,
                            const QByteArray& content_type = "application/octet-stream");
    static ReplyStep bytes(const QByteArray& data);
    static ReplyStep pause(int ms);

    // A loopback port nobody listens on at the moment of the call: connections are refused.
    static int unused_port();

private:
    void accept_loop();
    void serve(int fd);
    bool read_request(int fd, HttpExchange* out);
    bool write_all(int fd, const char* data, qint64 size);
    void sleep_ms(int ms);

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
    std::vector<HttpExchange> requests_;
};

} // namespace velloria::tools
