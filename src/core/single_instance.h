#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalSocket;
class QLockFile;

namespace velloria {

// The single-instance decision and the sending side of the relay. It needs no more than
// QtCore and QtNetwork, so that a start which only relays its command line never loads the GUI.
class SingleInstance {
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
    // A primary that has not greeted within kRelayHelloMs may only be busy: once the command is
    // ended, it is waited for this much longer, so that its taking the command, or its end, is seen.
    static constexpr int kRelayBusyMs = 8000;
    // A listener that closed without answering may be one that died: its lock is tried this long.
    static constexpr int kHolderGoneMs = 300;
    static inline const QByteArray kRelayHello = QByteArrayLiteral("VELLORIA-RELAY/2\n");
    static constexpr char kRelayEnd = '\0';
    static inline const QByteArray kRelayTaken = QByteArrayLiteral("TAKEN\n");
    static inline const QByteArray kRelayDropped = QByteArrayLiteral("DROPPED\n");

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

    // True when this process took the lock; otherwise `message` was relayed to the running
    // primary (or, when none could be reached, given up with the failsafe line).
    static bool become_primary_or_relay(QLockFile& lock, const QString& message);

    // The whole decision of a start, under a core application object of its own (a start that
    // relays opens no display): true when it is the primary, holding in `lock` the lock it took
    // (none when the lock's folder cannot be trusted); false when the command `message` makes of
    // its arguments went to the running primary.
    static bool decide(int& argc, char** argv, const std::function<QString(const QStringList&)>& message,
                       std::unique_ptr<QLockFile>& lock);

    // True when the peer of a local connection runs as this user.
    static bool peer_is_same_user(QLocalSocket* socket);

private:
    enum class Relay {
        Taken,
        Passed,
        Refused,
        Unconfirmed,
        Lost,
        Unreachable,
        ForeignListener,
        Busy,
        ClosedUnanswered
    };
    static Relay send_to_primary(const QString& message);
};

} // namespace velloria
