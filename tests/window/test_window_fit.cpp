// The main window on screens of common sizes, under a real window manager (openbox on a private
// Xvfb) with a taskbar along the bottom (trayer, which reserves its strip): with the scheduler
// panel shut, open, and opened while shown, the window's frame lies within the screen's available
// area, the bottom bar's status line and buttons are in view, every control of the card can be
// brought into view without being squeezed, and the rows do not overlap. On a large screen the
// window keeps its default width and height and nothing scrolls. A display has one screen size, so
// each size runs in a child process of this test on a display of its own.
#include "core/config.h"
#include "core/path_utils.h"
#include "engine/wallpaper_controller.h"
#include "support/event_wait.h"
#include "support/message_box_answerer.h"
#include "support/test_env.h"
#include "support/x_session.h"
#include "ui/accessibility.h"
#include "ui/drop_area/enhanced_drag_drop_widget.h"
#include "ui/icon_resources.h"
#include "ui/library/library_delegate.h"
#include "ui/velloria_app_test_seam.h"
#include "ui_main_window.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace velloria;

namespace {

struct ScreenCase {
    int width;
    int height;
    int taskbar; // px along the bottom, 0 for none
};

const ScreenCase kScreens[] = {
    {1920, 1080, 40}, // large: the window as it always was
    {1366, 768, 40},  // the common laptop
    {1280, 720, 40},  // 1920x1080 at 150 %
    {1280, 720, 0},   // no taskbar: the whole screen is available
    {1093, 614, 40},  // 1366x768 at 125 %: narrower than the window's own width
};

constexpr char kChildScreen[] = "VELLORIA_FIT_SCREEN";

QString describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// ---- In the child: the window on the display the parent made ----

class FitChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QStringList screen = qEnvironmentVariable(kChildScreen).split(QLatin1Char('x'));
        if (screen.size() != 3)
            GTEST_SKIP() << "runs in the child process only";
        size_ = QSize(screen[0].toInt(), screen[1].toInt());
        taskbar_ = screen[2].toInt();
        // The window manager reserves the taskbar's strip once the panel is up.
        ASSERT_TRUE(test::wait_until(
            [&] {
                const QScreen* s = QGuiApplication::primaryScreen();
                return s && s->availableGeometry().height() == size_.height() - taskbar_;
            },
            15000))
            << "available area " << describe(QGuiApplication::primaryScreen()->availableGeometry()).toStdString();
    }

    std::unique_ptr<VelloriaApp> open_window(bool panel)
    {
        Config& config = get_config();
        config.set_language(QStringLiteral("en"));
        config.set_login_status(false);
        config.set_auto_login_enabled(false);
        config.set_scheduler_settings(panel, SAVES_DIR(), 30, RangeTypes::ALL);
        config.set(QStringLiteral("window_geometry"), QVariant());
        auto window = std::make_unique<VelloriaApp>();
        window->show_restored();
        window->activateWindow();
        EXPECT_TRUE(test::wait_until([&] { return window->isActiveWindow(); }, 15000)) << "the window is not active";
        // The frame comes from the window manager once the window is mapped.
        EXPECT_TRUE(test::wait_until([&] { return window->frameGeometry() != window->geometry(); }, 15000));
        test::pump_for(400);
        return window;
    }

    bool frame_fits(const VelloriaApp& window) const
    {
        return window.screen()->availableGeometry().contains(window.frameGeometry());
    }

    // Shown whole: inside the window and cut by none of its parents (a scroll area's viewport).
    static bool shown_whole(QWidget* w)
    {
        QWidget* top = w->window();
        const QRect whole(w->mapTo(top, QPoint(0, 0)), w->size());
        QRect shown = whole;
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            shown &= QRect(p == top ? QPoint(0, 0) : p->mapTo(top, QPoint(0, 0)), p->size());
        return w->isVisible() && shown == whole;
    }

    // Where a widget stands and which of its parents cuts it, for the failure's message.
    static std::string placement(QWidget* w)
    {
        QWidget* top = w->window();
        const QRect whole(w->mapTo(top, QPoint(0, 0)), w->size());
        QString text = describe(whole);
        for (QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget()) {
            const QRect r(p->mapTo(top, QPoint(0, 0)), p->size());
            if (!r.contains(whole))
                text += QStringLiteral(" cut by %1 at %2").arg(p->objectName(), describe(r));
        }
        return text.toStdString();
    }

    void check(VelloriaApp& window, bool panel)
    {
        Ui::MainWindow& ui = *seam(window).ui();
        // Settled: the checks below hold at once on a fitting window, and the waits only give a
        // slow machine its time.
        test::wait_until([&] { return frame_fits(window); }, 5000);
        const QRect area = window.screen()->availableGeometry();
        EXPECT_TRUE(frame_fits(window)) << "frame " << describe(window.frameGeometry()).toStdString() << " on "
                                        << describe(area).toStdString();

        // The bottom bar in view, as it is, before anything is scrolled.
        std::vector<QWidget*> bottom{ui.bottomFrame, ui.statusLabel, ui.resetButton};
        if (panel)
            bottom.push_back(ui.startButton);
        for (QWidget* w : bottom) {
            SCOPED_TRACE(w->objectName().toStdString());
            EXPECT_TRUE(test::wait_until([&] { return shown_whole(w); }, 2000))
                << placement(w) << " in " << describe(window.rect()).toStdString();
            const QRect on_screen(w->mapToGlobal(QPoint(0, 0)), w->size());
            EXPECT_TRUE(area.contains(on_screen)) << describe(on_screen).toStdString();
        }
        EXPECT_EQ(ui.startButton->isVisible(), panel);

        // The rows one below the other, the last above the bottom bar.
        auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("cardScrollArea"));
        QLayout* rows = ui.autoFrame->parentWidget()->layout();
        QRect previous;
        for (int i = 0; i < rows->count(); ++i) {
            QLayoutItem* item = rows->itemAt(i);
            QRect extent;
            const auto add = [&](QWidget* w) {
                if (w && w->isVisible() && w != ui.bottomFrame)
                    extent |= QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
            };
            add(item->widget());
            if (QLayout* l = item->layout()) {
                for (int j = 0; j < l->count(); ++j)
                    add(l->itemAt(j)->widget());
            }
            if (extent.isEmpty())
                continue;
            if (previous.isValid()) {
                EXPECT_LT(previous.bottom(), extent.top()) << "row " << i << " reaches into the one above";
            }
            previous = extent;
        }
        const int bottom_top = ui.bottomFrame->mapTo(&window, QPoint(0, 0)).y();
        const int rows_end = scroll ? scroll->mapTo(&window, QPoint(0, scroll->height())).y() - 1 : previous.bottom();
        EXPECT_LT(rows_end, bottom_top) << "the rows reach into the bottom bar";

        // Every control can be brought into view, whole, at its own height at least.
        for (const QString& name : accessibility::control_names()) {
            auto* w = window.findChild<QWidget*>(name);
            ASSERT_NE(w, nullptr) << name.toStdString();
            if (!w->isVisibleTo(&window))
                continue;
            SCOPED_TRACE(name.toStdString());
            if (w->focusPolicy() & Qt::TabFocus) {
                // As the keyboard reaches it: the rows scroll to what takes the focus.
                w->setFocus(Qt::TabFocusReason);
            } else if (scroll && scroll->widget()->isAncestorOf(w)) {
                // As a user drags the scroll bar to it.
                QScrollBar* bar = scroll->verticalScrollBar();
                bar->setValue(w->mapTo(scroll->widget(), QPoint(0, 0)).y());
            }
            EXPECT_TRUE(test::wait_until([&] { return shown_whole(w); }, 2000))
                << placement(w)
                << (scroll ? QStringLiteral(" scrolled %1 of %2, rows %3x%4 (minimum %5)")
                                 .arg(scroll->verticalScrollBar()->value())
                                 .arg(scroll->verticalScrollBar()->maximum())
                                 .arg(scroll->widget()->width())
                                 .arg(scroll->widget()->height())
                                 .arg(scroll->widget()->minimumSizeHint().height())
                                 .toStdString()
                           : std::string());
            EXPECT_GE(w->height(), w->minimumSizeHint().height());
        }
        if (scroll)
            scroll->verticalScrollBar()->setValue(0);

        // The drop area gives its empty room before the library's grid gives any of its row:
        // while the drop area has room to spare, a whole row of tiles is in view.
        auto* grid = window.findChild<QAbstractScrollArea*>(QStringLiteral("libraryGrid"));
        ASSERT_NE(grid, nullptr);
        const int upload_room = ui.uploadArea->height() - ui.uploadArea->minimumSizeHint().height();
        EXPECT_GE(upload_room, 0);
        if (upload_room > 0 && grid->isVisible()) {
            EXPECT_GE(grid->viewport()->height(), LibraryDelegate::cell_size().height())
                << "the grid shows " << grid->viewport()->height() << " px while the drop area keeps " << upload_room
                << " px empty";
        }

        if (area.height() >= 1000) {
            // Room enough: the window as it always was, nothing scrolled or given way.
            EXPECT_EQ(window.width(), 1219);
            if (!panel) {
                EXPECT_EQ(window.height(), 903);
            }
            EXPECT_TRUE(!scroll || scroll->verticalScrollBar()->maximum() == 0);
        }
    }

    QSize size_;
    int taskbar_ = 0;
    test::MessageBoxAnswerer boxes{MessageBoxAnswer::press(QMessageBox::AcceptRole)};
};

