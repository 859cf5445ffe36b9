#pragma once

#include "core/single_instance.h"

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
// a later one relays its command line to it and marks itself secondary. The decision itself
// (SingleInstance) needs only the core; this object is the primary's.
class SingleApplication : public QApplication, public SingleInstance {
    Q_OBJECT
public:
    // The primary's application object, or none when the command line went to the running
    // primary (a start that relays opens no display and builds no GUI). Throws
    // ExitRequest{1}, after saying why in a box, when the folder for the lock and the socket
    // cannot be trusted.
    static std::unique_ptr<SingleApplication> create(int& argc, char** argv);
    // The application object of a start that has already made the decision: `lock` is the lock
    // it took, or none when the folder for the lock cannot be trusted (a box says why, then
    // ExitRequest{1}).
    static std::unique_ptr<SingleApplication> create_primary(int& argc, char** argv, std::unique_ptr<QLockFile> lock);
    ~SingleApplication() override;

    bool is_primary_instance = false;

    bool notify(QObject* receiver, QEvent* event) override;

Q_SIGNALS:
    void message_received(const QString& message);

private:
    SingleApplication(int& argc, char** argv, std::unique_ptr<QLockFile> lock);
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
