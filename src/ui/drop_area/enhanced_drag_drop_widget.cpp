/*
 * Runs the drop area from choosing a file to applying it. Drag events on the surrounding frame
 * reach this widget through an event hook, and judge decides whether they carry a local media
 * file, a media address or neither. A file moves the area into its chosen state through
 * show_chosen, while an address only leaves by signal. set_as_wallpaper then finishes an image at
 * once, but a video stays in pending_video until video_outcome is called. Success ends in
 * reset_selection; failure ends in fail, which keeps the choice.
 */
#include "ui/drop_area/enhanced_drag_drop_widget.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "engine/wallpaper_controller.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "net/loggable_url.h"
#include "sources/validators.h"
#include "ui/base/custom_message_box.h"
#include "ui/event_hook.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

namespace velloria {

namespace {

// The selector names the frame's object name, so the tint stays off the labels and buttons inside
// it.
const QString kHighlight = QStringLiteral("QFrame#uploadArea{background-color: rgba(255, 255, 255, 0.1);}");

// Requires a host as well as the scheme, so plain words or a bare scheme are refused. QUrl keeps
// the scheme in lower case, so an address typed in capitals passes too.
bool is_http_address(const QString& text)
{
    const QUrl url(text);
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

QString python_bool(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

// Builds the widgets in their empty state: icon and both labels visible, button row hidden. The
// texts come last, from update_language, because it writes to labels and buttons that must already
// exist.
EnhancedDragDropWidget::EnhancedDragDropWidget(QFrame* area, LanguageController& language, WallpaperController& engine,
                                               QWidget* parent)
    : QWidget(parent), upload_area(area), language_controller(language), controller(engine), config(get_config())
{
    // The hook is owned by the area but holds a plain pointer to this widget, so the widget has to
    // stay alive as long as the area receives events. Returning true keeps the frame's own
    // handling from running after ours; other event types pass through.
    EventHook::install(area, [this](QObject*, QEvent* event) {
        switch (event->type()) {
        case QEvent::DragEnter: dragEnterEvent(static_cast<QDragEnterEvent*>(event)); return true;
        case QEvent::DragLeave: dragLeaveEvent(static_cast<QDragLeaveEvent*>(event)); return true;
        case QEvent::Drop: dropEvent(static_cast<QDropEvent*>(event)); return true;
        default: return false;
        }
    });
    area->setCursor(Qt::PointingHandCursor);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Stretches above and below keep the pieces together in the middle of the area.
    layout->addStretch(1);

    uploadIcon = new QLabel(this);
    uploadIcon->setObjectName(QStringLiteral("uploadIcon"));
    uploadIcon->setAlignment(Qt::AlignCenter);
    uploadIcon->setContentsMargins(0, 0, 0, 0);
    uploadIcon->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const QPixmap icon(QStringLiteral(":/icons/icons/upload.png"));
    // A missing resource leaves the label empty instead of scaling a null pixmap.
    if (!icon.isNull())
        uploadIcon->setPixmap(icon.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(uploadIcon);

    // The labels do not take drops themselves, so every drop over the area reaches its handlers.
    main_label = new QLabel(this);
    main_label->setObjectName(QStringLiteral("main_label"));
    supported_label = new QLabel(this);
    supported_label->setObjectName(QStringLiteral("supported_label"));
    for (QLabel* label : {main_label, supported_label}) {
        label->setAlignment(Qt::AlignCenter);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        label->setProperty("class", QStringLiteral("MainUILable"));
        layout->addWidget(label);
    }

    buttons_row = new QWidget(this);
    buttons_row->setObjectName(QStringLiteral("buttons_row"));
    auto* row = new QHBoxLayout(buttons_row);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(15);
    upload_btn = new QPushButton(buttons_row);
    upload_btn->setObjectName(QStringLiteral("upload_btn"));
    upload_btn->setProperty("class", QStringLiteral("primary"));
    reset_btn = new QPushButton(buttons_row);
    reset_btn->setObjectName(QStringLiteral("reset_btn"));
    reset_btn->setProperty("class", QStringLiteral("ghost"));
    // Each button is hidden on its own besides the row, so showing the row alone reveals neither;
    // show_chosen shows all three.
    for (QPushButton* button : {upload_btn, reset_btn}) {
        button->setMinimumHeight(35);
        button->setCursor(Qt::PointingHandCursor);
        button->hide();
        row->addWidget(button);
    }
    buttons_row->hide();
    layout->addWidget(buttons_row);
    layout->addStretch(1);

    connect(upload_btn, &QPushButton::clicked, this, &EnhancedDragDropWidget::set_as_wallpaper);
    connect(reset_btn, &QPushButton::clicked, this, &EnhancedDragDropWidget::reset_selection);

    update_language();
}

// The icon and the button row take turns: one is visible exactly when the other is not. The
// buttons' own hidden flags are left alone.
void EnhancedDragDropWidget::toggle_buttons_visibility(bool visible)
{
    buttons_row->setVisible(visible);
    uploadIcon->setVisible(!visible);
}

void EnhancedDragDropWidget::update_language()
{
    const LanguageController& lang = language_controller;
    // A chosen file keeps its "Ready!" text; the instruction returns with the reset.
    if (!dropped_file_path)
        main_label->setText(lang.text(QStringLiteral("uploadSection.dragDropInstruction")));
    supported_label->setText(lang.text(QStringLiteral("uploadSection.supportedFormatsHint")));
    upload_btn->setText(lang.text(QStringLiteral("uploadSection.setAsWallpaperButton")));
    reset_btn->setText(lang.text(QStringLiteral("settings.resetButton")));
}

// Compares the end of the lowered path with the configured video extensions, which therefore have
// to be in lower case to match. The file itself is not opened.
bool EnhancedDragDropWidget::is_video_file(const QString& file_path) const
{
    const QString lowered = file_path.toLower();
    // An empty entry is skipped because every string ends with the empty string, which would make
    // any file a video.
    for (const QString& extension : config.get_valid_video_extensions())
        if (!extension.isEmpty() && lowered.endsWith(extension))
            return true;
    return false;
}

bool EnhancedDragDropWidget::is_valid_wallpaper_file(const QString& file_path) const
{
    if (file_path.isEmpty()) {
        log_debug(QStringLiteral("Invalid file path: %1").arg(file_path));
        return false;
    }
    // Only the part after the last dot counts: "Photo.JPG" gives ".jpg", and "a.tar.gz" gives
    // ".gz". A name without a dot gives an empty extension and is refused.
    const QString suffix = QFileInfo(file_path).suffix().toLower();
    const QString file_ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    const bool is_valid = !file_ext.isEmpty() && config.get_all_valid_extensions().contains(file_ext);
    // One arg call with all three values fills the places in a single pass, so a "%2" inside the
    // file path is not taken for a placeholder.
    log_debug(
        QStringLiteral("File validation for %1: %2 (extension: %3)").arg(file_path, python_bool(is_valid), file_ext));
    return is_valid;
}

// ---- Drag and drop ----

EnhancedDragDropWidget::Judgement EnhancedDragDropWidget::judge(const QMimeData* mime) const
{
    // The result has exactly one of its three parts set: the local file, the address or the
    // refusal text. URLs are preferred over plain text, and text is read only when there is no
    // URL. Nothing is changed here, so enter and drop can both call it.
    const LanguageController& lang = language_controller;
    const QString unsupported_file = lang.text(QStringLiteral("dialog.warning.unsupported_file_message"));
    const QString unsupported_address = lang.text(QStringLiteral("dialog.warning.unsupported_url_message"));
    Judgement judgement;

    QString address;
    if (mime && mime->hasUrls() && !mime->urls().isEmpty()) {
        // Several files: the first one decides.
        const QUrl first = mime->urls().constFirst();
        if (first.isLocalFile()) {
            const QString path = first.toLocalFile();
            // The extension test looks at the name alone, so a folder called "clips.mp4" would
            // pass it; the isDir test turns it away.
            if (is_valid_wallpaper_file(path) && !QFileInfo(path).isDir())
                judgement.local_file = path;
            else
                judgement.refusal = unsupported_file;
            return judgement;
        }
        address = first.toString(QUrl::FullyEncoded);
    } else if (mime && mime->hasText()) {
        address = mime->text().trimmed();
    }

    // An empty address, from a drag with neither URLs nor text, also ends here. It gets the file
    // message, since nothing in it looked like a web address.
    if (!is_http_address(address)) {
        judgement.refusal = unsupported_file;
        return judgement;
    }
    // A link dragged from a browser: the address field's load flow takes what it names.
    if (get_media_type(address))
        judgement.address = address;
    else
        judgement.refusal = unsupported_address;
    return judgement;
}

// Clearing the sheet brings back the look the frame inherits. Either way, a sheet set directly on
// the frame is replaced.
void EnhancedDragDropWidget::set_highlight(bool on)
{
    upload_area->setStyleSheet(on ? kHighlight : QString());
}

// Qt delivers the later drop only if the enter was accepted, so refusing here also spares
// dropEvent the unsupported drags. The reason goes to the status line while the drag is still over
// the area.
void EnhancedDragDropWidget::dragEnterEvent(QDragEnterEvent* event)
{
    const Judgement judgement = judge(event->mimeData());
    if (judgement.local_file || judgement.address) {
        event->acceptProposedAction();
        set_highlight(true);
        return;
    }
    Q_EMIT status_changed(judgement.refusal);
    event->ignore();
}

void EnhancedDragDropWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    set_highlight(false);
    QWidget::dragLeaveEvent(event);
}

void EnhancedDragDropWidget::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the highlight has to be removed here, whatever the
    // judgement.
    set_highlight(false);
    const Judgement judgement = judge(event->mimeData());
    if (judgement.local_file) {
        const QString& file_path = *judgement.local_file;
        log_info(QStringLiteral("File dropped in drag & drop area: %1").arg(file_path));
        show_chosen(file_path);
        log_info(QStringLiteral("Valid %1 file selected: %2")
                     .arg(is_video_file(file_path) ? QStringLiteral("video") : QStringLiteral("image"),
                          QFileInfo(file_path).fileName()));
        event->acceptProposedAction();
        return;
    }
    if (judgement.address) {
        const QString address = *judgement.address;
        // The log gets the loggable_url form, while the signal carries the full address.
        log_info(QStringLiteral("Address dropped in drag & drop area: %1").arg(loggable_url(address)));
        Q_EMIT address_dropped(address);
        event->acceptProposedAction();
        return;
    }
    Q_EMIT status_changed(judgement.refusal);
    event->ignore();
}

// Enters the chosen state and replaces any earlier choice. Anything that is not a video is
// labelled an image, so the caller has to validate the path first. For "clip.mp4" the label reads
// " Video Ready!", an empty line, then the file name.
void EnhancedDragDropWidget::show_chosen(const QString& file_path)
{
    dropped_file_path = file_path;
    destination_path = file_path;
    // An answer still due for an earlier video is dropped by video_outcome, so it cannot reset the
    // new choice.
    pending_video.reset();
    const QString kind = is_video_file(file_path) ? QStringLiteral("Video") : QStringLiteral("Image");
    main_label->setText(QStringLiteral(" %1 Ready!\n\n%2").arg(kind, QFileInfo(file_path).fileName()));
    supported_label->hide();
    uploadIcon->hide();
    buttons_row->show();
    upload_btn->setEnabled(true);
    upload_btn->show();
    reset_btn->show();
    upload_area->setCursor(Qt::ArrowCursor);
}

// ---- Set and reset ----

void EnhancedDragDropWidget::set_as_wallpaper()
{
    // Images and videos part ways here. An image is done when start_image returns, while a video
    // is only started and its success is handled in video_outcome. Any exception on either way
    // ends in the single catch block.
    log_info(QStringLiteral("Set as Wallpaper button clicked"));
    if (!destination_path) {
        log_warning(QStringLiteral("No destination path available for setting wallpaper"));
        customMessageBox->warning(this, QStringLiteral("Error"),
                                  QStringLiteral("No file available to set as wallpaper."));
        return;
    }
    // A copy, because the signals below run handlers that could reset the selection and empty
    // destination_path while the path is still needed.
    const QString path = *destination_path;
    try {
        // Sent before the file is checked, so listeners hear it even when the start then fails.
        Q_EMIT wallpaper_starting(path);
        if (!QFileInfo::exists(path))
            throw std::runtime_error(QStringLiteral("The file no longer exists: %1").arg(path).toStdString());

        if (is_video_file(path)) {
            log_info(QStringLiteral("Setting video wallpaper: %1").arg(path));
            Q_EMIT buttons_enabled(false);
            // The controller answers through the window's video callback, perhaps before
            // start_video returns.
            pending_video = path;
            // Disabled before the call for the same reason: an answer arriving inside start_video
            // enables the button again, and disabling it afterwards would undo that.
            upload_btn->setEnabled(false);
            // The pointer turns null if this widget is destroyed during start_video, in which case
            // no signal may be sent from it.
            const QPointer<EnhancedDragDropWidget> self(this);
            controller.start_video(path);
            if (self)
                Q_EMIT video_started();
            return;
        }

        log_info(QStringLiteral("Setting image wallpaper: %1").arg(path));
        // A refusal is turned into an exception so that it shares the cleanup and message of the
        // other failures.
        if (!controller.start_image(path))
            throw std::runtime_error(
                QStringLiteral("The system did not accept the wallpaper: %1").arg(path).toStdString());
        Q_EMIT status_changed(LanguageController::format_positional(
            language_controller.text(QStringLiteral("status.genaral.image_applied")), {QFileInfo(path).fileName()}));
        main_label->setText(QStringLiteral("Wallpaper set successfully!"));
        // Images are stored under the same setting that video_outcome fills for videos.
        config.set_last_video(path);
        log_info(QStringLiteral("Wallpaper set successfully and saved to config: %1").arg(QFileInfo(path).fileName()));
        // Runs from the event loop after this click handler has returned, and is dropped if the
        // widget is gone by then.
        QTimer::singleShot(0, this, &EnhancedDragDropWidget::reset_selection);
        upload_area->setCursor(Qt::PointingHandCursor);
    } catch (...) {
        const std::optional<ErrorInfo> error = ErrorInfo::current();
        // Cleared first, so a late answer for the failed video finds nothing pending and does not
        // report a second time.
        pending_video.reset();
        upload_btn->setEnabled(true);
        Q_EMIT buttons_enabled(true);
        if (!is_video_file(path))
            Q_EMIT status_changed(
                language_controller.text(QStringLiteral("status.genaral.failed_to_change_wallpaper")));
        fail(error ? error->message : QStringLiteral("unknown error"));
    }
}

// Finishes what set_as_wallpaper began for a video. With nothing pending the call has no effect,
// which covers videos started elsewhere and a selection that was reset or replaced in the
// meantime.
void EnhancedDragDropWidget::video_outcome(const QString& video_path, bool success)
{
    if (!pending_video)
        return;
    pending_video.reset();
    upload_btn->setEnabled(true);
    if (!success) {
        fail(QStringLiteral("The video could not be started: %1").arg(video_path));
        return;
    }
    main_label->setText(QStringLiteral("Wallpaper set successfully!"));
    config.set_last_video(video_path);
    log_info(
        QStringLiteral("Wallpaper set successfully and saved to config: %1").arg(QFileInfo(video_path).fileName()));
    QTimer::singleShot(0, this, &EnhancedDragDropWidget::reset_selection);
    upload_area->setCursor(Qt::PointingHandCursor);
}

// Shared end of both failure paths. The chosen paths and the visible buttons stay, and the callers
// have enabled the button already, so the user can try again or reset.
void EnhancedDragDropWidget::fail(const QString& error)
{
    upload_area->setCursor(Qt::PointingHandCursor);
    log_error(QStringLiteral("Failed to set wallpaper: %1").arg(error));
    main_label->setText(QStringLiteral("Failed to set wallpaper!"));
    customMessageBox->critical(this, QStringLiteral("Error"), QStringLiteral("Failed to set wallpaper: %1").arg(error));
}

// Returns to the empty state from any other, also as the delayed last step of a success. Emptying
// dropped_file_path lets update_language write the instruction again on a language change.
void EnhancedDragDropWidget::reset_selection()
{
    log_info(QStringLiteral("Reset selection triggered"));
    dropped_file_path.reset();
    destination_path.reset();
    pending_video.reset();
    main_label->setText(language_controller.text(QStringLiteral("uploadSection.dragDropInstruction")));
    supported_label->show();
    toggle_buttons_visibility(false);
    reset_btn->hide();
    upload_btn->setEnabled(true);
    upload_area->setCursor(Qt::PointingHandCursor);
    log_debug(QStringLiteral("Drag drop widget reset to initial state"));
}

} // namespace velloria