TEST_F(FitChild, TheWindowFitsWithThePanelShutOpenAndOpenedWhileShown)
{
    for (bool panel : {false, true}) {
        SCOPED_TRACE(panel ? "panel open" : "panel shut");
        auto window = open_window(panel);
        check(*window, panel);
        {
            // A chosen file's texts and buttons take more of the drop area than its instruction.
            SCOPED_TRACE("a file chosen");
            EnhancedDragDropWidget* drop = seam(*window).drag_drop_widget();
            drop->show_chosen(QDir(SAVES_DIR()).filePath(QStringLiteral("chosen.jpg")));
            test::pump_for(400);
            for (const char* name : {"upload_btn", "reset_btn"}) {
                auto* button = window->findChild<QPushButton*>(QLatin1String(name));
                ASSERT_NE(button, nullptr) << name;
                EXPECT_TRUE(test::wait_until([&] { return shown_whole(button); }, 2000))
                    << name << " " << placement(button);
                EXPECT_GE(button->height(), button->minimumSizeHint().height()) << name;
            }
            check(*window, panel);
            drop->reset_selection();
            test::pump_for(400);
        }
        if (!panel) {
            SCOPED_TRACE("panel opened while shown");
            seam(*window).ui()->enabledCheck->setChecked(true);
            test::pump_for(400);
            check(*window, true);
        }
        seam(*window).controller()->stop();
    }
}

