#pragma once

// The real main window on the real engine, with the stand-in service on loopback: the
// simulated Windows desktop (fake weebp tool, stand-in player) or GNOME through the real
// gsettings on its keyfile backend. Message boxes are answered by the seam.

#include "engine/video_tree.h"
#include "support/log_capture.h"
#include "support/message_box_answerer.h"
#include "support/qt_print.h"
#include "support/stand_in.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class QMimeData;

namespace velloria {
class VelloriaApp;
}

namespace velloria::test {

enum class Desktop { SimulatedWindows, Gnome };

// Takes the addresses the program asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

std::string desktop_name(const ::testing::TestParamInfo<Desktop>& info);

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    void SetUp() override;
    void TearDown() override;
    virtual Desktop desktop() const { return Desktop::SimulatedWindows; }

    VelloriaApp& app() { return *window; }

    // The address field, then the load button.
    void type_and_load(const QString& text);
    bool wait(const std::function<bool()>& done, int timeout_ms = 60000);
    // Waits until a flow has ended: the six buttons enabled, and `done` true.
    bool wait_for_end(const std::function<bool()>& done, int timeout_ms = 60000);

    bool buttons_enabled() const;
    bool buttons_disabled() const;
    QString status() const;
    // Every status text set since the test began, in order.
    QStringList statuses() const;
    QString text(const QString& key) const;
    QString format(const QString& key, const QString& arg) const;
    std::optional<QString> last_video() const;

    // What the desktop shows: the wallpaper value the system holds.
    struct Snapshot {
        QString wallpaper;
        bool operator==(const Snapshot&) const = default;
        friend void PrintTo(const Snapshot& s, std::ostream* os) { PrintTo(s.wallpaper, os); }
    };
    Snapshot snapshot() const;
    // True when the desktop's static wallpaper is this image.
    bool shows(const QString& image) const;
    // True when the running player plays this file.
    bool plays(const QString& video) const;

    // A local image of one colour in a folder of its own.
    QString make_local_image(const QString& name, Qt::GlobalColor color) const;
    QString make_local_video(const QString& name) const;
    QString saved(const QString& name) const; // SAVES_DIR/name

    // Drag-and-drop on the upload area, as the window system delivers it.
    bool drag_enter(const QMimeData& data);
    void drag_leave();
    bool drop(const QMimeData& data);
    static std::unique_ptr<QMimeData> files(const QStringList& paths);

    static inline StandIn* service = nullptr;
    std::unique_ptr<VideoTree> tree;
    std::unique_ptr<MessageBoxAnswerer> answerer;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<VelloriaApp> window;
    QString gnome_initial;
};

class OnEachDesktop : public WindowTest, public ::testing::WithParamInterface<Desktop> {
protected:
    Desktop desktop() const override { return GetParam(); }
};

} // namespace velloria::test
