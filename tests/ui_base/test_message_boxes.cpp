/*
 * Checks the standard buttons and the message boxes built from them: labels, styles, roles and the
 * answer each call returns. Labels come from the "navigation" group of a JSON tree, with English
 * as the fallback for whatever the tree lacks. Most box tests keep a MessageBoxAnswerer in scope,
 * which answers the call and records the box, so nothing waits for a user. It has to exist before
 * the box is called, and its records are read afterwards. One test does without it and works a
 * real modal box from timers.
 */
#include "ui/base/button_collection.h"
#include "ui/base/custom_message_box.h"
#include "ui/base/message_box_hook.h"

#include "support/log_capture.h"
#include "support/message_box_answerer.h"
#include "support/qt_print.h"
#include "support/test_env.h"

#include <QApplication>
#include <QImage>
#include <QJsonDocument>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace velloria;
using velloria::test::MessageBoxAnswerer;

namespace {

// Text that does not parse, or is not an object, gives an empty tree rather than a null pointer.
ButtonCollection::TreePtr tree(const char* json)
{
    return std::make_shared<const QJsonObject>(QJsonDocument::fromJson(json).object());
}

// Holds all eleven keys, each with a label that differs from the English one, so a missed lookup
// shows up as a mismatch.
const char* kPolish = R"({"navigation": {"ok": "Dobrze", "cancel": "Anuluj", "yes": "Tak", "no": "Nie",
    "apply_button": "Zastosuj", "save_button": "Zapisz", "delete_button": "Usuń", "browse_button": "Przeglądaj...",
    "next_button": "Dalej", "back_button": "Wstecz", "refresh_button": "Odśwież"}})";

using Maker = QPushButton* (ButtonCollection::*)(QWidget*) const;

// `name` is what create() is given and `english` is the label expected back. They differ for one
// button: "OK" is asked for and "Ok" is shown.
struct StandardCase {
    Maker make;
    const char* name;
    const char* english;
    const char* polish;
};

const StandardCase kStandard[] = {
    {&ButtonCollection::ok_button, "OK", "Ok", "Dobrze"},
    {&ButtonCollection::cancel_button, "Cancel", "Cancel", "Anuluj"},
    {&ButtonCollection::yes_button, "Yes", "Yes", "Tak"},
    {&ButtonCollection::no_button, "No", "No", "Nie"},
    {&ButtonCollection::apply_button, "Apply", "Apply", "Zastosuj"},
    {&ButtonCollection::save_button, "Save", "Save", "Zapisz"},
    {&ButtonCollection::delete_button, "Delete", "Delete", "Usuń"},
    {&ButtonCollection::browse_button, "Browse...", "Browse...", "Przeglądaj..."},
    {&ButtonCollection::next_button, "Next", "Next", "Dalej"},
    {&ButtonCollection::back_button, "Back", "Back", "Wstecz"},
    {&ButtonCollection::refresh_button, "Refresh", "Refresh", "Odśwież"},
};

// Makes each button in two ways, by its own method and by name through create(), and expects the
// same label from both for all four collections.
TEST(ButtonCollectionTest, StandardButtonsTakeTheirLabelFromTheTreeOrEnglish)
{
    const ButtonCollection english;
    const ButtonCollection polish(tree(kPolish));
    // A tree without the group, and one whose group lacks the keys or holds other types.
    const ButtonCollection no_group(tree(R"({"auth": {}})"));
    // Here "ok" is a number, "yes" is an object and the other keys are absent. All must fall back
    // to English, so the first button reads "Ok" and not "5".
    const ButtonCollection broken(tree(R"({"navigation": {"ok": 5, "yes": {"x": "y"}}})"));
    for (const StandardCase& c : kStandard) {
        SCOPED_TRACE(c.name);
        for (const auto& [buttons, expected] : {std::pair{&english, c.english}, std::pair{&polish, c.polish},
                                                std::pair{&no_group, c.english}, std::pair{&broken, c.english}}) {
            // Made without a parent, so no widget will delete the button and the test has to own
            // it.
            std::unique_ptr<QPushButton> made((buttons->*c.make)(nullptr));
            EXPECT_EQ(made->text(), QString::fromUtf8(expected));
            std::unique_ptr<QPushButton> created(buttons->create(QString::fromUtf8(c.name)));
            EXPECT_EQ(created->text(), QString::fromUtf8(expected));
        }
    }
}

