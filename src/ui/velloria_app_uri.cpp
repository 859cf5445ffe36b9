#include "ui/velloria_app.h"

#include "core/log/logging.h"

namespace velloria {

// UNFINISHED: replaced by the link commands.
void VelloriaApp::handle_startup_uri(const QString& action, const QVariantMap&)
{
    log_warning(QStringLiteral("Link command not handled yet: %1").arg(action));
}

} // namespace velloria
