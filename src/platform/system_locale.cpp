// The parts of the system queries that need no more than QtCore: the settings store reaches them
// in every start, a start that only relays its command line included.
#include "platform/system_utils.h"

#include <QLocale>

#include <mutex>

namespace velloria {

namespace {

std::mutex g_target_mutex;
QString g_target_host = QStringLiteral("8.8.8.8");
int g_target_port = 53;

} // namespace

QString current_system_locale()
{
    // The C and POSIX locales name no language; servers and minimal sessions run under them.
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C)
        return QStringLiteral("en");
    const QString name = system.name().section(QLatin1Char('_'), 0, 0).toLower();
    if (name.isEmpty() || name == QLatin1String("c") || name == QLatin1String("posix"))
        return QStringLiteral("en");
    return name;
}

void set_connectivity_target(const QString& host, int port)
{
    std::lock_guard lock(g_target_mutex);
    g_target_host = host;
    g_target_port = port;
}

std::pair<QString, int> connectivity_target()
{
    std::lock_guard lock(g_target_mutex);
    return {g_target_host, g_target_port};
}

} // namespace velloria
