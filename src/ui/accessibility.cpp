/*
 * Gives the window's controls their spoken names and makes them usable from the keyboard. One
 * ordered list of object names drives both jobs: the texts are looked up by those names in the
 * current language, and the tab order is chained along the same list. The texts depend on the
 * language, so they have to be set again after it changes, while the keyboard setup does not
 * depend on it. A name without a matching widget in the window is skipped.
 */
#include "ui/accessibility.h"

#include "core/language_controller.h"
#include "ui/event_hook.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>

namespace velloria::accessibility {

namespace {

// Widgets that are no buttons but act on a press.
const QStringList kClickable{QStringLiteral("logoLabel"), QStringLiteral("user_name_label"),
                             QStringLiteral("uploadArea")};

// The modifiers must be exactly none, so Ctrl+Space or Shift+Return is not taken as a press.
bool is_activation_key(const QKeyEvent* key)
{
    return key->modifiers() == Qt::NoModifier &&
           (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space);
}

// Enter or Space on a clickable label: the same press its mouse handler answers.
void act_on_keys_as_a_click(QWidget* widget)
{
    // A plain label takes no focus by default, and key events go to the widget that has it;
    // without this the hook below would see no keys.
    widget->setFocusPolicy(Qt::StrongFocus);
    EventHook::install(widget, [widget](QObject*, QEvent* event) {
        if (event->type() != QEvent::KeyPress || !is_activation_key(static_cast<QKeyEvent*>(event)))
            return false;
        // The handler gets a press in the middle of the widget, for example at (50, 20) in one of
        // 100 by 40. sendEvent delivers it before returning, which is why the event can live on
        // the stack. No release follows, so the handler must act on the press itself.
        const QPointF centre = QRectF(widget->rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, centre, widget->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &press);
        return true;
    });
}

} // namespace

const QStringList& control_names()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QStringList names{
        QStringLiteral("logoLabel"),
        QStringLiteral("user_name_label"),
        QStringLiteral("emailInput"),
        QStringLiteral("passwordInput"),
        QStringLiteral("logInBnt"),
        QStringLiteral("langCombo"),
        QStringLiteral("randomAnimButton"),
        QStringLiteral("randomButton"),
        QStringLiteral("browseButton"),
        QStringLiteral("uploadArea"),
        QStringLiteral("upload_btn"),
        QStringLiteral("reset_btn"),
        QStringLiteral("urlInput"),
        QStringLiteral("loadUrlButton"),
        QStringLiteral("enabledCheck"),
        QStringLiteral("interval_spinBox"),
        QStringLiteral("super_wallpaper_btn"),
        QStringLiteral("fvrt_wallpapers_btn"),
        QStringLiteral("added_wallpaper_btn"),
        QStringLiteral("range_all_bnt"),
        QStringLiteral("range_wallpaper_bnt"),
        QStringLiteral("range_mp4_bnt"),
        QStringLiteral("startButton"),
        QStringLiteral("resetButton"),
        QStringLiteral("statusLabel"),
    };
    return names;
}

void update_accessible_texts(QWidget* window, const LanguageController& lang)
{
    // On Linux a combo box is named by its current entry; the language icon before it is its label.
    if (auto* icon = window->findChild<QLabel*>(QStringLiteral("language_icon")))
        icon->setAccessibleName(
            lang.get(QStringLiteral("accessibility.langCombo")).toObject().value(QLatin1String("name")).toString());
    for (const QString& name : control_names()) {
        auto* widget = window->findChild<QWidget*>(name);
        if (!widget)
            continue;
        // The group as a whole: a control without a name key is no missing translation.
        const QJsonObject texts = lang.get(QStringLiteral("accessibility.") + name).toObject();
        // The translated name wins. Without one, a button showing "  Start" is named "Start",
        // while a button showing "Start" keeps an empty name, for which Qt speaks the button's own
        // text.
        QString spoken = texts.value(QLatin1String("name")).toString();
        // A button speaks what it shows, without the blanks that set its text off from its icon.
        if (auto* button = qobject_cast<QAbstractButton*>(widget);
            spoken.isEmpty() && button && button->text().trimmed() != button->text())
            spoken = button->text().trimmed();
        // Set even when empty, so that a name from the previous language does not linger.
        widget->setAccessibleName(spoken);
        widget->setAccessibleDescription(texts.value(QLatin1String("description")).toString());
    }
}

void set_up_keyboard_reach(QWidget* window)
{
    auto* icon = window->findChild<QLabel*>(QStringLiteral("language_icon"));
    if (auto* combo = window->findChild<QWidget*>(QStringLiteral("langCombo")); icon && combo)
        icon->setBuddy(combo);
    // Tab order is set in pairs: A, B, C becomes A to B, then B to C. `previous` moves on just for
    // widgets that were found, so a missing one leaves no gap in the chain. The status line is
    // named above but is no stop for the keyboard.
    QWidget* previous = nullptr;
    for (const QString& name : control_names()) {
        auto* widget = window->findChild<QWidget*>(name);
        if (!widget || name == QLatin1String("statusLabel"))
            continue;
        if (kClickable.contains(name))
            act_on_keys_as_a_click(widget);
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

} // namespace velloria::accessibility
