/*
 * Builds message boxes with buttons from one ButtonCollection and reports the role of the button
 * that ended them. The four modal calls differ only in icon and choices: show_box fills a box,
 * add_buttons gives it buttons, and run_box shows it and returns the role. notice returns at once
 * with its box still open, except where it falls back on show_box.
 */
#include "ui/base/custom_message_box.h"

#include "ui/base/message_box_hook.h"

#include "log/logging.h"

#include <QApplication>
#include <QPushButton>
#include <QThread>

#include <memory>

namespace velloria {

CustomMessageBox::CustomMessageBox(ButtonCollection buttons) : buttons_(std::move(buttons)) {}

QMessageBox::ButtonRole CustomMessageBox::information(QWidget* parent, const QString& title, const QString& message)
{
    return show_box(parent, QMessageBox::Information, title, message, {Choice::Ok});
}

QMessageBox::ButtonRole CustomMessageBox::warning(QWidget* parent, const QString& title, const QString& message)
{
    return show_box(parent, QMessageBox::Warning, title, message, {Choice::Ok});
}

QMessageBox::ButtonRole CustomMessageBox::critical(QWidget* parent, const QString& title, const QString& message)
{
    return show_box(parent, QMessageBox::Critical, title, message, {Choice::Ok});
}

QMessageBox::ButtonRole CustomMessageBox::question(QWidget* parent, const QString& title, const QString& message)
{
    return show_box(parent, QMessageBox::Question, title, message, {Choice::Yes, Choice::No, Choice::Cancel});
}

// Labels are copied when a box is built, so one already open keeps its old ones.
void CustomMessageBox::update_language(ButtonCollection::TreePtr language_tree)
{
    buttons_._update_language(std::move(language_tree));
}

QMessageBox::ButtonRole CustomMessageBox::show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                   const QString& message, std::initializer_list<Choice> choices)
{
    // Widgets exist only on the GUI thread; anywhere else the box would bring the process down.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        // RejectRole keeps a question that could not be shown from counting as a Yes.
        log_error(QStringLiteral("Message box \"%1\" cannot be shown off the GUI thread: %2").arg(title, message));
        return QMessageBox::RejectRole;
    }
    QMessageBox box(parent);
    box.setIcon(icon);
    box.setWindowTitle(title);
    box.setText(message);
    return message_box_detail::run_box(box, add_buttons(box, choices));
}

void CustomMessageBox::notice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message)
{
    // show_box lets an installed answerer reply, or logs the text off the GUI thread.
    if (has_message_box_answerer() || !qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        show_box(parent, icon, title, message, {Choice::Ok});
        return;
    }
    auto* box = new QMessageBox(parent);
    // No pointer to this box is kept, so closing it must free it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setText(message);
    add_buttons(*box, {Choice::Ok});
    // A QMessageBox starts out modal; this has to be changed before it is shown.
    box->setModal(false);
    box->show();
}

QList<QAbstractButton*> CustomMessageBox::add_buttons(QMessageBox& box, std::initializer_list<Choice> choices) const
{
    QList<QAbstractButton*> added_buttons;
    // The button from buttons_ is only a pattern, deleted at the end of each turn; the box creates
    // and owns the real one.
    for (const Choice choice : choices) {
        std::unique_ptr<QPushButton> made;
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        switch (choice) {
        case Choice::Ok:
            made.reset(buttons_.ok_button());
            role = QMessageBox::AcceptRole;
            break;
        case Choice::Yes:
            made.reset(buttons_.yes_button());
            role = QMessageBox::YesRole;
            break;
        case Choice::No:
            made.reset(buttons_.no_button());
            role = QMessageBox::NoRole;
            break;
        case Choice::Cancel:
            // As the only RejectRole button this is Qt's escape button, so closing a question
            // gives RejectRole. Where OK stands alone, OK is the escape button and closing gives
            // AcceptRole.
            made.reset(buttons_.cancel_button());
            role = QMessageBox::RejectRole;
            break;
        }
        QPushButton* added = box.addButton(made->text(), role);
        added->setStyleSheet(made->styleSheet());
        added->setCursor(made->cursor());
        if (!made->icon().isNull())
            added->setIcon(made->icon());
        added_buttons << added;
    }
    return added_buttons;
}

} // namespace velloria
