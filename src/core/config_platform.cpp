// Kept apart from the settings store: only a program that asks for it links the credential store
// and the GUI.
#include "core/config.h"
#include "platform/credential_store.h"
#include "platform/system_utils.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

namespace velloria {

void install_config_platform()
{
    set_config_platform({
        .credential_store = [] { return make_platform_credential_store(); },
        .screen_ready =
            [] {
                return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
                       QGuiApplication::primaryScreen() &&
                       QThread::currentThread() == QCoreApplication::instance()->thread();
            },
        .screen_size = [] { return get_primary_screen_dimensions(); },
    });
}

} // namespace velloria
