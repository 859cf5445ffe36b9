// The window on a desktop without a tray host (stock GNOME without an indicator extension): an
// X server of the test's own with no tray on it.
#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "engine/wallpaper_controller.h"
#include "support/event_wait.h"
#include "support/log_capture.h"
#include "support/message_box_answerer.h"
#include "support/test_env.h"
#include "ui/velloria_app_test_seam.h"
#include "window/private_display.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace velloria;

namespace {

// Filled in by main before the tests run, because the display must exist before QApplication does.
bool g_display_ready = false;
QString g_display_error;

class NoTray : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_display_ready)
            GTEST_SKIP() << "no private display: " << g_display_error.toStdString();
        // A tray host found here would make the test below meaningless.
        ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    }

    static QString text(const char* key) { return get_language_controller().text(QLatin1String(key)); }

    test::MessageBoxAnswerer answerer;
    test::LogCapture log;
};

TEST_F(NoTray, TheNoticeComesOnceAfterTheStartAndClosingMinimises)
{
    // The roots hold for the whole process and are put back at the end.
    const QString app_root = get_app_root();
    const QString resource_root = get_resource_root();
    path_testing::set_roots(app_root, resource_root, true); // packaged: a close would hide
    get_config().set(QStringLiteral("tray_unavailable_notice_shown"), QVariant());

    bool constructed = false;
    // Starts as true and is overwritten when the box appears. A box shown from inside the
    // constructor would copy false from the flag above; one shown afterwards copies true.
    bool constructed_at_box = true;
    answerer.on_shown = [&](const MessageBoxRecord&) { constructed_at_box = constructed; };
    auto window = std::make_unique<VelloriaApp>();
    constructed = true;
    EXPECT_EQ(seam(*window).tray(), nullptr);
    ASSERT_TRUE(test::wait_until([&] { return answerer.count() > 0; }, 5000)) << "the notice is shown";
    EXPECT_TRUE(constructed_at_box) << "the start waited on the notice";
    EXPECT_EQ(answerer.last().icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.last().title, text("dialog.critical.sytsem_tray_unavailable_title"));

    // Without a tray, closing the window minimises it: hidden, nothing could bring it back.
    window->show();
    ASSERT_TRUE(test::wait_until([&] { return window->isVisible(); }, 5000));
    window->close();
    test::pump_for(200);
    // A minimised window still counts as visible, so the two checks together tell minimised from
    // hidden.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    EXPECT_FALSE(seam(*window).shutdown_done());
    seam(*window).controller()->stop();
    window.reset();

    // The next start says nothing more.
    answerer.clear();
    window = std::make_unique<VelloriaApp>();
    // An absence cannot be waited for, so a fixed time is given in which the notice could appear.
    test::pump_for(300);
    EXPECT_EQ(answerer.count(), 0u);
    seam(*window).controller()->stop();
    window.reset();
    path_testing::set_roots(app_root, resource_root, false);
}

} // namespace

// The order matters: the environment first, then the display, then QApplication, which connects to
// the display as it is constructed.
int main(int argc, char** argv)
{
    test::install_test_environment();
    path_testing::set_roots(test::dev_root(), test::dev_root(), false);
    test::PrivateDisplay display;
    g_display_ready = display.start(false);
    g_display_error = display.error();
    // Without a display QApplication would abort; on the offscreen platform it starts and the
    // tests can skip with a reason.
    if (!g_display_ready)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
