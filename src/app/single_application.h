#pragma once

#include <QApplication>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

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
    // How long one relay connection may take to deliver its command line.
    static constexpr int kRelayReadMs = 2000;

    // Throws ExitRequest{1} when the folder for the lock and the socket cannot be trusted.
    SingleApplication(int& argc, char** argv);
    ~SingleApplication() override;

    bool is_primary_instance = false;

    // Where the lock and the socket live: the per-user runtime folder, else a folder of this
    // user's own in the temporary folder (made with mode 700 on first use). `problem` is set,
    // and the folder must not be used, when it is not a folder that only this user can enter.
    struct Scope {
        QString folder;
        QString problem;
    };
    static Scope instance_scope();

    // Per-user names: the lock file path and the local server's name (a full socket path on Unix).
    static QString lock_file_path();
    static QString server_name();

    bool notify(QObject* receiver, QEvent* event) override;

Q_SIGNALS:
    void message_received(const QString& message);

private:
    void send_to_primary();
    void on_new_connection();
    void read_relay(QLocalSocket* socket);
    void deliver(const QString& message);

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    // Completed commands wait here while an earlier one is still being handled, so a handler
    // that spins an event loop is never re-entered and the order of completion holds.
    QStringList m_completed;
    bool m_delivering = false;
};

}  // namespace velloria
