#include "ui/velloria_app.h"

#include "core/log/logging.h"

namespace velloria {

void VelloriaApp::show_from_tray()
{
    log_info(QStringLiteral("Showing window from system tray"));
    show();
    raise();
    activateWindow();
    if (isMinimized())
        showNormal();
    log_debug(QStringLiteral("Window restored from tray"));
}

} // namespace velloria
