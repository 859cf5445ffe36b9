// What the keyboard and assistive technology get of the real window: every control in the tab
// order, in reading order; clickable labels that act on Enter; a name and a description for each
// control in the current language. (The AT-SPI view of the same is tests/a11y.)
#include "window_fixture.h"

#include "ui_main_window.h"

#include "core/language_controller.h"
#include "ui/accessibility.h"
#include "ui/velloria_app_test_seam.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QTest>

namespace velloria::test {
namespace {

using KeyboardReach = WindowTest;

QString visible_text(QWidget* widget)
{
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text().trimmed();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text().trimmed();
    return {};
}

TEST_F(KeyboardReach, TheTabOrderReachesEveryControlInReadingOrder)
{
    QStringList expected;
    for (const QString& name : accessibility::control_names()) {
        auto* widget = app().findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        if (name == QLatin1String("statusLabel"))
            continue;
        EXPECT_TRUE(widget->focusPolicy() & Qt::TabFocus) << name.toStdString();
        expected << name;
    }
    QStringList chain;
    QWidget* first = app().findChild<QWidget*>(expected.first());
    QWidget* w = first;
    do {
        if (expected.contains(w->objectName()) && !chain.contains(w->objectName()))
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != first);
    EXPECT_EQ(chain, expected);
}

TEST_F(KeyboardReach, EnterOnTheLogoOpensTheWebSiteAsAClickDoes)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    QTest::keyClick(seam(app()).ui()->logoLabel, Qt::Key_Return);
    QTest::keyClick(seam(app()).ui()->logoLabel, Qt::Key_A); // any other key does nothing
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.at(0), QUrl(service->base()));
}

TEST_F(KeyboardReach, EveryControlIsNamedAndDescribedInTheCurrentLanguage)
{
    const auto texts = [&] {
        QMap<QString, QPair<QString, QString>> out;
        for (const QString& name : accessibility::control_names()) {
            auto* widget = app().findChild<QWidget*>(name);
            const QString spoken = widget->accessibleName().isEmpty() ? visible_text(widget) : widget->accessibleName();
            out.insert(name, {spoken, widget->accessibleDescription()});
        }
        return out;
    };
    const auto english = texts();
    for (auto it = english.begin(); it != english.end(); ++it) {
        // The status line and the (hidden) user name speak their content; everything else has a name.
        if (it.key() != QLatin1String("statusLabel") && it.key() != QLatin1String("user_name_label")) {
            EXPECT_FALSE(it.value().first.isEmpty()) << it.key().toStdString();
        }
        EXPECT_FALSE(it.value().second.isEmpty()) << it.key().toStdString();
    }
    EXPECT_EQ(seam(app()).ui()->logoLabel->accessibleName(), QStringLiteral("Velloria web site"));
    EXPECT_EQ(seam(app()).ui()->language_icon->buddy(), seam(app()).ui()->langCombo) << "the combo box's label";

    seam(app()).ui()->langCombo->setCurrentText(QStringLiteral("PL"));
    const auto polish = texts();
    EXPECT_EQ(seam(app()).ui()->logoLabel->accessibleName(), QStringLiteral("Serwis Velloria"));
    EXPECT_EQ(seam(app()).ui()->language_icon->accessibleName(), QStringLiteral("Język"));
    for (auto it = english.begin(); it != english.end(); ++it)
        EXPECT_NE(polish.value(it.key()).second, it.value().second)
            << it.key().toStdString() << " kept its description";
}

} // namespace
} // namespace velloria::test
