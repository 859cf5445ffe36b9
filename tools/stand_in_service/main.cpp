// The stand-in wallpaper service: every endpoint the program uses, on loopback, with faults on
// request. See README.md.
#include "stand_in_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using velloria::stand_in::StandInServer;

// Options are settled first, then the server is built, gets its installer and starts to listen,
// and only then is the port announced. An unreadable installer or a failed listen ends the program
// with exit code 1 before the LISTENING line.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velloria_stand_in"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in wallpaper service on loopback"));
    parser.addHelpOption();
    // A default-constructed Account supplies the option defaults, so the values in the header are
    // not repeated here.
    const StandInServer::Account defaults;
    const QCommandLineOption port({"p", "port"}, "Port to listen on (0 picks a free one).", "port", "0");
    const QCommandLineOption login("login", "The one account's login name.", "name", defaults.login);
    const QCommandLineOption email("email", "The account's e-mail address.", "address", defaults.email);
    const QCommandLineOption password("password", "The account's password.", "password", defaults.password);
    const QCommandLineOption key("key", "The login key handed out on success.", "key", defaults.key);
    const QCommandLineOption version("latest-version", "Version the update manifest offers.", "version", "99.0.0");
    const QCommandLineOption critical("critical", "Mark the offered update as critical.");
    const QCommandLineOption watch_stdin("watch-stdin", "Quit when standard input closes (the parent is gone).");
    const QCommandLineOption lifetime("max-lifetime", "Quit after this many seconds (0: never).", "seconds", "0");
    const QCommandLineOption installer("installer", "Serve this file as the installer.", "file");
    parser.addOptions({port, login, email, password, key, version, critical, watch_stdin, lifetime, installer});
    // process() ends the program by itself for --help and for unknown options, so the code below
    // sees only a valid command line.
    parser.process(app);

    StandInServer::Manifest manifest;
    manifest.latest_version = parser.value(version);
    manifest.critical_update = parser.isSet(critical);
    StandInServer server({parser.value(login), parser.value(email), parser.value(password), parser.value(key)},
                         manifest);

    if (parser.isSet(installer)) {
        QFile file(parser.value(installer));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "velloria_stand_in: cannot read %s\n", qPrintable(parser.value(installer)));
            return 1;
        }
        server.set_installer(file.readAll());
    }

    // The return value is the port really bound, which matters when 0 asked for a free one; 0
    // coming back means failure. Text that is not a number also becomes 0.
    const quint16 chosen = server.listen(QHostAddress::LocalHost, quint16(parser.value(port).toUInt()));
    if (chosen == 0) {
        std::fprintf(stderr, "velloria_stand_in: cannot listen on 127.0.0.1\n");
        return 1;
    }
    // "localhost" may resolve to ::1 first; answer there too when the machine has IPv6.
    server.listen(QHostAddress::LocalHostIPv6, chosen);
    server.set_port(chosen);

    if (parser.isSet(watch_stdin)) {
        auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
            char buffer[256];
            // Input is read and thrown away; only end of file (0) or an error (-1) quits. A closed
            // input stays readable, so the notifier is switched off to keep it from firing again.
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                notifier->setEnabled(false);
                QCoreApplication::quit();
            }
        });
    }
    // Zero, a negative number or text that is no number sets no timer; 30 gives 30000 ms.
    if (const int seconds = parser.value(lifetime).toInt(); seconds > 0)
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);

    // Printed once the port accepts connections, so a parent can wait for this line and read the
    // port from it. The flush is needed because output into a pipe is buffered.
    std::printf("LISTENING %u\n", unsigned(chosen));
    std::fflush(stdout);
    return app.exec();
}
