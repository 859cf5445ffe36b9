#include "ui/velloria_app.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "sources/scheduler.h"
#include "ui/apply/wallpaper_applier.h"
#include "ui/library/wallpaper_library.h"

#include <QLineEdit>
#include <QTimer>

namespace velloria {

void VelloriaApp::_setup_library()
{
    library = new WallpaperLibrary(
        language_controller, [this] { return customMessageBox.get(); }, ui->library_frame);
    ui->library_layout->addWidget(library);

    // A file of the collection goes the way of any local file: statuses, buttons and errors alike.
    connect(library, &WallpaperLibrary::apply_requested, this, [this](const QString& path) {
        flows->begin_flow();
        if (scheduler->is_active())
            _stop_scheduler();
        _handle_local_file(path);
        _refresh_library_mark();
    });
    connect(library, &WallpaperLibrary::status_message, this, [this](const QString& text) { _set_status(text); });
    connect(&language_controller, &LanguageController::language_changed, library, &WallpaperLibrary::update_language);
    // Every flow that sets a wallpaper writes its path into the address field, and stores it as
    // the last wallpaper in the same turn of the event loop: read it once that turn is over.
    connect(ui->urlInput, &QLineEdit::textChanged, library,
            [this] { QTimer::singleShot(0, library, [this] { _refresh_library_mark(); }); });
    _refresh_library_mark();
}

void VelloriaApp::_refresh_library_mark()
{
    if (library)
        library->set_current_wallpaper(config.get_last_video().value_or(QString()));
}

} // namespace velloria
