#pragma once

#include "app/dispatcher.h"
#include "ui/enhanced_drag_drop_widget.h"
#include "ui/velloria_app.h"

namespace velloria {

// Hands the dispatcher's requests to the main window.
class WindowDispatchTarget : public DispatchTarget {
public:
    explicit WindowDispatchTarget(VelloriaApp& window) : window_(window) {}

    void show_from_tray() override { window_.show_from_tray(); }
    void handle_startup_uri(const QString& action, const QVariantMap& params) override
    {
        window_.handle_startup_uri(action, params);
    }
    // The upload area's own flow: chosen as if browsed, then its "Set as wallpaper".
    void apply_local_file(const QString& path) override
    {
        window_._handle_browsed_file(path);
        EnhancedDragDropWidget* area = window_.drag_drop_widget;
        if (area && area->destination_path == path)
            area->set_as_wallpaper();
    }

private:
    VelloriaApp& window_;
};

} // namespace velloria
