#pragma once

#include "ui/base/button_collection.h"

#include <QMessageBox>
#include <QString>

#include <initializer_list>

class QWidget;

namespace velloria {

// The information, warning, critical and question boxes of the whole program, with buttons
// from one ButtonCollection. Each call shows a modal box and returns once it is closed.
class CustomMessageBox {
public:
    explicit CustomMessageBox(ButtonCollection buttons = ButtonCollection());

    // One OK button (AcceptRole). Answer the role of the button pressed.
    QMessageBox::ButtonRole information(QWidget* parent, const QString& title, const QString& message);
    QMessageBox::ButtonRole warning(QWidget* parent, const QString& title, const QString& message);
    QMessageBox::ButtonRole critical(QWidget* parent, const QString& title, const QString& message);
    // Yes (YesRole), No (NoRole), Cancel (RejectRole). RejectRole when closed without a button;
    // callers go on only on YesRole.
    QMessageBox::ButtonRole question(QWidget* parent, const QString& title, const QString& message);

    // A box with one OK button that does not wait for its answer: shown, and left to the user.
    void notice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message);

    void update_language(ButtonCollection::TreePtr language_tree);
    const ButtonCollection& buttons() const { return buttons_; }

private:
    enum class Choice { Ok, Yes, No, Cancel };

    QMessageBox::ButtonRole show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& message, std::initializer_list<Choice> choices);
    QList<QAbstractButton*> add_buttons(QMessageBox& box, std::initializer_list<Choice> choices) const;

    ButtonCollection buttons_;
};

} // namespace velloria
