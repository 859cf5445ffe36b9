#include "engine/player_watch.h"

#include <utility>

namespace velloria {

PlayerWatch::PlayerWatch(const QString& pipe_path, std::function<bool()> process_alive, QObject* parent)
    : QObject(parent), process_alive_(std::move(process_alive))
{
    // Events the player sends to every client are of no interest here; only the end is.
    connect(&socket_, &QLocalSocket::readyRead, this, [this] { socket_.readAll(); });
    connect(&socket_, &QLocalSocket::disconnected, this, [this] { end(QStringLiteral("its control channel closed")); });
    connect(&socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (error != QLocalSocket::PeerClosedError)
            end(QStringLiteral("its control channel failed: %1").arg(socket_.errorString()));
        else
            end(QStringLiteral("its control channel closed"));
    });
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, [this] {
        if (process_alive_ && !process_alive_())
            end(QStringLiteral("its process ended"));
    });
    poll_.start();
    socket_.connectToServer(pipe_path);
}

PlayerWatch::~PlayerWatch()
{
    // The socket closes as it goes, after the timer: that close is ours, not the player's end.
    socket_.disconnect(this);
}

void PlayerWatch::end(const QString& reason)
{
    if (told_)
        return;
    told_ = true;
    poll_.stop();
    // Queued: the one who hears it may end this watch.
    QMetaObject::invokeMethod(
        this, [this, reason] { Q_EMIT gone(reason); }, Qt::QueuedConnection);
}

} // namespace velloria
