#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <stdexcept>

class QProcess;

namespace velloria {

// Builds one wide video in which the input stands `copies` times side by side at an even
// `target_height`, with ffprobe and ffmpeg, on its own thread. One object per build, never
// restarted. Emits exactly one of done or error. Cancelling or destroying it ends ffmpeg.
class WallpaperMaker : public QThread {
    Q_OBJECT

public:
    // A step of the build that failed; its text becomes the error text.
    class Failure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    WallpaperMaker(const QString& input_video, const QString& output_video, int copies, int target_height, int crf = 0,
                   const QString& preset = QStringLiteral("slow"), QObject* parent = nullptr);
    ~WallpaperMaker() override;

    // Set before start(); not touched afterwards.
    QString input_video;
    QString output_video;
    int copies;
    int target_height;
    int crf;
    QString preset;
    QString ffmpeg_path;
    QString ffprobe_path;

    // From any thread. A running build ends with the error "... build cancelled"; ffmpeg is killed.
    void cancel();
    bool is_cancelled() const { return cancelled_.load(); }

    // "num/den" to num ÷ den. Throws Failure for anything else or a zero denominator.
    static double parse_fps(const QString& r_frame_rate);
    // The shortest decimal that reads back as the same double, always with a fractional digit.
    static QString format_fps(double fps);
    static QString build_filter_graph(int copies, int height, double fps);
    // The status text for a percentage: one decimal, 0 and 100 as whole numbers.
    static QString progress_text(double percent);

    // The first video stream's properties. Throws Failure.
    QJsonObject probe_video(const QString& path) const;
    // The container duration in seconds. Throws Failure.
    double get_video_duration(const QString& path) const;
    // Reads ffmpeg's "-progress" output until "progress=end" or the end of the stream, calling
    // on_progress with each new percentage and finally with 100. A duration that is not positive
    // gives no percentages before the end. Throws Failure when the build is cancelled.
    void read_ffmpeg_progress(QProcess& proc, double duration, const std::function<void(double)>& on_progress) const;

Q_SIGNALS:
    void progress(const QString& text);
    void done(const QString& path);
    void error(const QString& text);

protected:
    void run() override;

private:
    QString build();
    void throw_if_cancelled() const;

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> ran_{false};
};

} // namespace velloria
