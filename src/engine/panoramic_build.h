#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace velloria {

class WallpaperMaker;

// The panoramic build of the single-video layout: one video side by side across the monitors,
// made on a thread of its own into a file of its own, so a running player never sees its file
// rewritten. Tracks which files are still in use and removes those of superseded builds.
class PanoramicBuild : public QObject {
    Q_OBJECT

public:
    using TextHandler = std::function<void(const QString& text)>;
    // The maker is passed on so a delivery from a build since replaced can be told apart.
    using OutcomeHandler = std::function<void(WallpaperMaker* maker, const QString& text)>;
    struct Handlers {
        TextHandler progress;
        OutcomeHandler done; // the text is the panoramic file
        OutcomeHandler error;
    };

    explicit PanoramicBuild(QObject* parent = nullptr);

    // Builds for the monitors present now; a build still running is superseded first.
    void start(const QString& video_path, Handlers handlers);
    // Ends a running build. A superseded build ends without a word; one ended by a stop still
    // reports its failure.
    void cancel(bool superseded);
    // The build under way or just delivered, if any.
    WallpaperMaker* current() const { return maker_.data(); }
    // Forgets the current build; with `dispose` it is deleted as well.
    void release(bool dispose);

    std::optional<QString> playing() const { return playing_; }
    void set_playing(const std::optional<QString>& file);
    // A file a switch is about to load, kept while the switch lets the event loop turn.
    void set_switching(const std::optional<QString>& file) { switching_ = file; }
    void remove_superseded();

private:
    QString new_path() const;

    QPointer<WallpaperMaker> maker_;
    std::optional<QString> playing_;
    std::optional<QString> switching_;
};

} // namespace velloria
