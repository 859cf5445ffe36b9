#pragma once

#include <QString>
#include <QThread>

namespace velloria {

// Checks a bearer token against the validation endpoint of the settings, on its own thread.
// The token is a secret: it travels only in the Authorization header.
class TokenValidateThread : public QThread {
    Q_OBJECT

public:
    static constexpr double kTimeoutSeconds = 5;

    explicit TokenValidateThread(QString token, QObject* parent = nullptr);
    ~TokenValidateThread() override;

Q_SIGNALS:
    void valid();
    void invalid(const QString& reason);

protected:
    void run() override;

private:
    const QString token_;
};

} // namespace velloria