// Covers create() with its defaults, then with an icon, a style and a parent, and last the methods
// that make a button with an icon only.
TEST(ButtonCollectionTest, CreateStylesAnyButton)
{
    // A real picture on disk, since the icon checks below need a file that loads.
    const QString icon_path = velloria::test::make_temp_dir(QStringLiteral("icons")) + QStringLiteral("/i.png");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(icon_path));

    const ButtonCollection buttons(tree(kPolish));
    // Not one of the standard names, so the text is kept as given even though the tree is Polish.
    std::unique_ptr<QPushButton> plain(buttons.create(QStringLiteral("Set as wallpaper")));
    EXPECT_EQ(plain->text(), QStringLiteral("Set as wallpaper"));
    EXPECT_EQ(plain->styleSheet(), ButtonCollection::default_style());
    EXPECT_EQ(plain->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(plain->icon().isNull());
    for (const char* part :
         {"padding: 6px 12px", "border-radius: 6px", "border: 1px solid #555", ":hover", "rgba(255, 255, 255, 0.1)"})
        EXPECT_TRUE(ButtonCollection::default_style().contains(QLatin1String(part))) << part;

    QWidget parent;
    // The parent owns this button and deletes it, so a smart pointer here would delete it twice.
    // The label is still translated, and the given style replaces the default one instead of
    // adding to it.
    QPushButton* styled = buttons.create(QStringLiteral("OK"), icon_path, QStringLiteral("color: red;"), &parent);
    EXPECT_EQ(styled->parent(), &parent);
    EXPECT_EQ(styled->text(), QStringLiteral("Dobrze"));
    EXPECT_EQ(styled->styleSheet(), QStringLiteral("color: red;"));
    EXPECT_FALSE(styled->icon().isNull());

    using IconMaker = QPushButton* (ButtonCollection::*)(const QString&, QWidget*) const;
    for (const IconMaker make :
         {&ButtonCollection::icon_ok, &ButtonCollection::icon_cancel, &ButtonCollection::icon_custom}) {
        std::unique_ptr<QPushButton> icon_only((buttons.*make)(icon_path, nullptr));
        EXPECT_TRUE(icon_only->text().isEmpty());
        EXPECT_FALSE(icon_only->icon().isNull());
        EXPECT_EQ(icon_only->cursor().shape(), Qt::PointingHandCursor);
    }
}

TEST(ButtonCollectionTest, UpdateLanguageRelabelsLaterButtons)
{
    ButtonCollection buttons;
    // The new tree applies to buttons made after the call, so each check makes a fresh one.
    buttons._update_language(tree(kPolish));
    std::unique_ptr<QPushButton> yes(buttons.yes_button());
    EXPECT_EQ(yes->text(), QStringLiteral("Tak"));
    // A null tree is allowed and brings the English labels back.
    buttons._update_language(nullptr);
    std::unique_ptr<QPushButton> again(buttons.yes_button());
    EXPECT_EQ(again->text(), QStringLiteral("Yes"));
}

using BoxCall = QMessageBox::ButtonRole (CustomMessageBox::*)(QWidget*, const QString&, const QString&);

struct OneButtonBox {
    BoxCall call;
    QMessageBox::Icon icon;
};

