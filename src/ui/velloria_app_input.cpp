/*
 * Passes the window's apply, download and shuffle calls on to the parts that do the work, and
 * takes in files the user has picked. Flow steps go to flows, the address field's apply to
 * address_input and the shuffles to shuffle, so each of these must exist before its forwarders
 * run. Chosen files have logic here: a path is checked, written to the address field and shown in
 * the drop area, and only apply_local_file goes on to set it as wallpaper.
 */
#include "ui/velloria_app.h"

#include "ui/apply/address_input.h"
#include "ui/apply/shuffle_controls.h"
#include "ui/apply/wallpaper_applier.h"
#include "ui/drop_area/enhanced_drag_drop_widget.h"

#include "core/language_controller.h"
#include "log/logging.h"

#include <QFileInfo>

namespace velloria {

// ---- Ways into the apply flows and the shuffles ----

void VelloriaApp::_handle_local_file(const QString& file_path)
{
    flows->_handle_local_file(file_path);
}

void VelloriaApp::_handle_remote_image(const QString& url, const std::optional<QString>& file_name)
{
    flows->_handle_remote_image(url, file_name);
}

void VelloriaApp::_handle_remote_video(const QString& url, const std::optional<QString>& file_name)
{
    flows->_handle_remote_video(url, file_name);
}

void VelloriaApp::_on_image_download_done(const QString& file_path)
{
    flows->_on_image_download_done(file_path);
}

bool VelloriaApp::_apply_image(const QString& file_path)
{
    return flows->_apply_image(file_path);
}

// Calls a static helper, so unlike its neighbours it does not need flows to exist.
QString VelloriaApp::_get_safe_filename(const QString& filename)
{
    return WallpaperApplier::_get_safe_filename(filename);
}

bool VelloriaApp::_apply_wallpaper_from_path(const QString& file_path)
{
    return flows->_apply_wallpaper_from_path(file_path);
}

void VelloriaApp::_update_url_input(const QString& text)
{
    flows->_update_url_input(text);
}

void VelloriaApp::on_apply_clicked()
{
    address_input->on_apply_clicked();
}

void VelloriaApp::apply_wallpaper_from_uris(const QString& url, WallpaperType type, const QVariantMap& params)
{
    address_input->apply_wallpaper_from_uris(url, type, params);
}

void VelloriaApp::_watch_panoramic_build()
{
    flows->_watch_panoramic_build();
}

void VelloriaApp::download_and_set_online_wallpaper(const QString& url, bool animated)
{
    shuffle->download_and_set_online_wallpaper(url, animated);
}

void VelloriaApp::_perform_local_animated_shuffle()
{
    shuffle->_perform_local_animated_shuffle();
}

void VelloriaApp::_perform_local_static_shuffle()
{
    shuffle->_perform_local_static_shuffle();
}

// ---- Chosen files ----

void VelloriaApp::_handle_browsed_file(const QString& file_path)
{
    log_info(QStringLiteral("Handling browsed file: %1").arg(file_path));
    // A folder passes this test too; it only rules out paths that are gone. Returning here leaves
    // the address field and the drop area as they were.
    if (!QFileInfo::exists(file_path)) {
        log_error(QStringLiteral("Browsed file does not exist: %1").arg(file_path));
        customMessageBox->warning(this, language_controller.text(QStringLiteral("dialog.warning.file_not_exist_title")),
                                  language_controller.text(QStringLiteral("dialog.warning.file_not_exist_message")));
        return;
    }
    _update_url_input(file_path);
    drag_drop_widget->show_chosen(file_path);
    log_info(QStringLiteral("Browsed file ready for destination selection: %1").arg(QFileInfo(file_path).fileName()));
}

void VelloriaApp::apply_local_file(const QString& file_path)
{
    _handle_browsed_file(file_path);
    // _handle_browsed_file returns nothing, so the outcome is read from the drop area: the
    // wallpaper is set only if the area now holds this very path. Without the comparison, a file
    // chosen earlier could be applied instead.
    if (drag_drop_widget && drag_drop_widget->destination_path == file_path)
        drag_drop_widget->set_as_wallpaper();
}

} // namespace velloria
