/*
 * Gives a test process a private folder tree and points the variables for the home, XDG and
 * temporary folders into it, so that code which looks these up lands there. The first call of
 * install_test_environment() does the work and later calls return the same result; test_env() and
 * make_temp_dir() go through it, so either can trigger the set-up. Environments for child
 * processes are copies of this process's own with service addresses filled in and, on request, a
 * separate folder tree.
 */
#include "support/test_env.h"

#include "core/config.h"

#include "ui/base/message_box_prompt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdlib>
#include <memory>
#include <utility>

namespace velloria::test {

namespace {

// Set as the last step of the set-up; non-null means it has been done.
std::unique_ptr<TestEnvironment> g_env;
QTemporaryDir* g_dir = nullptr;

QString make(const QString& root, const QString& name)
{
    const QString path = root + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

void set(const char* name, const QString& value)
{
    qputenv(name, QFile::encodeName(value));
}

} // namespace

const TestEnvironment& install_test_environment()
{
    if (g_env)
        return *g_env;
    // The engine's and the services' questions are message boxes, which tests answer.
    MessageBoxPrompt::install();
    // The settings store reaches the credential store and the screen as the program's does.
    install_config_platform();
    // tempPath() is read here, before TMPDIR is changed below, so the root goes under the outer
    // temporary folder; Qt replaces the X's with random characters.
    g_dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/velloria-test-XXXXXX"));
    if (qEnvironmentVariableIsSet("VELLORIA_KEEP_TEST_HOME"))
        g_dir->setAutoRemove(false);
    // Deleting the object removes the tree at normal exit, unless auto-removal was turned off
    // above; a crash leaves it behind.
    std::atexit([] { delete g_dir; });
    auto env = std::make_unique<TestEnvironment>();
    env->root = g_dir->path();
    env->home = make(env->root, QStringLiteral("home"));
    env->config = make(env->root, QStringLiteral("config"));
    env->data = make(env->root, QStringLiteral("data"));
    env->cache = make(env->root, QStringLiteral("cache"));
    env->state = make(env->root, QStringLiteral("state"));
    env->runtime = make(env->root, QStringLiteral("runtime"));
    env->tmp = make(env->root, QStringLiteral("tmp"));
    // The XDG rules want the runtime folder open to its owner alone, mode 0700.
    QFile::setPermissions(env->runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    set("HOME", env->home);
    set("XDG_CONFIG_HOME", env->config);
    set("XDG_DATA_HOME", env->data);
    set("XDG_CACHE_HOME", env->cache);
    set("XDG_STATE_HOME", env->state);
    set("XDG_RUNTIME_DIR", env->runtime);
    set("TMPDIR", env->tmp);
    // Keeps GSettings in a plain file under the private config folder instead of the user's dconf
    // database.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    // The wallpaper goes to GNOME's settings unless a test installs another desktop's back
    // end: the session the tests run in must not pick one.
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    // Nothing here creates a socket at this path, so a connection to the session bus fails instead
    // of reaching the user's bus.
    if (!qEnvironmentVariableIsSet("VELLORIA_TEST_KEEP_DBUS"))
        set("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=%1/no-bus").arg(env->runtime));
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_env = std::move(env);
    return *g_env;
}

const TestEnvironment& test_env()
{
    return install_test_environment();
}

QString build_root()
{
    return qEnvironmentVariable("VELLORIA_BUILD_ROOT");
}

QString dev_root()
{
    return qEnvironmentVariable("VELLORIA_DEV_ROOT");
}

QString source_root()
{
    return qEnvironmentVariable("VELLORIA_SOURCE_ROOT");
}

QString make_temp_dir(const QString& prefix)
{
    // Twelve of the UUID's 32 hex digits keep folders with the same prefix apart, as in
    // "home-3f9c0a1b2d4e".
    const QString path = test_env().root + QLatin1Char('/') + prefix + QLatin1Char('-') +
                         QUuid::createUuid().toString(QUuid::Id128).left(12);
    QDir().mkpath(path);
    return path;
}

QProcessEnvironment child_environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")));
    // A child program's service addresses default to a closed loopback port, so nothing it does
    // (an error report, a connectivity check) can look up or contact an outside host; tests that
    // need the service point these at the stand-in.
    const std::pair<const char*, const char*> service_defaults[] = {
        {"VELLORIA_SERVICE_BASE", "http://127.0.0.1:9"},
        {"VELLORIA_SERVICE_WWW_BASE", "http://localhost:9"},
        {"VELLORIA_MAKER_SITE", "http://127.0.0.1:9"},
        {"VELLORIA_CONNECTIVITY_HOST", "127.0.0.1"},
        {"VELLORIA_CONNECTIVITY_PORT", "9"},
    };
    for (const auto& [name, value] : service_defaults) {
        if (!env.contains(QLatin1String(name)))
            env.insert(QLatin1String(name), QLatin1String(value));
    }
    return env;
}

QProcessEnvironment private_child_environment(const QString& name)
{
    QProcessEnvironment env = child_environment();
    const QString root = make_temp_dir(name);
    for (const char* sub : {"home", "config", "data", "cache", "state", "runtime", "tmp"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The copy still names the test's shared folders, so these variables have to be replaced.
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    return env;
}

} // namespace velloria::test
