#pragma once

#include "app/dispatcher.h"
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
    void apply_local_file(const QString& path) override { window_.apply_local_file(path); }

private:
    VelloriaApp& window_;
};

} // namespace velloria
