/*
 * Gives tests a way into a VelloriaApp through a nested class, which as a member may reach the
 * window's private parts. It holds only a reference, so accessors read the live state and the
 * window must outlive the seam. The pointers it hands out pass no ownership.
 */
#pragma once

// What the window's tests reach inside it: the form, the engine and scheduler it owns, and the
// few pieces of state a test must read or preset. The program itself never includes this.

#include "ui/velloria_app.h"

#include "sources/image_download_thread.h"
#include "sources/video_download_thread.h"
#include "ui/apply/shuffle_controls.h"
#include "ui/apply/wallpaper_applier.h"
#include "ui/library/wallpaper_library.h"
#include "ui/login_panel/login_panel.h"
#include "ui/scheduler_panel/scheduler_panel.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>

namespace velloria {

class VelloriaApp::TestSeam {
public:
    explicit TestSeam(VelloriaApp& window) : w(window) {}

    Ui::MainWindow* ui() const { return w.ui.get(); }
    WallpaperController* controller() const { return w.controller.get(); }
    UnifiedWallpaperScheduler* scheduler() const { return w.scheduler.get(); }
    CustomMessageBox* customMessageBox() const { return w.customMessageBox.get(); }
    EnhancedDragDropWidget* drag_drop_widget() const { return w.drag_drop_widget; }
    QSpacerItem* lowestVerticalSpacer() const { return w.scheduler_panel->spacer(); }
    WallpaperLibrary* library() const { return w.library; }
    // This and tray_menu are defined in velloria_app_tray.cpp, which includes the full TrayIcon;
    // both answer null while the window has no tray icon.
    QSystemTrayIcon* tray() const;
    QMenu* tray_menu() const;

    // Returns a reference although the method is const, so a test can preset the state:
    // seam(window).isLogin() = true.
    bool& isLogin() const { return w.login_panel->login_state_for_tests(); }
    std::optional<RangeTypes> current_range() const { return w.scheduler_panel->range(); }
    QString current_shuffle_type() const { return w.shuffle->shuffle_type(); }
    bool shutdown_done() const { return w.shutdown_done; }
    // Also a reference, so a test can assign to the window's own member; decltype keeps the type
    // in step with its declaration.
    decltype(VelloriaApp::open_file_dialog)& open_file_dialog() const { return w.open_file_dialog; }

    ImageDownloadThread* image_download_thread() const { return w.flows->image_download(); }
    VideoDownloadThread* direct_download_thread() const { return w.flows->video_download(); }
    QThread* download_thread() const { return w.shuffle->shuffle_download(); }
    int running_downloads() const { return w.flows->downloads_running(); }

private:
    VelloriaApp& w;
};

inline VelloriaApp::TestSeam seam(VelloriaApp& window)
{
    return VelloriaApp::TestSeam(window);
}

} // namespace velloria
