#include "maintenance/update_checker.h"

#include "core/config.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "maintenance/download_thread.h"
#include "net/http_client.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QProgressDialog>
#include <QUrl>

#include <limits>
#include <stdexcept>

namespace velloria {

namespace {

// A failure the checker expects (network, status, a body that is not JSON): a warning only.
struct CheckFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whole decimal number with surrounding blanks and a sign; anything else is 0. Parts beyond
// the 64-bit range saturate.
qint64 parse_part(const QString& part)
{
    const QString text = part.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Reached for an empty part and for a lone sign, so "1..2" gives 1, 0, 2.
    if (i == text.size())
        return 0;
    qint64 value = 0;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        const int digit = c.unicode() - '0';
        // Tests before multiplying, because signed overflow is undefined. For digit 7 the limit is
        // 922337203685477580, which still yields exactly the 64-bit maximum; for digit 8 the limit
        // is one lower, so the same value saturates.
        if (!saturated && value > (std::numeric_limits<qint64>::max() - digit) / 10)
            saturated = true;
        // The loop goes on after saturation, so a stray letter behind twenty digits still turns
        // the whole part into 0.
        if (!saturated)
            value = value * 10 + digit;
    }
    if (saturated)
        value = std::numeric_limits<qint64>::max();
    // The largest magnitude is the positive maximum, so the negation cannot overflow.
    return negative ? -value : value;
}

// Accepts a flag in whatever JSON type it comes. Null and a missing key are false, as are 0, ""
// and empty containers; a string counts by being non-empty, so the text "false" is true.
bool truthy(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool: return value.toBool();
    case QJsonValue::Double: return value.toDouble() != 0.0;
    case QJsonValue::String: return !value.toString().isEmpty();
    case QJsonValue::Array: return !value.toArray().isEmpty();
    case QJsonValue::Object: return !value.toObject().isEmpty();
    default: return false;
    }
}

