#pragma once

#include "core/types.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

class QWidget;

namespace Ui {
class MainWindow;
}

namespace velloria {

class Config;
class CustomMessageBox;
class LanguageController;
class SchedulerPanel;
class UnifiedWallpaperScheduler;
class WallpaperApplier;

// The address field and its load button, and the service's addresses (typed, or from a link):
// it decides what an input names and hands the file or the download to the apply flows.
class AddressInput : public QObject {
    Q_OBJECT

public:
    AddressInput(Ui::MainWindow& ui, Config& config, LanguageController& language_controller,
                 UnifiedWallpaperScheduler& scheduler, SchedulerPanel& scheduler_panel, WallpaperApplier& applier,
                 QWidget* window);
    ~AddressInput() override;

    // The window's boxes exist only once the language is known, after the input.
    void set_message_box(CustomMessageBox* box) { customMessageBox = box; }

    void on_apply_clicked();
    void _apply_wallpaper_from_input_area(const QString& text);
    void apply_wallpaper_from_uris(const QString& url, WallpaperType type, const QVariantMap& params);
    void on_browse_clicked();

Q_SIGNALS:
    void status_changed(const QString& message);
    void buttons_enabled(bool enabled);

private:
    void _set_status(const QString& message) { Q_EMIT status_changed(message); }
    void active_buttons(bool enabled) { Q_EMIT buttons_enabled(enabled); }
    // Stops a running scheduler and checks the network. Offline: says so and gives the buttons
    // back. Online: switches them off.
    bool begin_online_apply(bool stop_scheduler = true);

    Ui::MainWindow& ui;
    Config& config;
    LanguageController& language_controller;
    UnifiedWallpaperScheduler& scheduler;
    SchedulerPanel& scheduler_panel;
    WallpaperApplier& applier;
    QWidget* window;
    CustomMessageBox* customMessageBox = nullptr;
};

} // namespace velloria
