/*
 * Carries UserPrompt calls over to CustomMessageBox and turns the button role that comes back into
 * an Answer. Once install has run, the factory makes each prompt with its own set of button
 * labels.
 */
#include "ui/base/message_box_prompt.h"

#include "core/language_controller.h"

namespace velloria {

namespace {

// Roles without an Answer of their own become Reject, so a box that could not be shown counts as a
// refusal.
UserPrompt::Answer answer_of(QMessageBox::ButtonRole role)
{
    switch (role) {
    case QMessageBox::AcceptRole: return UserPrompt::Answer::Accept;
    case QMessageBox::YesRole: return UserPrompt::Answer::Yes;
    case QMessageBox::NoRole: return UserPrompt::Answer::No;
    default: return UserPrompt::Answer::Reject;
    }
}

// The fallback tree serves while no current tree is set.
LanguageController::TreePtr current_buttons()
{
    LanguageController& controller = get_language_controller();
    if (auto tree = controller.current_tree())
        return tree;
    return controller.fallback_tree();
}

} // namespace

UserPrompt::Answer MessageBoxPrompt::information(QWidget* parent, const QString& title, const QString& message)
{
    return answer_of(box_.information(parent, title, message));
}

UserPrompt::Answer MessageBoxPrompt::warning(QWidget* parent, const QString& title, const QString& message)
{
    return answer_of(box_.warning(parent, title, message));
}

UserPrompt::Answer MessageBoxPrompt::critical(QWidget* parent, const QString& title, const QString& message)
{
    return answer_of(box_.critical(parent, title, message));
}

UserPrompt::Answer MessageBoxPrompt::question(QWidget* parent, const QString& title, const QString& message)
{
    return answer_of(box_.question(parent, title, message));
}

void MessageBoxPrompt::install()
{
    // The tree is looked up when a prompt is made, not at install, so later prompts follow a
    // language change. A null tree gives the English labels.
    UserPrompt::set_factory([](Buttons buttons) -> std::unique_ptr<UserPrompt> {
        return std::make_unique<MessageBoxPrompt>(
            ButtonCollection(buttons == Buttons::English ? nullptr : current_buttons()));
    });
}

} // namespace velloria
