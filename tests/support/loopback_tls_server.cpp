#include "support/loopback_tls_server.h"

#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>

namespace velloria::test {

TestCertificate TestCertificate::generate()
{
    TestCertificate out;
    const QString dir = make_temp_dir(QStringLiteral("tls"));
    const QString cert_path = dir + QStringLiteral("/cert.pem");
    const QString key_path = dir + QStringLiteral("/key.pem");
    QProcess openssl;
    // Puts openssl's error output into what readAll() returns, so the failure message below can
    // quote it.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   key_path, "-out", cert_path, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    if (!openssl.waitForStarted(10000)) {
        out.error = QStringLiteral("the openssl program could not be started: %1").arg(openssl.errorString());
        return out;
    }
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        out.error = QStringLiteral("openssl failed: %1").arg(QString::fromLocal8Bit(openssl.readAll()));
        return out;
    }
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(cert_path);
    QFile key_file(key_path);
    if (certs.isEmpty() || !key_file.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("the certificate made by openssl could not be read");
        return out;
    }
    out.certificate = certs.first();
    out.key = QSslKey(key_file.readAll(), QSsl::Ec, QSsl::Pem);
    if (out.key.isNull())
        out.error = QStringLiteral("the key made by openssl could not be read");
    return out;
}

LoopbackTlsServer::LoopbackTlsServer(Handler handler) : handler_(std::move(handler)) {}

LoopbackTlsServer::~LoopbackTlsServer()
{
    stop();
}

bool LoopbackTlsServer::start(QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!QSslSocket::supportsSsl())
        return fail(QStringLiteral("this Qt has no TLS backend"));
    certificate_ = TestCertificate::generate();
    if (!certificate_.error.isEmpty())
        return fail(certificate_.error);

    thread_ = new QThread;
    context_ = new QObject;
    context_->moveToThread(thread_);
    thread_->start();
    QString listen_error;
    // Blocks until the lambda has run on the server thread, which makes the reference to
    // listen_error valid and port_ set on return. The sockets belong to the thread that creates
    // them, so the server has to be built there.
    QMetaObject::invokeMethod(
        context_,
        [this, &listen_error] {
            // A child of the context object, so deleting that in stop() also closes the server.
            auto* server = new QSslServer(context_);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(certificate_.certificate);
            config.setPrivateKey(certificate_.key);
            config.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
            server->setSslConfiguration(config);
            QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [this, server] {
                while (QTcpSocket* next = server->nextPendingConnection()) {
                    auto* socket = static_cast<QSslSocket*>(next);
                    // One buffer per connection, kept alive by the slot, since a request may
                    // arrive in several pieces.
                    auto buffer = std::make_shared<QByteArray>();
                    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
                    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
                        *buffer += socket->readAll();
                        const qsizetype end = buffer->indexOf("\r\n\r\n");
                        if (end < 0)
                            return;
                        // "GET /a?b=1 HTTP/1.1" gives the method GET and the target "/a?b=1";
                        // value() yields an empty array where a part is missing. Only the headers
                        // are awaited, not a body.
                        const QList<QByteArray> request_line = buffer->left(buffer->indexOf("\r\n")).split(' ');
                        const QByteArray method = request_line.value(0);
                        const QByteArray target = request_line.value(1);
                        buffer->clear();
                        {
                            // Held just for the append, so the handler runs without the lock and
                            // may take its time.
                            std::lock_guard lock(mutex_);
                            targets_.push_back(target);
                        }
                        socket->write(handler_(method, target));
                        // Closes after the pending answer has been written, so a connection
                        // carries one request; the disconnected signal then frees the socket.
                        socket->disconnectFromHost();
                    });
                }
            });
            // Port 0 lets the system pick a free one.
            if (!server->listen(QHostAddress::LocalHost, 0))
                listen_error = server->errorString();
            else
                port_ = server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    if (!listen_error.isEmpty()) {
        stop();
        return fail(listen_error);
    }
    return true;
}

void LoopbackTlsServer::stop()
{
    // Makes a second call harmless, as when the destructor follows an explicit stop() or a failed
    // start().
    if (!thread_)
        return;
    // Has to come before quit(), because the queued call needs the thread's event loop still
    // running.
    QMetaObject::invokeMethod(
        context_, [this] { delete context_; }, Qt::BlockingQueuedConnection);
    context_ = nullptr;
    thread_->quit();
    // A QThread must have finished before it is deleted.
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
}

QString LoopbackTlsServer::url(const QString& path_and_query) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path_and_query);
}

std::vector<QByteArray> LoopbackTlsServer::targets() const
{
    std::lock_guard lock(mutex_);
    return targets_;
}

// Adds to the process-wide default configuration, so it affects connections that take their
// settings from it later, and it is not undone by stop().
void LoopbackTlsServer::trust_in_this_process() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(certificate_.certificate);
    QSslConfiguration::setDefaultConfiguration(config);
}

} // namespace velloria::test
