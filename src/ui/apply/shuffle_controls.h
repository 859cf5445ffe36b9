#pragma once

#include "core/types.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <optional>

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

// The two shuffle buttons: an online pick first, a local file of the same kind when that fails.
// The pick is applied through the apply flows, whose run serials it shares.
class ShuffleControls : public QObject {
    Q_OBJECT

public:
    ShuffleControls(Ui::MainWindow& ui, Config& config, LanguageController& language_controller,
                    UnifiedWallpaperScheduler& scheduler, SchedulerPanel& scheduler_panel, WallpaperApplier& applier,
                    QWidget* window);
    ~ShuffleControls() override;

    // The window's boxes exist only once the language is known, after the controls.
    void set_message_box(CustomMessageBox* box) { customMessageBox = box; }
    // Reset: an online pick still downloading is stopped and dropped.
    void cancel_downloads();

    void on_shuffle_animated();
    void on_shuffle_wallpaper();
    void _update_shuffle_button_states(const QString& kind);
    void download_and_set_online_wallpaper(const QString& url, bool animated);
    void _on_online_download_done(const QString& path, bool animated);
    void _on_online_download_error(const QString& message);
    void _fallback_to_local_shuffle(bool animated, const std::optional<QString>& reason = std::nullopt);
    void _perform_local_animated_shuffle();
    void _perform_local_static_shuffle();
    QStringList _get_media_files(RangeTypes range = RangeTypes::ALL) const;

    // What the window's test seam reads.
    QThread* shuffle_download() const { return download_thread; }
    QString shuffle_type() const { return current_shuffle_type; }

Q_SIGNALS:
    void status_changed(const QString& message);
    void buttons_enabled(bool enabled);

private:
    void _set_status(const QString& message) { Q_EMIT status_changed(message); }
    void active_buttons(bool enabled) { Q_EMIT buttons_enabled(enabled); }
    void start_shuffle(const QString& kind);
    void local_shuffle(RangeTypes range);

    Ui::MainWindow& ui;
    Config& config;
    LanguageController& language_controller;
    UnifiedWallpaperScheduler& scheduler;
    SchedulerPanel& scheduler_panel;
    WallpaperApplier& applier;
    QWidget* window;
    CustomMessageBox* customMessageBox = nullptr;

    // "animated" or "wallpaper" while a shuffle is under way.
    QString current_shuffle_type;
    QPointer<QThread> download_thread;
};

} // namespace velloria
