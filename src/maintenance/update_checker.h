#pragma once

#include "core/user_prompt.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace velloria {

class Config;
class _DownloadThread;

// The dotted numbers of a version text; a part that is not a number counts as 0.
std::vector<qint64> _parse_version(const QString& text);
// True when the remote version is greater; with equal shared parts, more parts is greater.
bool _is_newer(const QString& remote, const QString& local);

// What the update checker reads once, when it is first used.
struct UpdateCheckerSettings {
    QString manifest_url;
    QString app_version = QStringLiteral("1.0.0");

    static UpdateCheckerSettings from_config(const Config& config);
};

// Asks the service whether a newer release exists, offers it, downloads the installer with a
// progress dialog, verifies its SHA-256 and starts it with "/SILENT", then quits.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    static constexpr int kManifestTimeoutMs = 8000;
    static inline const QString kInstallerArgument = QStringLiteral("/SILENT");

    explicit UpdateChecker(UpdateCheckerSettings settings, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // The whole check, on the GUI thread. Never throws and shows no box when the check fails.
    void check_for_updates(QWidget* parent);
    void _download_and_run_installer(const QString& url, const std::optional<QString>& checksum, QWidget* parent,
                                     bool critical);

    const UpdateCheckerSettings& settings() const { return settings_; }
    UserPrompt& message_box() { return *message_box_; }
    _DownloadThread* _update_download_thread() const { return download_thread_.get(); }
    QProgressDialog* progress_dialog() const { return progress_dialog_; }

    // What ends the program once the installer runs; tests replace it.
    std::function<void()> quit_application;

Q_SIGNALS:
    // The download ended and its outcome has been handled (boxes shown, installer started).
    void download_finished();

private:
    void _on_download_done(const QString& path, bool verified, QWidget* parent);
    void stop_download();

    UpdateCheckerSettings settings_;
    // Made once with no language tree, so its buttons keep the English labels for the run.
    std::unique_ptr<UserPrompt> message_box_;
    std::unique_ptr<_DownloadThread> download_thread_;
    QPointer<QProgressDialog> progress_dialog_;
};

// The process's update checker, made from the settings on the first call (at start-up).
UpdateChecker& get_update_checker();
void check_for_updates(QWidget* parent);

} // namespace velloria
