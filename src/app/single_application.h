#pragma once

#include <QApplication>
#include <QByteArray>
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
    // A lock whose holder may be gone (its lock file still being written) is waited for this long.
    static constexpr int kLockWaitMs = 100;
    // A second start gives up reaching a primary after this long.
    static constexpr int kRelayGiveUpMs = 3000;
    // The relay's exchange: the command line (UTF-8) goes first; a primary greets with
    // kRelayHello, the sender ends the command with kRelayEnd, and the primary answers
    // kRelayTaken once it holds the command (kRelayDropped when it refuses it). A sender that
    // sees no greeting closes the connection, which ends the command for a listener that never
    // greets. The greeting is waited for less than a primary's own read limit.
    static constexpr int kRelayHelloMs = 1000;
    static constexpr int kRelayAckMs = 2000;
    static inline const QByteArray kRelayHello = QByteArrayLiteral("VELLORIA-RELAY/2\n");
    static constexpr char kRelayEnd = '\0';
    static inline const QByteArray kRelayTaken = QByteArrayLiteral("TAKEN\n");
    static inline const QByteArray kRelayDropped = QByteArrayLiteral("DROPPED\n");

    // The primary's application object, or none when the command line went to the running
    // primary (a start that relays opens no display and builds no GUI). Throws
    // ExitRequest{1}, after saying why in a box, when the folder for the lock and the socket
    // cannot be trusted.
    static std::unique_ptr<SingleApplication> create(int& argc, char** argv);
    ~SingleApplication() override;

    bool is_primary_instance = false;

    // Where the lock and the socket live: the per-user runtime folder, else a folder of this
    // user's own in the user's cache folder (made with mode 700 on first use). `problem` is set,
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
    enum class Relay { Taken, Passed, Refused, Unconfirmed, Lost, Unreachable, ForeignListener };
    SingleApplication(int& argc, char** argv, std::unique_ptr<QLockFile> lock);
    // True when this process took the lock; otherwise the command line was relayed (or lost).
    static bool become_primary_or_relay(QLockFile& lock, const QString& message);
    static QString relay_message();
    static Relay send_to_primary(const QString& message);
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

} // namespace velloria
