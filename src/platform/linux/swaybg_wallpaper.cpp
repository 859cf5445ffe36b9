#include "platform/linux/swaybg_wallpaper.h"

#include "core/log/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace velloria {

namespace {

// swaybg ends at once when it cannot load the picture or the compositor has no layer shell;
// one that still runs after this long has drawn its first frame.
constexpr int kSettleMs = 1500;

void end(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

std::optional<QString> swaybg_image_argument(const QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if ((a == QLatin1String("-i") || a == QLatin1String("--image")) && i + 1 < arguments.size())
            return arguments[i + 1];
        if (a.startsWith(QLatin1String("--image=")))
            return a.mid(8);
    }
    return std::nullopt;
}

SwaybgWallpaper::SwaybgWallpaper() = default;

SwaybgWallpaper::~SwaybgWallpaper()
{
    if (running_)
        end(*running_);
}

std::optional<qint64> SwaybgWallpaper::process_id() const
{
    if (!running_ || running_->state() != QProcess::Running)
        return std::nullopt;
    return running_->processId();
}

bool SwaybgWallpaper::set_wallpaper(const QString& image, const CanvasComposer&)
{
    log_info(QStringLiteral("Applying wlroots wallpaper (swaybg)"));
    const QString program = QStandardPaths::findExecutable(QStringLiteral("swaybg"));
    if (program.isEmpty()) {
        log_error(QStringLiteral("swaybg is not installed"));
        return false;
    }
    if (qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty()) {
        log_error(QStringLiteral("No Wayland display to draw the wallpaper on"));
        return false;
    }
    const QString path = QFileInfo(image).canonicalFilePath();
    auto fresh = std::make_unique<QProcess>();
    fresh->setProgram(program);
    fresh->setArguments({QStringLiteral("-o"), QStringLiteral("*"), QStringLiteral("-i"), path, QStringLiteral("-m"),
                         QStringLiteral("fill")});
    fresh->setStandardInputFile(QProcess::nullDevice());
    fresh->setStandardOutputFile(QProcess::nullDevice());
    fresh->start();
    if (!fresh->waitForStarted(5000)) {
        log_error(QStringLiteral("swaybg did not start: %1").arg(fresh->errorString()));
        return false;
    }
    if (fresh->waitForFinished(kSettleMs)) {
        log_error(QStringLiteral("swaybg ended at once (status %1): %2")
                      .arg(fresh->exitCode())
                      .arg(QString::fromUtf8(fresh->readAllStandardError()).trimmed()));
        return false;
    }
    if (running_)
        end(*running_);
    running_ = std::move(fresh);
    image_ = path;
    log_info(QStringLiteral("Wallpaper successfully applied (Linux wlroots, swaybg %1)").arg(running_->processId()));
    return true;
}

std::optional<QString> SwaybgWallpaper::current_wallpaper()
{
    if (process_id())
        return image_;
    const QDir proc(QStringLiteral("/proc"));
    const uint me = getuid();
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number || QFileInfo(proc.filePath(entry)).ownerId() != me)
            continue;
        QFile comm(proc.filePath(entry) + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "swaybg")
            continue;
        QFile cmdline(proc.filePath(entry) + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        QStringList arguments;
        for (const QByteArray& part : cmdline.readAll().split('\0'))
            arguments << QFile::decodeName(part);
        if (const auto found = swaybg_image_argument(arguments.mid(1)))
            return found;
    }
    return std::nullopt;
}

} // namespace velloria