// Builds one bullet line per entry. An entry that is not a string is shown as its JSON text:
// QJsonDocument takes only an array or object at the top, so 5 is wrapped as [5] and the two
// brackets are cut off again. A missing, empty or otherwise typed changelog gives an empty text.
QString changelog_text(const QJsonValue& changelog)
{
    QStringList lines;
    if (changelog.isArray()) {
        for (const QJsonValue& line : changelog.toArray())
            lines << (line.isString()
                          ? line.toString()
                          : QString::fromUtf8(QJsonDocument(QJsonArray{line}).toJson(QJsonDocument::Compact))
                                .mid(1)
                                .chopped(1));
    } else if (changelog.isString() && !changelog.toString().isEmpty()) {
        // A single text is taken line by line rather than refused.
        lines = changelog.toString().split(QLatin1Char('\n'));
    }
    for (QString& line : lines)
        line.prepend(QStringLiteral("\u2022 "));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The result has at least one element, since splitting an empty text still yields one empty part.
// A suffix spoils only its own part: "1.2.3rc1" becomes 1, 2, 0.
std::vector<qint64> _parse_version(const QString& text)
{
    std::vector<qint64> parts;
    for (const QString& part : text.trimmed().split(QLatin1Char('.')))
        parts.push_back(parse_part(part));
    return parts;
}

// Vectors compare part by part as numbers, so "1.10.0" is newer than "1.9.3", where a text
// comparison would say the opposite. "1.0.0" is likewise newer than "1.0".
bool _is_newer(const QString& remote, const QString& local)
{
    return _parse_version(remote) > _parse_version(local);
}

UpdateCheckerSettings UpdateCheckerSettings::from_config(const Config& config)
{
    UpdateCheckerSettings s;
    s.manifest_url = config.get_version_check_url();
    s.app_version = config.get(QStringLiteral("app_version"), QStringLiteral("1.0.0")).toString();
    return s;
}

UpdateChecker::UpdateChecker(UpdateCheckerSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), message_box_(UserPrompt::make(UserPrompt::Buttons::English))
{
    quit_application = [] { QApplication::quit(); };
}

UpdateChecker::~UpdateChecker()
{
    stop_download();
}

// Shared by the destructor, the start of a new download and the program's aboutToQuit signal. Does
// nothing when no thread is held; otherwise it blocks until the worker has ended.
void UpdateChecker::stop_download()
{
    if (!download_thread_)
        return;
    // Cut the link first, so that a done signal emitted from here on does not reach
    // _on_download_done().
    download_thread_->disconnect(this);
    download_thread_->cancel();
    // Join before the reset below: Qt treats destroying a thread object that still runs as fatal.
    download_thread_->wait();
    download_thread_.reset();
    if (progress_dialog_)
        progress_dialog_->deleteLater();
}

void UpdateChecker::check_for_updates(QWidget* parent)
{
    try {
        try {
            HttpRequest request = HttpRequest::get(QUrl(settings_.manifest_url));
            request.connect_timeout_ms = kManifestTimeoutMs;
            request.wait_timeout_ms = kManifestTimeoutMs;
            const HttpReply reply = send_blocking(request);
            const QString failure = reply.describe();
            if (!failure.isEmpty())
                throw CheckFailure(failure.toStdString());

            QJsonParseError parse_error;
            const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parse_error);
            if (parse_error.error != QJsonParseError::NoError)
                throw CheckFailure(
                    QStringLiteral("the manifest is not JSON (%1)").arg(parse_error.errorString()).toStdString());
            if (!document.isObject())
                throw std::runtime_error("the manifest is not a JSON object");
            const QJsonObject manifest = document.object();

            const QJsonValue latest_value = manifest.value(QLatin1String("latest_version"));
            if (!latest_value.isUndefined() && !latest_value.isString())
                throw std::runtime_error("latest_version is not a text");
            const QString latest = latest_value.isString() ? latest_value.toString() : settings_.app_version;
            const QJsonValue url_value = manifest.value(QLatin1String("download_url"));
            if (!url_value.isUndefined() && !url_value.isNull() && !url_value.isString())
                throw std::runtime_error("download_url is not a text");
            const QString download_url = url_value.toString();
            const QJsonValue checksum_value = manifest.value(QLatin1String("checksum"));
            const std::optional<QString> checksum =
                checksum_value.isString() && !checksum_value.toString().trimmed().isEmpty()
                    ? std::optional<QString>(checksum_value.toString())
                    : std::nullopt;
            const bool critical = truthy(manifest.value(QLatin1String("critical_update")));

            if (!_is_newer(latest, settings_.app_version)) {
                log_info(QStringLiteral("[UpdateChecker] Up to date (current=%1, latest=%2)")
                             .arg(settings_.app_version, latest));
                return;
            }
            if (download_url.isEmpty()) {
                log_warning(QStringLiteral("[UpdateChecker] Newer version available but no download_url provided"));
                return;
            }
            log_info(
                QStringLiteral("[UpdateChecker] New version available: %1 (current=%2, critical=%3)")
                    .arg(latest, settings_.app_version, critical ? QStringLiteral("true") : QStringLiteral("false")));

            const QString changes = changelog_text(manifest.value(QLatin1String("changelog")));
            if (critical) {
                message_box_->information(
                    parent, QStringLiteral("Update Required"),
                    QStringLiteral("A critical update (%1) is required to continue.\n\n%2\n\nThe update will now be "
                                   "downloaded.")
                        .arg(latest, changes));
            } else {
                const UserPrompt::Answer answer = message_box_->question(
                    parent, QStringLiteral("Update Available"),
                    QStringLiteral("A new version (%1) is available.\n\n%2\n\nDownload and install now?")
                        .arg(latest, changes));
                if (answer != UserPrompt::Answer::Yes) {
                    log_info(QStringLiteral("[UpdateChecker] User declined update"));
                    return;
                }
            }
            _download_and_run_installer(download_url, checksum, parent, critical);
        } catch (const CheckFailure& e) {
            log_warning(
                QStringLiteral("[UpdateChecker] Could not check for updates: %1").arg(QString::fromUtf8(e.what())));
        }
    } catch (const std::exception& e) {
        report_error(e, QStringLiteral("update check"));
        log_error(QStringLiteral("[UpdateChecker] Unexpected error: %1").arg(QString::fromUtf8(e.what())),
                  ErrorInfo::from(e).traceback);
    } catch (...) {
        report_error(std::nullopt, QStringLiteral("update check"));
        log_error(QStringLiteral("[UpdateChecker] Unexpected error: unknown failure"));
    }
}

