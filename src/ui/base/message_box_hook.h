#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace velloria {

// What a message box showed, as built: one entry per button in the box's order.
struct MessageBoxButtonRecord {
    QString label;
    QMessageBox::ButtonRole role = QMessageBox::InvalidRole;
    QString style_sheet;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    bool has_icon = false;
};

struct MessageBoxRecord {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QWidget* parent = nullptr;
    std::vector<MessageBoxButtonRecord> buttons;

    QStringList labels() const;
    bool has_role(QMessageBox::ButtonRole role) const;
};

// How a box is answered: the first button with `role` is pressed, or, without a role, the box
// is closed with its window's close button.
struct MessageBoxAnswer {
    std::optional<QMessageBox::ButtonRole> role;

    static MessageBoxAnswer press(QMessageBox::ButtonRole button_role) { return {button_role}; }
    static MessageBoxAnswer close() { return {}; }
};

using MessageBoxAnswerFn = std::function<MessageBoxAnswer(const MessageBoxRecord&)>;

// The one seam between message boxes and tests: while an answerer is installed, every box is
// built as usual, shown without blocking and answered by it instead of the user. With none
// installed, boxes are ordinary modal boxes. Answers the answerer it replaced.
MessageBoxAnswerFn set_message_box_answerer(MessageBoxAnswerFn answerer);
bool has_message_box_answerer();

namespace message_box_detail {
// Runs a built box: by the answerer when one is installed, otherwise modally. `buttons` are the
// box's buttons in the order they were added. Answers the role of the button pressed,
// RejectRole when the box was closed without one.
QMessageBox::ButtonRole run_box(QMessageBox& box, const QList<QAbstractButton*>& buttons);
} // namespace message_box_detail

} // namespace velloria
