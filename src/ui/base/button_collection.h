#pragma once

#include "core/language_controller.h"

#include <QString>

class QPushButton;
class QWidget;

namespace velloria {

// Makes the styled push buttons of the message boxes, labelled from the language tree's
// "navigation" group; English labels when there is no tree or the tree lacks the entry.
class ButtonCollection {
public:
    using TreePtr = LanguageController::TreePtr;

    explicit ButtonCollection(TreePtr language_tree = nullptr);

    static const QString& default_style();
    // The label a standard name ("OK", "Cancel", "Browse...", ...) gets; other texts as given.
    QString label_for(const QString& text) const;

    // The caller owns the button (or its parent does). An empty style means the default one.
    QPushButton* create(const QString& text, const QString& icon_path = {}, const QString& style = {},
                        QWidget* parent = nullptr) const;

    QPushButton* ok_button(QWidget* parent = nullptr) const;
    QPushButton* cancel_button(QWidget* parent = nullptr) const;
    QPushButton* yes_button(QWidget* parent = nullptr) const;
    QPushButton* no_button(QWidget* parent = nullptr) const;
    QPushButton* apply_button(QWidget* parent = nullptr) const;
    QPushButton* save_button(QWidget* parent = nullptr) const;
    QPushButton* delete_button(QWidget* parent = nullptr) const;
    QPushButton* browse_button(QWidget* parent = nullptr) const;
    QPushButton* next_button(QWidget* parent = nullptr) const;
    QPushButton* back_button(QWidget* parent = nullptr) const;
    QPushButton* refresh_button(QWidget* parent = nullptr) const;

    // Buttons with no text and the given icon.
    QPushButton* icon_ok(const QString& icon_path, QWidget* parent = nullptr) const;
    QPushButton* icon_cancel(const QString& icon_path, QWidget* parent = nullptr) const;
    QPushButton* icon_custom(const QString& icon_path, QWidget* parent = nullptr) const;

    void _update_language(TreePtr language_tree);
    TreePtr language_tree() const { return language_tree_; }

private:
    TreePtr language_tree_;
};

} // namespace velloria
