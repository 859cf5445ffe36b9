#pragma once

#include "ui/base/message_box_hook.h"

#include <deque>
#include <functional>
#include <vector>

namespace velloria::test {

// Answers every message box shown while it lives, in place of a user: the queued answers in
// order, then the default one (closing the box unless told otherwise). Records each box.
// Restores the answerer it replaced when it goes.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(MessageBoxAnswer default_answer = MessageBoxAnswer::close());
    ~MessageBoxAnswerer();
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

    MessageBoxAnswerer& then_press(QMessageBox::ButtonRole role);
    MessageBoxAnswerer& then_close();

    const std::vector<MessageBoxRecord>& boxes() const { return boxes_; }
    std::size_t count() const { return boxes_.size(); }
    // The last box shown; fails the test when there was none.
    const MessageBoxRecord& last() const;
    void clear() { boxes_.clear(); }
    // Called as each box opens, before it is answered: what the program shows behind it.
    std::function<void(const MessageBoxRecord&)> on_shown;

private:
    MessageBoxAnswer answer(const MessageBoxRecord& record);

    MessageBoxAnswer default_answer_;
    std::deque<MessageBoxAnswer> queued_;
    std::vector<MessageBoxRecord> boxes_;
    MessageBoxAnswerFn previous_;
};

} // namespace velloria::test
