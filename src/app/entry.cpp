#include "app/entry.h"

#include "app/command_line.h"
#include "app/dispatcher.h"
#include "app/single_application.h"
#include "app/uri_dispatch.h"
#include "app/window_dispatch_target.h"
#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "core/set_logging.h"
#include "engine/static_wallpaper.h"
#include "log/logging.h"
#include "maintenance/error_reporter.h"
#include "maintenance/update_checker.h"
#include "platform/desktop_integration.h"
#include "ui/base/message_box_prompt.h"
#include "ui/icon_resources.h"
#include "ui/velloria_app.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>

#include <QLockFile>

#include <csignal>
#include <exception>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace velloria {

namespace {

const QString kUnexpectedTitle = QStringLiteral("Unexpected Error");

// Set when Ctrl+C or a termination request asked the program to end.
bool g_exit_requested = false;

#ifdef Q_OS_UNIX
// Index 0 is the end the signal handler writes to, index 1 the end the notifier reads; on_signal
// is installed only after both are open.
int g_signal_fds[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls are allowed, so it just pushes the
// signal number (2 for SIGINT) into the socket pair. Logging and exit() wait for the notifier's
// callback in the event loop.
void on_signal(int signum)
{
    const char byte = static_cast<char>(signum);
    [[maybe_unused]] auto n = ::write(g_signal_fds[0], &byte, 1);
}

// Ctrl+C (and a polite termination request) end the loop through the event loop.
void install_interrupt_handler(QApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_fds) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        char byte = 0;
        [[maybe_unused]] auto n = ::read(g_signal_fds[1], &byte, 1);
        // One request is enough: later signals still write a byte, but nothing reads it.
        notifier->setEnabled(false);
        if (byte == SIGINT)
            log_info(QStringLiteral("Application interrupted by user (Ctrl+C). Exiting."));
        else
            log_info(QStringLiteral("Termination requested. Exiting."));
        g_exit_requested = true;
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the signal instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
#else
void install_interrupt_handler(QApplication&)
{
    std::signal(SIGINT, [](int) { QCoreApplication::exit(0); });
}
#endif

} // namespace

// Told before the log exists and without an application object of our own.
int collection_folder_failure(int& argc, char** argv, const QString& folder)
{
    const QString text =
        QStringLiteral("Velloria cannot start: the folder \"%1\" could not be created.\n\n"
                       "Check that your home folder exists and that you may write to it, then start Velloria again.")
            .arg(folder);
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    try {
        QApplication app(argc, argv);
        QMessageBox::critical(nullptr, QStringLiteral("Velloria"), text);
    } catch (...) {
    }
    return 1;
}

QString title_case(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Digits, spaces and punctuation all reset this flag, so the next letter is raised: "can't
    // open FILE2a" becomes "Can'T Open File2A".
    bool previous_letter = false;
    for (const QChar c : text) {
        if (c.isLetter()) {
            out += previous_letter ? c.toLower() : c.toUpper();
            previous_letter = true;
        } else {
            out += c;
            previous_letter = false;
        }
    }
    return out;
}

void global_exception_hook(const std::optional<ErrorInfo>& error)
{
    try {
        log_critical(QStringLiteral("Unhandled exception"), error ? error->details() : QString());
        report_error(error, QStringLiteral("global_exception"));
    } catch (...) {
    }
    // A separate try, so the user still gets the box when logging or reporting has failed, and
    // quit() is reached even if the box throws.
    try {
        QMessageBox::critical(nullptr, kUnexpectedTitle,
                              QStringLiteral("An unexpected error occurred.\n\nPlease restart the application."));
    } catch (...) {
    }
    QApplication::quit();
}

bool load_stylesheet(QApplication& app, const QString& path)
{
    try {
        QFile file(path);
        // Thrown to the handler below, so an unreadable file ends in a log line and false;
        // run_velloria ignores the result and starts unstyled.
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
        QStringDecoder decoder(QStringDecoder::System);
        const QString text = decoder.decode(file.readAll());
        app.setStyleSheet(text);
        log_info(QStringLiteral("Stylesheet applied."));
        return true;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Stylesheet load failed: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

namespace {

// Where the GUI part is a module of its own, its settings store, log and error reporter are its
// own too: it makes the start-up steps the deciding start made, on the same files, and those
// only a primary needs. Answers false when the collection folders cannot be created.
bool prepare_gui_part(QString* failed_folder)
{
    static std::optional<bool> prepared;
    if (prepared)
        return *prepared;
    prepared = false;
    // The desktop's name for the program: window class, Wayland app id, notifications' sender.
    QCoreApplication::setApplicationName(QLatin1String(desktop_integration::kApplicationId));
    QGuiApplication::setDesktopFileName(QLatin1String(desktop_integration::kApplicationId));

    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
    qInstallMessageHandler(qt_message_handler);
    std::set_terminate(terminate_hook);
    install_config_platform();

    if (!ensure_collection_folders(failed_folder))
        return false;
    // The engine and the services ask the user through the window's message boxes.
    MessageBoxPrompt::install();
    // The maintenance services read their settings once, as the settings store is created.
    install_error_reporter(get_config());
    get_language_controller();
    get_update_checker();
    velloria_init_icon_resources();
    // On Linux this part has its own copy of the log, set up again on the files the start has
    // already announced; on Windows the start's log is this one.
    if (!logging::has_outputs())
        InitLogging({}, 5, 5, /*announce=*/false);
    prepared = true;
    return true;
}

} // namespace

// A failure that escaped the start: from the decision, before the GUI part ran, or from the
// primary's own start-up.
int startup_failure(int& argc, char** argv, const std::optional<ErrorInfo>& error)
{
    QString failed_folder;
    prepare_gui_part(&failed_folder);
    report_error(error, QStringLiteral("startup"));
    try {
        std::unique_ptr<QApplication> fallback;
        if (!QApplication::instance())
            fallback = std::make_unique<QApplication>(argc, argv);
        QMessageBox::critical(nullptr, kUnexpectedTitle, title_case(error ? error->message : QString()),
                              QMessageBox::Ok);
    } catch (...) {
    }
    log_critical(QStringLiteral("Fatal startup error"), error ? error->details() : QString());
    return 0;
}

int run_primary(int& argc, char** argv, std::unique_ptr<QLockFile> lock)
{
    QString failed_folder;
    if (!prepare_gui_part(&failed_folder))
        return collection_folder_failure(argc, argv, failed_folder);

    std::unique_ptr<SingleApplication> app;
    std::unique_ptr<VelloriaApp> window;
    std::unique_ptr<DispatchTarget> target;
    std::unique_ptr<MessageDispatcher> dispatcher;
    try {
        app = SingleApplication::create_primary(argc, argv, std::move(lock));
        // The desktop's current wallpaper (a settings tool to run, or the process list to read)
        // is asked while the window is built; the engine takes the answer before any apply.
        prefetch_current_desktop_wallpaper();
        app->setWindowIcon(QIcon(QStringLiteral(":/icons/icons/icon.ico")));
        install_interrupt_handler(*app);

        load_stylesheet(*app, get_style_path());

        QStringList args = app->arguments();
        if (!args.isEmpty())
            args.removeFirst();
        // A start that shows the window sets the tray up behind its first frame; one that stays
        // in the tray (a link, a file, --tray-start) needs it at once.
        VelloriaApp::Options options;
        options.tray_after_first_frame = args.isEmpty();
        window = std::make_unique<VelloriaApp>(options);
        target = std::make_unique<WindowDispatchTarget>(*window);
        dispatcher = std::make_unique<MessageDispatcher>(target.get(), make_uri_parser());
        QObject::connect(app.get(), &SingleApplication::message_received, app.get(),
                         [&dispatcher](const QString& m) { dispatcher->dispatch_message(m); });

        if (!args.isEmpty()) {
            dispatcher->dispatch_message(MessageDispatcher::command_text(args));
        } else {
            window->show_restored();
            QTimer::singleShot(2000, window.get(), [w = window.get()] { check_for_updates(w); });
        }
        window->on_program_started(args);

        log_info(QStringLiteral("Entering Qt event loop..."));
        // A request to end that came before the loop (while a box was up during the start) ends
        // the start here; it reached no loop that could have ended.
        const int status = g_exit_requested ? 0 : app->exec();
        // However the loop ended (Ctrl+C, a termination request, a fatal failure), no player outlives it.
        window->shutdown_before_exit();
        dispatcher.reset();
        target.reset();
        window.reset();
        return status;
    } catch (const ExitRequest& request) {
        return request.code;
    } catch (...) {
        return startup_failure(argc, argv, ErrorInfo::current());
    }
}

} // namespace velloria