// ---- In the parent: one display per screen size ----

void end_process(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000))
        p.kill();
    p.waitForFinished(3000);
}

TEST(WindowFit, FitsEveryScreenWithThePanelShutAndOpen)
{
    for (const char* tool : {"Xvfb", "openbox", "trayer"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    for (const ScreenCase& screen : kScreens) {
        SCOPED_TRACE(testing::Message() << screen.width << "x" << screen.height << " taskbar " << screen.taskbar);
        test::XSession::Options options;
        options.width = screen.width;
        options.height = screen.height;
        test::XSession session(options);
        ASSERT_FALSE(session.display().isEmpty()) << session.error().toStdString();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), session.display());
        QProcess taskbar;
        if (screen.taskbar > 0) {
            taskbar.setProcessEnvironment(env);
            taskbar.setStandardOutputFile(QProcess::nullDevice());
            taskbar.setStandardErrorFile(QProcess::nullDevice());
            // On a busy machine a panel that comes up while the window manager is still starting
            // may never have its strut taken into the work area: it is started again then. The
            // child starts once the work area leaves the panel's strip out.
            const QByteArray area =
                QStringLiteral("0, 0, %1, %2").arg(screen.width).arg(screen.height - screen.taskbar).toLatin1();
            QByteArray seen;
            bool reserved = false;
            for (int attempt = 0; attempt < 4 && !reserved; ++attempt) {
                end_process(taskbar);
                taskbar.start(QStringLiteral("trayer"),
                              {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--widthtype"),
                               QStringLiteral("percent"), QStringLiteral("--width"), QStringLiteral("100"),
                               QStringLiteral("--heighttype"), QStringLiteral("pixel"), QStringLiteral("--height"),
                               QString::number(screen.taskbar), QStringLiteral("--SetDockType"), QStringLiteral("true"),
                               QStringLiteral("--SetPartialStrut"), QStringLiteral("true")});
                ASSERT_TRUE(taskbar.waitForStarted(10000));
                reserved = test::wait_until(
                    [&] {
                        QProcess xprop;
                        xprop.setProcessEnvironment(env);
                        xprop.start(QStringLiteral("xprop"),
                                    {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
                        xprop.waitForFinished(10000);
                        seen = xprop.readAllStandardOutput().trimmed();
                        return seen.endsWith(area);
                    },
                    15000);
            }
            ASSERT_TRUE(reserved) << "work area: " << seen.toStdString();
        }

        QProcess child;
        env.insert(QString::fromLatin1(kChildScreen),
                   QStringLiteral("%1x%2x%3").arg(screen.width).arg(screen.height).arg(screen.taskbar));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=FitChild.*"), QStringLiteral("--gtest_color=no")});
        ASSERT_TRUE(child.waitForStarted(10000));
        const bool finished = child.waitForFinished(180000);
        if (!finished)
            child.kill();
        child.waitForFinished(5000);
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_TRUE(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
            << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test."))) << output.toStdString();

        end_process(taskbar);
    }
}

} // namespace

int main(int argc, char** argv)
{
    test::install_test_environment();
    path_testing::set_roots(test::dev_root(), test::dev_root(), false);
    velloria_init_icon_resources();
    const bool child = qEnvironmentVariableIsSet(kChildScreen);
    // The parent only starts displays and children; the window is built in each child.
    qputenv("QT_QPA_PLATFORM", child ? "xcb" : "offscreen");
    QApplication app(argc, argv);
    if (child) {
        // As the program shows itself: the shipped stylesheet sets the paddings the rows need.
        QFile sheet(get_style_path());
        if (sheet.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (!child)
        GTEST_FLAG_SET(filter, GTEST_FLAG_GET(filter) + ":-FitChild.*");
    return RUN_ALL_TESTS();
}