void UpdateChecker::_download_and_run_installer(const QString& url, const std::optional<QString>& checksum,
                                                QWidget* parent, bool critical)
{
    // One download at a time.
    stop_download();

    auto* dialog =
        new QProgressDialog(QStringLiteral("Downloading update..."), QStringLiteral("Cancel"), 0, 100, parent);
    // A critical update cannot be cancelled: the button goes, and the canceled signal is left
    // unconnected below because closing the window emits it too.
    if (critical)
        dialog->setCancelButton(nullptr);
    dialog->setWindowTitle(QStringLiteral("Updating"));
    // By default the dialog resets and hides itself on reaching 100; with both switches off it
    // stays until _on_download_done() closes it.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->resize(400, dialog->sizeHint().height());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setValue(0);
    dialog->show();
    progress_dialog_ = dialog;

    download_thread_ = std::make_unique<_DownloadThread>(url, checksum);
    _DownloadThread* thread = download_thread_.get();
    if (!critical)
        connect(dialog, &QProgressDialog::canceled, thread, &_DownloadThread::cancel);
    // Queued, so that the widget is touched on its own thread whichever thread emits the progress.
    connect(thread, &_DownloadThread::progress, dialog, &QProgressDialog::setValue, Qt::QueuedConnection);
    // The parent window may be destroyed during the download; the guard then yields null instead
    // of a dangling pointer.
    QPointer<QWidget> parent_guard(parent);
    connect(
        thread, &_DownloadThread::done, this,
        [this, parent_guard](const QString& path, bool verified) { _on_download_done(path, verified, parent_guard); },
        Qt::QueuedConnection);
    // A download still running when the program quits is stopped, not left to outlive Qt.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &UpdateChecker::stop_download, Qt::UniqueConnection);
    // Started only after the connections are made, so no early signal is lost.
    thread->start();
}

void UpdateChecker::_on_download_done(const QString& path, bool verified, QWidget* parent)
{
    if (download_thread_) {
        download_thread_->wait();
        download_thread_.reset();
    }
    if (progress_dialog_) {
        progress_dialog_->close();
        progress_dialog_->deleteLater();
    }
    const QString failed = QStringLiteral("Update Failed");

    if (path.isEmpty()) {
        message_box_->critical(parent, failed,
                               QStringLiteral("The update could not be downloaded. Please try again later."));
        Q_EMIT download_finished();
        return;
    }
    if (!verified) {
        report_error(ErrorInfo::from(std::runtime_error("Checksum mismatch")), QStringLiteral("update check"));
        log_error(QStringLiteral("[UpdateChecker] Checksum mismatch \u2013 discarding downloaded installer"));
        QFile::remove(path);
        message_box_->critical(parent, failed,
                               QStringLiteral("The downloaded update failed verification and was discarded. Please try "
                                              "again later."));
        Q_EMIT download_finished();
        return;
    }

    message_box_->information(parent, QStringLiteral("Update Ready"),
                              QStringLiteral("The update has been downloaded and will now be installed.\nThe "
                                             "application will close."));
    QString launch_error;
    QFile installer(path);
    installer.setPermissions(installer.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    // The file itself with one argument: no shell ever sees the path.
    QProcess process;
    process.setProgram(path);
    process.setArguments({kInstallerArgument});
    if (!process.startDetached())
        launch_error =
            process.errorString().isEmpty() ? QStringLiteral("could not start %1").arg(path) : process.errorString();
    if (!launch_error.isEmpty()) {
        report_error(ErrorInfo::from(std::runtime_error(launch_error.toStdString())),
                     QStringLiteral("launch installer"), {{QStringLiteral("path"), path}});
        log_error(QStringLiteral("[UpdateChecker] Failed to launch installer: %1").arg(launch_error));
        message_box_->critical(parent, failed,
                               QStringLiteral("Could not launch the installer. Please download it manually."));
        Q_EMIT download_finished();
        return;
    }
    log_info(QStringLiteral("[UpdateChecker] Installer launched \u2013 exiting application"));
    Q_EMIT download_finished();
    if (quit_application)
        quit_application();
}

UpdateChecker& get_update_checker()
{
    // Never destroyed, like the settings store it reads.
    static UpdateChecker* const checker = new UpdateChecker(UpdateCheckerSettings::from_config(get_config()));
    return *checker;
}

void check_for_updates(QWidget* parent)
{
    get_update_checker().check_for_updates(parent);
}

} // namespace velloria
