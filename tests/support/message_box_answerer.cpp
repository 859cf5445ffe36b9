/*
 * Answers message boxes without a user by way of the message box hook. The constructor installs a
 * callback and keeps the one it displaced, and the destructor puts that back, so nested objects
 * have to end in reverse order of creation.
 */
#include "support/message_box_answerer.h"

#include <gtest/gtest.h>

namespace velloria::test {

MessageBoxAnswerer::MessageBoxAnswerer(MessageBoxAnswer default_answer) : default_answer_(default_answer)
{
    previous_ = set_message_box_answerer([this](const MessageBoxRecord& record) { return answer(record); });
}

MessageBoxAnswerer::~MessageBoxAnswerer()
{
    set_message_box_answerer(std::move(previous_));
}

MessageBoxAnswerer& MessageBoxAnswerer::then_press(QMessageBox::ButtonRole role)
{
    queued_.push_back(MessageBoxAnswer::press(role));
    return *this;
}

MessageBoxAnswerer& MessageBoxAnswerer::then_close()
{
    queued_.push_back(MessageBoxAnswer::close());
    return *this;
}

const MessageBoxRecord& MessageBoxAnswerer::last() const
{
    static const MessageBoxRecord none;
    if (boxes_.empty()) {
        ADD_FAILURE() << "no message box was shown";
        return none;
    }
    return boxes_.back();
}

MessageBoxAnswer MessageBoxAnswerer::answer(const MessageBoxRecord& record)
{
    boxes_.push_back(record);
    // Runs before the queue is read, so the callback can still choose the answer to this very box
    // with then_press().
    if (on_shown)
        on_shown(record);
    MessageBoxAnswer next = default_answer_;
    if (!queued_.empty()) {
        next = queued_.front();
        queued_.pop_front();
    }
    // A missing role fails the test, yet the answer is still handed back.
    if (next.role && !record.has_role(*next.role))
        ADD_FAILURE() << "message box \"" << record.title.toStdString() << "\" has no button with the role "
                      << *next.role << " to press";
    return next;
}

} // namespace velloria::test
