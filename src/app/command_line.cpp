#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

#ifndef VELLORIA_VERSION
#error "VELLORIA_VERSION must be defined by the build"
#endif

namespace velloria {

namespace {

// Cheap first look, so that an ordinary start (a link, "open", nothing) builds no parser and
// no application object at all.
bool mentions_an_option(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && argv[i][0] == '-')
            return true;
    }
    return false;
}

} // namespace

std::optional<int> answer_informational_options(int argc, char** argv)
{
    if (!mentions_an_option(argc, argv))
        return std::nullopt;

    // A core application only: it needs no display, and it is gone before the real one exists.
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velloria"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELLORIA_VERSION));

    QCommandLineParser parser;
    // "-vh" or a file called "-hello.jpg" is no request for help.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Velloria: static and live wallpapers from your collection and the Velloria web site.\n"
                       "With no argument the window opens; a running Velloria receives the arguments of a\n"
                       "later start instead."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOption(QCommandLineOption(QStringLiteral("autostart"),
                                        QStringLiteral("Start hidden in the tray, as the login start does, and "
                                                       "resume the last video wallpaper.")));
    parser.addPositionalArgument(QStringLiteral("link"),
                                 QStringLiteral("A velloria: link from the web site, or \"open\" to bring the "
                                                "running window forward."),
                                 QStringLiteral("[link]"));
    // Unknown options are not errors here: whatever the parser does not know goes on to the program.
    parser.parse(QCoreApplication::arguments());

    if (parser.isSet(QStringLiteral("help-all"))) {
        // Prints the help with Qt's own options and ends the process with status 0.
        parser.process(QStringList{QCoreApplication::arguments().value(0), QStringLiteral("--help-all")});
        return 0;
    }
    if (parser.isSet(help)) {
        const QByteArray text = parser.helpText().toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("Velloria %s\n", VELLORIA_VERSION);
        std::fflush(stdout);
        return 0;
    }
    return std::nullopt;
}

} // namespace velloria
