// The start of every process: the steps each start makes, then the single-instance decision, with
// no more than QtCore and QtNetwork loaded. Only a primary (or a start that must show a box) goes
// on into the GUI part; on Linux that part is a module beside the executable, loaded then, so a
// start that relays a link loads none of the GUI libraries.
#include "app/command_line.h"
#include "app/dispatcher.h"
#include "app/entry.h"
#include "app/gui_entry.h"
#include "core/config.h"
#include "core/exit_request.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "core/set_logging.h"
#include "core/single_instance.h"
#include "log/logging.h"
#include "platform/desktop_integration.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cstdio>
#include <exception>
#include <memory>

#ifdef VELLORIA_GUI_MODULE_NAME
#include <dlfcn.h>
#endif

namespace velloria {

namespace {

// The GUI part, or none (said on standard error and in the log) when it cannot be loaded.
const GuiEntry* gui()
{
#ifdef VELLORIA_GUI_MODULE_NAME
    const QString module =
        QFileInfo(executable_file_path()).absolutePath() + QStringLiteral("/lib/" VELLORIA_GUI_MODULE_NAME);
    // Never unloaded: the GUI part runs until the process ends.
    void* handle = ::dlopen(QFile::encodeName(module).constData(), RTLD_NOW | RTLD_LOCAL);
    QString problem;
    const GuiEntry* entry = nullptr;
    if (!handle) {
        problem = QString::fromLocal8Bit(::dlerror());
    } else if (const auto get = reinterpret_cast<const GuiEntry* (*)()>(::dlsym(handle, "velloria_gui_entry")); !get) {
        problem = QStringLiteral("%1 has no entry").arg(module);
    } else if (entry = get(); !entry || entry->abi != kGuiEntryAbi) {
        problem = QStringLiteral("%1 is from another build").arg(module);
        entry = nullptr;
    }
    if (!entry) {
        const QString text =
            QStringLiteral("Velloria cannot start: its window part could not be loaded: %1").arg(problem);
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        log_error(text);
    }
    return entry;
#else
    return velloria_gui_entry();
#endif
}

} // namespace

int run_velloria(int argc, char** argv)
{
    // --help and --version answer before anything starts, and never reach a running instance.
    if (const std::optional<int> status = answer_informational_options(argc, argv))
        return *status;
    QCoreApplication::setApplicationName(QLatin1String(desktop_integration::kApplicationId));
    qInstallMessageHandler(qt_message_handler);
    std::set_terminate(terminate_hook);

    QString failed_folder;
    if (!ensure_collection_folders(&failed_folder)) {
        const GuiEntry* part = gui();
        return part ? part->folder_failure(argc, argv, failed_folder) : 1;
    }
    get_config();
    get_language_controller();

    InitLogging();
    log_info(QStringLiteral("Starting Velloria..."));

    // The decision needs no display: a start that relays opens none. The icon resources, the
    // message boxes and the maintenance services are the primary's, set up in the GUI part.
    std::unique_ptr<QLockFile> lock;
    try {
        if (!SingleInstance::decide(argc, argv, MessageDispatcher::relay_message, lock))
            return 0;
    } catch (const ExitRequest& request) {
        return request.code;
    } catch (...) {
        const std::optional<ErrorInfo> error = ErrorInfo::current();
        const GuiEntry* part = gui();
        if (!part) {
            log_critical(QStringLiteral("Fatal startup error"), error ? error->details() : QString());
            return 0;
        }
        return part->startup_failure(argc, argv, error);
    }
    const GuiEntry* part = gui();
    return part ? part->run_primary(argc, argv, std::move(lock)) : 1;
}

} // namespace velloria
