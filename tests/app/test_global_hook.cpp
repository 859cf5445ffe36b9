// A failure escaping an event handler reaches the global hook through the application object.
#include "app/entry.h"
#include "app/single_application.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace velloria;

namespace {

// Qt keeps using argc and argv for as long as the application object lives, so they have static
// storage instead of being locals. The array ends with a null pointer, as that of main does.
int g_argc = 1;
char g_arg0[] = "test_global_hook";
char* g_argv[] = {g_arg0, nullptr};

TEST(GlobalHook, EscapedFailureIsLoggedReportedShownAndEndsTheLoop)
{
    test::LogCapture log;
    QString context;
    std::optional<ErrorInfo> reported;
    set_error_reporter([&](const std::optional<ErrorInfo>& e, const QString& c, const QVariantMap&) {
        reported = e;
        context = c;
        return true;
    });

    // Escaped exceptions are caught on the way through the application object, so a plain
    // QApplication would not do here.
    const std::unique_ptr<SingleApplication> instance = SingleApplication::create(g_argc, g_argv);
    ASSERT_TRUE(instance && instance->is_primary_instance);
    SingleApplication& app = *instance;

    QString box_title;
    QString box_text;
    // Answers the modal box the hook shows, so the test cannot hang on it.
    QTimer closer;
    // The box runs a nested event loop, in which this timer keeps firing. Title and text are
    // copied before done() because the box may be gone afterwards.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box_title = box->windowTitle();
            box_text = box->text();
            box->done(QMessageBox::Ok);
        }
    });
    closer.start(20);
    // A zero timer fires once exec() runs, so the exception comes out of event delivery and not
    // out of the test body.
    QTimer::singleShot(0, [] { throw std::runtime_error("slot exploded"); });
    // Status 99 differs from the expected 0, so a loop that the hook did not end fails the check
    // instead of hanging.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); }); // safety net
    const int status = app.exec();
    set_error_reporter({});

    EXPECT_EQ(status, 0);
    EXPECT_EQ(box_title, QStringLiteral("Unexpected Error"));
    EXPECT_EQ(box_text, QStringLiteral("An unexpected error occurred.\n\nPlease restart the application."));
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(reported->message, QStringLiteral("slot exploded"));
    EXPECT_EQ(context, QStringLiteral("global_exception"));
    // Other lines may surround the wanted one, so a single line has to match in level, message and
    // details together.
    bool logged = false;
    for (const auto& line : log.lines())
        logged |= line.level == LogLevel::Critical && line.message == QLatin1String("Unhandled exception") &&
                  line.details == QLatin1String("std::runtime_error: slot exploded");
    EXPECT_TRUE(logged);
}

} // namespace

int main(int argc, char** argv)
{
    // Runs before any test creates the application object, which reads its environment on
    // creation.
    velloria::test::install_test_environment();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