// Runs the same checks on the three boxes that offer a single button; only the method and the icon
// differ between rounds.
TEST(CustomMessageBoxTest, OneButtonBoxesShowOk)
{
    for (const OneButtonBox& c : {OneButtonBox{&CustomMessageBox::information, QMessageBox::Information},
                                  OneButtonBox{&CustomMessageBox::warning, QMessageBox::Warning},
                                  OneButtonBox{&CustomMessageBox::critical, QMessageBox::Critical}}) {
        SCOPED_TRACE(c.icon);
        MessageBoxAnswerer answerer;
        // Answers are used up in order: the first call below gets the press and the second gets
        // the close.
        answerer.then_press(QMessageBox::AcceptRole).then_close();
        CustomMessageBox boxes;
        QWidget window;
        EXPECT_EQ((boxes.*c.call)(&window, QStringLiteral("Attempt Error"),
                                  QStringLiteral("Failed to set animated wallpaper. Aborting operation.\nTry later")),
                  QMessageBox::AcceptRole);
        // Closing a one-button box counts as its only button, as it does for a user.
        EXPECT_EQ((boxes.*c.call)(nullptr, QStringLiteral("t"), QStringLiteral("m")), QMessageBox::AcceptRole);

        // Stops the test here if a box is missing, since front() on an empty list would be
        // undefined.
        ASSERT_EQ(answerer.count(), 2u);
        const MessageBoxRecord& first = answerer.boxes().front();
        EXPECT_EQ(first.icon, c.icon);
        EXPECT_EQ(first.title, QStringLiteral("Attempt Error"));
        EXPECT_EQ(first.text, QStringLiteral("Failed to set animated wallpaper. Aborting operation.\nTry later"));
        EXPECT_EQ(first.parent, &window);
        EXPECT_EQ(first.labels(), QStringList{QStringLiteral("Ok")});
        // Guards the index below in the same way.
        ASSERT_EQ(first.buttons.size(), 1u);
        EXPECT_EQ(first.buttons[0].role, QMessageBox::AcceptRole);
        EXPECT_EQ(first.buttons[0].style_sheet, ButtonCollection::default_style());
        EXPECT_EQ(first.buttons[0].cursor, Qt::PointingHandCursor);
        EXPECT_EQ(answerer.last().parent, nullptr);
    }
}

