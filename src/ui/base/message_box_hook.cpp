/*
 * Runs a finished message box, either modally for the user or through an installed answerer. The
 * answerer is shared by the whole process under g_mutex; run_box takes a copy, passes it a record
 * of the box, then presses or closes the box as told. Both ways read the result from the box
 * itself.
 */
#include "ui/base/message_box_hook.h"

#include "log/logging.h"

#include <QAbstractButton>

#include <mutex>

namespace velloria {

namespace {

std::mutex g_mutex;
MessageBoxAnswerFn g_answerer;

// Returns a copy so that the lock is free while the answerer runs; one that installs another
// answerer would otherwise deadlock.
MessageBoxAnswerFn current_answerer()
{
    std::lock_guard lock(g_mutex);
    return g_answerer;
}

MessageBoxRecord record_of(const QMessageBox& box, const QList<QAbstractButton*>& buttons)
{
    MessageBoxRecord record;
    record.icon = box.icon();
    record.title = box.windowTitle();
    record.text = box.text();
    record.parent = box.parentWidget();
    for (QAbstractButton* button : buttons) {
        MessageBoxButtonRecord entry;
        entry.label = button->text();
        entry.role = box.buttonRole(button);
        entry.style_sheet = button->styleSheet();
        entry.cursor = button->cursor().shape();
        entry.has_icon = !button->icon().isNull();
        record.buttons.push_back(entry);
    }
    return record;
}

// Asks for the clicked button because exec() returns an opaque value for buttons added by text.
QMessageBox::ButtonRole role_of_result(const QMessageBox& box)
{
    QAbstractButton* clicked = box.clickedButton();
    return clicked ? box.buttonRole(clicked) : QMessageBox::RejectRole;
}

} // namespace

QStringList MessageBoxRecord::labels() const
{
    QStringList out;
    for (const MessageBoxButtonRecord& button : buttons)
        out << button.label;
    return out;
}

bool MessageBoxRecord::has_role(QMessageBox::ButtonRole role) const
{
    for (const MessageBoxButtonRecord& button : buttons) {
        if (button.role == role)
            return true;
    }
    return false;
}

// After the swap the parameter holds the previous answerer, which the caller can put back later;
// an empty function restores modal boxes.
MessageBoxAnswerFn set_message_box_answerer(MessageBoxAnswerFn answerer)
{
    std::lock_guard lock(g_mutex);
    std::swap(g_answerer, answerer);
    return answerer;
}

bool has_message_box_answerer()
{
    std::lock_guard lock(g_mutex);
    return static_cast<bool>(g_answerer);
}

namespace message_box_detail {

QMessageBox::ButtonRole run_box(QMessageBox& box, const QList<QAbstractButton*>& buttons)
{
    const MessageBoxAnswerFn answerer = current_answerer();
    if (!answerer) {
        box.exec();
        return role_of_result(box);
    }
    const MessageBoxAnswer answer = answerer(record_of(box, buttons));
    // Shown, so the box settles its escape button as it does for a user; the answer then goes
    // through the box's own handling of a press or a close.
    box.show();
    QAbstractButton* target = nullptr;
    if (answer.role) {
        for (QAbstractButton* button : buttons) {
            if (box.buttonRole(button) == *answer.role) {
                target = button;
                break;
            }
        }
        // Asking a Yes/No/Cancel box for AcceptRole ends here: the box is closed, Cancel counts as
        // clicked and the result is RejectRole.
        if (!target)
            log_warning(
                QStringLiteral("Message box \"%1\" has no button for the answer; closing it").arg(box.windowTitle()));
    }
    if (target)
        target->click();
    else
        box.close();
    // Qt ignores a close when a box has no escape button; hiding takes it off the screen even
    // then.
    box.hide();
    return role_of_result(box);
}

} // namespace message_box_detail

} // namespace velloria
