// Stands in for plasmashell on a test's session bus: org.kde.PlasmaShell.evaluateScript runs
// the script under node with a small model of Plasma's desktop scripting API (desktops(),
// wallpaperPlugin, currentConfigGroup, readConfig, writeConfig, print), whose desktops persist
// in a JSON file between calls; a desktop marked "locked" ignores writes, as under kiosk rules. Every script received
// is appended to <state>.scripts.
//   plasma_shell_stand_in <state.json>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QTemporaryFile>

#include <cstdio>

namespace {

const char* const kModel = R"JS(
const fs = require('fs');
const vm = require('vm');
const [statePath, scriptPath] = process.argv.slice(2);
const state = JSON.parse(fs.readFileSync(statePath, 'utf8'));
const printed = [];
function desktops() {
    return state.desktops.map(d => {
        const desktop = {
            currentConfigGroup: [],
            get wallpaperPlugin() { return d.plugin; },
            set wallpaperPlugin(v) { if (!d.locked) d.plugin = String(v); },
            writeConfig(key, value) { if (!d.locked) d.config[desktop.currentConfigGroup.join('/') + '/' + key] = String(value); },
            readConfig(key) { const v = d.config[desktop.currentConfigGroup.join('/') + '/' + key]; return v === undefined ? '' : v; },
        };
        return desktop;
    });
}
vm.runInNewContext(fs.readFileSync(scriptPath, 'utf8'), { desktops, print: s => printed.push(String(s)) }, { timeout: 5000 });
fs.writeFileSync(statePath, JSON.stringify(state));
process.stdout.write(printed.join('\n') + '\n');
)JS";

class PlasmaShell : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")

public:
    explicit PlasmaShell(QString state) : state_(std::move(state)) {}

public Q_SLOTS:
    QString evaluateScript(const QString& script)
    {
        QFile log(state_ + QStringLiteral(".scripts"));
        if (log.open(QIODevice::Append)) {
            log.write(script.toUtf8());
            log.write("\n----\n");
        }
        QTemporaryFile model, body;
        model.open();
        model.write(kModel);
        model.flush();
        body.open();
        body.write(script.toUtf8());
        body.flush();
        QProcess node;
        node.start(QStringLiteral("node"), {model.fileName(), state_, body.fileName()});
        node.waitForFinished(20000);
        if (node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
            // As plasmashell does, a failing script answers an error.
            sendErrorReply(QDBusError::Failed, QString::fromUtf8(node.readAllStandardError()));
            return {};
        }
        return QString::fromUtf8(node.readAllStandardOutput());
    }

private:
    QString state_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: plasma_shell_stand_in <state.json>\n");
        return 2;
    }
    PlasmaShell shell(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/PlasmaShell"), &shell, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.kde.plasmashell"))) {
        std::fprintf(stderr, "cannot register on the session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

#include "plasma_shell_stand_in.moc"
