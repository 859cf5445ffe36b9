// Reference for a relay: a bare QLocalSocket client that connects, writes one message and ends.
//   bench_click_latency_bare_client SERVER MESSAGE
#include <QCoreApplication>
#include <QLocalSocket>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    QLocalSocket socket;
    socket.connectToServer(QString::fromLocal8Bit(argv[1]));
    if (!socket.waitForConnected(1000))
        return 1;
    socket.write(argv[2]);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return 0;
}
