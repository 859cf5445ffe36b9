#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMimeData;
class QPushButton;

namespace velloria {

class Config;
class CustomMessageBox;
class LanguageController;
class WallpaperController;

// The drop area shown inside the window's upload area: takes one image or video file (dropped
// or browsed) and sets it as the wallpaper where it lies. A web address dropped from a browser
// goes to the window's address field and its load flow. The window hears the rest by signals.
class EnhancedDragDropWidget : public QWidget {
    Q_OBJECT

public:
    EnhancedDragDropWidget(QFrame* upload_area, LanguageController& language_controller,
                           WallpaperController& controller, QWidget* parent);

    // The window's boxes exist only once the language is known, after the area.
    void set_message_box(CustomMessageBox* box) { customMessageBox = box; }

    // The file dropped or browsed and not yet applied or reset.
    std::optional<QString> dropped_file_path;
    // The file that will be applied: the chosen file itself, nothing is copied.
    std::optional<QString> destination_path;

    void toggle_buttons_visibility(bool visible);
    void update_language();

    // The upload area's drag and drop handlers.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    void set_as_wallpaper();
    void reset_selection();

    bool is_video_file(const QString& file_path) const;
    bool is_valid_wallpaper_file(const QString& file_path) const;

    // The Chosen state for `file_path` (a drop or the upload area's file dialog).
    void show_chosen(const QString& file_path);
    // The controller's answer for a video this area started; other videos are ignored.
    void video_outcome(const QString& video_path, bool success);

    QLabel* uploadIcon = nullptr;
    QLabel* main_label = nullptr;
    QLabel* supported_label = nullptr;
    QWidget* buttons_row = nullptr;
    QPushButton* upload_btn = nullptr;
    QPushButton* reset_btn = nullptr;

Q_SIGNALS:
    void status_changed(const QString& message);
    void buttons_enabled(bool enabled);
    // A web address dropped: it goes to the address field and the load flow.
    void address_dropped(const QString& address);
    // The chosen file is about to be set: the scheduler stops and the address field shows it.
    void wallpaper_starting(const QString& path);
    // A video start returned; a panoramic build may be running.
    void video_started();

private:
    // What a drag carries, judged once for enter and drop.
    struct Judgement {
        std::optional<QString> local_file; // an image or video file
        std::optional<QString> address;    // a media address for the load flow
        QString refusal;                   // why neither, for the status line
    };
    Judgement judge(const QMimeData* mime) const;
    void set_highlight(bool on);
    void fail(const QString& error);

    QFrame* upload_area;
    LanguageController& language_controller;
    WallpaperController& controller;
    Config& config;
    CustomMessageBox* customMessageBox = nullptr;
    // A video started by set_as_wallpaper whose outcome the controller has not told yet.
    std::optional<QString> pending_video;
};

} // namespace velloria
