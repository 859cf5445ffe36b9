#include "ui/velloria_app.h"

#include "core/log/logging.h"

namespace velloria {

// UNFINISHED: replaced by the typed-input flows.
void VelloriaApp::_handle_browsed_file(const QString& file_path)
{
    log_warning(QStringLiteral("Browsed file not handled yet: %1").arg(file_path));
}

} // namespace velloria
