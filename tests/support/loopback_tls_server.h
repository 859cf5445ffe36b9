#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;
class QObject;

namespace velloria::test {

// A self-signed certificate for 127.0.0.1 and localhost, made by the openssl program in the
// test's private folder; valid for a day. `error` says why there is none.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    QString error;

    static TestCertificate generate();
};

// HTTPS on 127.0.0.1 only, on a thread of its own: one request per connection, answered with
// the raw HTTP response the handler builds (LoopbackHttpServer::head helps), then closed.
class LoopbackTlsServer {
public:
    // Method and target (path and query) of a request; answers the whole response.
    using Handler = std::function<QByteArray(const QByteArray& method, const QByteArray& target)>;

    explicit LoopbackTlsServer(Handler handler);
    ~LoopbackTlsServer();
    LoopbackTlsServer(const LoopbackTlsServer&) = delete;
    LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

    // Makes the certificate and listens; false with `error` set when either fails.
    bool start(QString* error = nullptr);
    void stop();
    int port() const { return port_; }
    QString url(const QString& path_and_query) const;
    const QSslCertificate& certificate() const { return certificate_.certificate; }
    std::vector<QByteArray> targets() const;

    // Lets every TLS client this process makes from now on trust the server's certificate.
    void trust_in_this_process() const;

private:
    Handler handler_;
    TestCertificate certificate_;
    int port_ = 0;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<QByteArray> targets_;
};

} // namespace velloria::test
