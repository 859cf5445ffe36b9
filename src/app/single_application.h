#pragma once

#include <QApplication>
#include <QLockFile>
#include <QString>

#include <memory>

class QLocalServer;

namespace velloria {

// One instance per user: the first process takes a lock file and listens on a local socket;
// a later one relays its command line to it and marks itself secondary.
class SingleApplication : public QApplication {
    Q_OBJECT
public:
    static inline const QString SERVER_NAME = QStringLiteral("Velloria_IPC");
    static inline const QString LOCKFILE_NAME = QStringLiteral("Velloria.lock");
    // Relayed command lines longer than this are dropped.
    static constexpr qint64 kMaxMessageBytes = 1024 * 1024;

    SingleApplication(int& argc, char** argv);
    ~SingleApplication() override;

    bool is_primary_instance = false;

    // Per-user names: the lock file path and the local server's name (a full socket path on Unix).
    static QString lock_file_path();
    static QString server_name();

    bool notify(QObject* receiver, QEvent* event) override;

Q_SIGNALS:
    void message_received(const QString& message);

private:
    void send_to_primary();
    void on_new_connection();

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

}  // namespace velloria
