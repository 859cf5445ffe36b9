#pragma once

#include "net/http_request.h"

#include <QJsonObject>
#include <QString>
#include <QThread>

#include <atomic>

namespace velloria {

// Sends one login request on its own thread and reports the parsed reply or a failure text.
// The form (password included) travels in the query of a GET because the service wants it
// there; no log line, signal or report of this class carries it or the address's query.
class LoginWorker : public QThread {
    Q_OBJECT

public:
    static constexpr double kTimeoutSeconds = 12;

    LoginWorker(QString url, FormFields data, QString method = QStringLiteral("POST"), QObject* parent = nullptr);
    // Waits for a running request, which its time-out bounds.
    ~LoginWorker() override;

    // Effective only before the thread runs: the worker then ends without a signal.
    void stop();
    void set_timeout(double seconds) { timeout_seconds_ = seconds; }

    // The address with the form as its query, as a GET sends it.
    static QUrl form_url(const QString& url, const FormFields& data);

Q_SIGNALS:
    void success(const QJsonObject& reply);
    void failed(const QString& message);

protected:
    void run() override;

private:
    void request();
    QString redact(const QString& text) const;

    const QString url_;
    const FormFields data_;
    const QString method_;
    double timeout_seconds_ = kTimeoutSeconds;
    std::atomic<bool> running_{true};
};

} // namespace velloria
