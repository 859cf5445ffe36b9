#pragma once

#include "core/types.h"

#include <QObject>
#include <QString>

#include <optional>

class QSpacerItem;
class QWidget;

namespace Ui {
class MainWindow;
}

namespace velloria {

class Config;
class CustomMessageBox;
class LanguageController;
class LoginPanel;
class UnifiedWallpaperScheduler;

// The auto-change panel: its switch, source and range buttons, the interval and start/stop.
// It owns the range the buttons show; the scheduler holds the rest of the choice.
class SchedulerPanel : public QObject {
    Q_OBJECT

public:
    SchedulerPanel(Ui::MainWindow& ui, Config& config, LanguageController& language_controller,
                   UnifiedWallpaperScheduler& scheduler, const LoginPanel& login, QWidget* window);
    ~SchedulerPanel() override;

    // The window's boxes exist only once the language is known, after the panel.
    void set_message_box(CustomMessageBox* box) { customMessageBox = box; }

    std::optional<RangeTypes> range() const { return current_range; }
    QSpacerItem* spacer() const { return lowestVerticalSpacer; }

    void _load_settings();
    // A reset: no source, no range chosen.
    void clear_selection();
    // A logout while the favourites were the source: back to the collection.
    void on_logged_out();

    void on_super_wallpaper();
    void on_favorite_wallpapers();
    void on_added_wallpapers();
    void on_source_double_clicked(const QString& source_key);
    void on_range_changed(RangeTypes range);
    void on_range_double_clicked(RangeTypes range);
    void on_scheduler_toggled(bool checked);
    void _on_interval_changed(int minutes);
    void set_interval(int minutes);
    void on_start_clicked();
    QString get_range_button_text_by_type(std::optional<RangeTypes> range) const;

    void _update_source_buttons_active(const std::optional<QString>& source);
    void _update_range_buttons_active(std::optional<RangeTypes> range);
    void active_ranges(RangeTypes range);
    void _active_range_wallpaper();
    void _active_range_mp4();
    void _active_range_all();
    void _update_scheduler_ui_state();
    void _update_start_btn();
    void _stop_scheduler(const std::optional<QString>& message = std::nullopt);

Q_SIGNALS:
    void status_changed(const QString& message);

private:
    void activate_range(RangeTypes range);

    Ui::MainWindow& ui;
    Config& config;
    LanguageController& language_controller;
    UnifiedWallpaperScheduler& scheduler;
    const LoginPanel& login;
    QWidget* window;
    CustomMessageBox* customMessageBox = nullptr;
    std::optional<RangeTypes> current_range;
    QSpacerItem* lowestVerticalSpacer = nullptr;
};

} // namespace velloria
