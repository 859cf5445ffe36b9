#pragma once

#include <QString>
#include <QThread>

#include <utility>

namespace velloria {

class Config;

// Asks the service for one random wallpaper that fits the primary screen and answers with the
// address of the file to download (success) or a failure text (failed), exactly one of them per
// request. The window calls run() directly on the GUI thread.
class Shuffler : public QThread {
    Q_OBJECT

public:
    // A request for an image answered with another type is made again at most this often.
    static constexpr int kMaxImageRepeats = 3;

    explicit Shuffler(bool animated, QObject* parent = nullptr);

    void run() override;
    void fetch_shuffled_wallpaper(int width, int height, bool is_animated, const QString& lang = QStringLiteral("pl"));
    bool is_connected_to_internet();
    std::pair<int, int> get_primary_screen_dimensions();

    // Connect time-out and time-out of each wait for data of the request (10 s).
    void set_request_timeout(double seconds) { timeout_seconds_ = seconds; }

    int x = 1920;
    int y = 1080;
    Config& config;
    bool isAnimated = false;

Q_SIGNALS:
    void success(const QString& url);
    void failed(const QString& message);

private:
    enum class Outcome { Done, Repeat };
    Outcome request_once(int width, int height, bool is_animated, const QString& lang);
    void fail(const QString& message);
    void fail_unexpected(const QString& error);

    double timeout_seconds_ = 10.0;
};

} // namespace velloria