// Three rounds press one button each and the fourth closes the box, which must give the same role
// as Cancel.
TEST(CustomMessageBoxTest, QuestionAnswersTheRoleOfThePressedButton)
{
    struct Case {
        MessageBoxAnswer answer;
        QMessageBox::ButtonRole expected;
    };
    for (const Case& c : {Case{MessageBoxAnswer::press(QMessageBox::YesRole), QMessageBox::YesRole},
                          Case{MessageBoxAnswer::press(QMessageBox::NoRole), QMessageBox::NoRole},
                          Case{MessageBoxAnswer::press(QMessageBox::RejectRole), QMessageBox::RejectRole},
                          Case{MessageBoxAnswer::close(), QMessageBox::RejectRole}}) {
        // An answerer for each round, so last() can only be the box of this round.
        MessageBoxAnswerer answerer(c.answer);
        CustomMessageBox boxes;
        EXPECT_EQ(boxes.question(nullptr, QStringLiteral("Monitor Setup Warning"), QStringLiteral("Continue anyway?")),
                  c.expected);
        const MessageBoxRecord& box = answerer.last();
        EXPECT_EQ(box.icon, QMessageBox::Question);
        EXPECT_EQ(box.labels(), (QStringList{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")}));
        // The roles are checked by position, so they must stand in the same order as the labels:
        // Yes, No, Cancel.
        ASSERT_EQ(box.buttons.size(), 3u);
        EXPECT_EQ(box.buttons[0].role, QMessageBox::YesRole);
        EXPECT_EQ(box.buttons[1].role, QMessageBox::NoRole);
        EXPECT_EQ(box.buttons[2].role, QMessageBox::RejectRole);
        for (const MessageBoxButtonRecord& button : box.buttons)
            EXPECT_EQ(button.cursor, Qt::PointingHandCursor);
    }
}

// One box object is used throughout: it starts with Polish labels and must show English ones once
// its tree is taken away.
TEST(CustomMessageBoxTest, UpdateLanguageRelabelsTheBoxes)
{
    MessageBoxAnswerer answerer;
    CustomMessageBox boxes{ButtonCollection(tree(kPolish))};
    boxes.question(nullptr, QStringLiteral("t"), QStringLiteral("m"));
    EXPECT_EQ(answerer.last().labels(),
              (QStringList{QStringLiteral("Tak"), QStringLiteral("Nie"), QStringLiteral("Anuluj")}));
    boxes.update_language(nullptr);
    boxes.information(nullptr, QStringLiteral("t"), QStringLiteral("m"));
    EXPECT_EQ(answerer.last().labels(), QStringList{QStringLiteral("Ok")});
}

// The newest answerer takes the calls, and the one before it takes over again when the newest goes
// out of scope.
TEST(CustomMessageBoxTest, AnswerersNestAndRestore)
{
    EXPECT_FALSE(has_message_box_answerer());
    {
        MessageBoxAnswerer outer(MessageBoxAnswer::press(QMessageBox::YesRole));
        {
            MessageBoxAnswerer inner(MessageBoxAnswer::press(QMessageBox::NoRole));
            EXPECT_EQ(CustomMessageBox().question(nullptr, "t", "m"), QMessageBox::NoRole);
            // The inner box must not reach the outer record; the count rises to 1 only after the
            // inner answerer is gone.
            EXPECT_EQ(outer.count(), 0u);
        }
        EXPECT_EQ(CustomMessageBox().question(nullptr, "t", "m"), QMessageBox::YesRole);
        EXPECT_EQ(outer.count(), 1u);
    }
    // After the last one is destroyed none may stay installed, or later tests would get answers
    // they did not ask for.
    EXPECT_FALSE(has_message_box_answerer());
}

TEST(CustomMessageBoxTest, WithoutAnAnswererTheBoxIsModal)
{
    // An answerer left over from another test would reply in place of the modal box, and the rest
    // would prove nothing.
    ASSERT_FALSE(has_message_box_answerer());
    QStringList seen;
    // Plays the user: presses "No" on the modal box once it is up.
    QTimer clicker;
    // question() blocks until the box ends, so the click has to come from a timer running in the
    // box's own event loop. It repeats, because early ticks may find no box yet.
    clicker.setInterval(20);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // buttons() returns a list by value, so the loop can go on to the remaining buttons after
        // the click has ended the box.
        for (QAbstractButton* button : box->buttons()) {
            seen << button->text();
            if (button->text() == QLatin1String("No"))
                button->click();
        }
    });
    clicker.start();
    // If the click never works, this closes the box after ten seconds, so the test fails on the
    // returned role instead of hanging.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (auto* box = QApplication::activeModalWidget())
            box->close();
    });
    guard.start(10000);
    EXPECT_EQ(CustomMessageBox().question(nullptr, QStringLiteral("t"), QStringLiteral("m")), QMessageBox::NoRole);
    // Shows that the timer saw the real box with its other button, not just a returned value.
    EXPECT_TRUE(seen.contains(QStringLiteral("Yes")));
}

// Widgets belong to the GUI thread, so a call from a worker must return the reject role and log an
// error without making a box.
TEST(CustomMessageBoxTest, OffTheGuiThreadNothingIsShown)
{
    velloria::test::LogCapture log;
    MessageBoxAnswerer answerer(MessageBoxAnswer::press(QMessageBox::YesRole));
    // Starts as Yes, which is also what the answerer would reply, so the reject role can only have
    // come from the refused call.
    QMessageBox::ButtonRole role = QMessageBox::YesRole;
    std::thread worker(
        [&] { role = CustomMessageBox().question(nullptr, QStringLiteral("Update"), QStringLiteral("m")); });
    // Joining first makes it valid to read `role`, which the worker writes.
    worker.join();
    EXPECT_EQ(role, QMessageBox::RejectRole);
    // The answerer is not asked either, so the refusal comes before any answer is looked up.
    EXPECT_EQ(answerer.count(), 0u);
    EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("Message box \"Update\" cannot be shown")), 1);
}

} // namespace
