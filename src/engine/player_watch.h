#pragma once

#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace velloria {

// Notices that a running player has ended: its control channel closes, or (where the process
// is ours to see) the process is gone. Says so once, through `gone`, delivered from the event loop.
class PlayerWatch : public QObject {
    Q_OBJECT

public:
    // `process_alive` is asked every second; leave it empty where the process cannot be seen.
    PlayerWatch(const QString& pipe_path, std::function<bool()> process_alive, QObject* parent = nullptr);
    ~PlayerWatch() override;

Q_SIGNALS:
    void gone(const QString& reason);

private:
    void end(const QString& reason);

    QLocalSocket socket_;
    QTimer poll_;
    std::function<bool()> process_alive_;
    bool told_ = false;
};

} // namespace velloria
