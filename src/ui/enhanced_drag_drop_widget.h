#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QHBoxLayout;
class QLabel;
class QMimeData;
class QPushButton;

namespace velloria {

class Config;
class VelloriaApp;

// The drop area shown inside the window's upload area: takes one image or video file (dropped
// or browsed) and sets it as the wallpaper where it lies. A web address dropped from a browser
// goes to the window's address field and its load flow.
class EnhancedDragDropWidget : public QWidget {
    Q_OBJECT

public:
    explicit EnhancedDragDropWidget(VelloriaApp* parent);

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

    VelloriaApp* main_window;
    Config& config;
    // A video started by set_as_wallpaper whose outcome the controller has not told yet.
    std::optional<QString> pending_video;
};

} // namespace velloria
