/*
 * Builds push buttons whose text is looked up by a standard English name. The named makers and the
 * icon makers all go through create(), which asks label_for() for the text and then sets icon,
 * style and cursor. The language tree is the one piece of state; replacing it affects only buttons
 * made afterwards.
 */
#include "ui/base/button_collection.h"

#include <QIcon>
#include <QJsonObject>
#include <QPushButton>

#include <array>

namespace velloria {

namespace {

// `name` is what callers pass, `key` is the entry in the tree's "navigation" group, and `fallback`
// is the label used when the tree has no text for it.
struct StandardButton {
    const char* name;
    const char* key;
    const char* fallback;
};

// Names are matched exactly, including case and dots. The size must follow the number of rows: a
// larger one would add rows of null pointers.
constexpr std::array<StandardButton, 11> kStandardButtons{{
    {"OK", "ok", "Ok"},
    {"Cancel", "cancel", "Cancel"},
    {"Yes", "yes", "Yes"},
    {"No", "no", "No"},
    {"Apply", "apply_button", "Apply"},
    {"Save", "save_button", "Save"},
    {"Delete", "delete_button", "Delete"},
    {"Browse...", "browse_button", "Browse..."},
    {"Next", "next_button", "Next"},
    {"Back", "back_button", "Back"},
    {"Refresh", "refresh_button", "Refresh"},
}};

} // namespace

ButtonCollection::ButtonCollection(TreePtr language_tree) : language_tree_(std::move(language_tree)) {}

const QString& ButtonCollection::default_style()
{
    // Built on first use and kept until the program ends, so the returned reference stays valid
    // for callers.
    static const QString style = QStringLiteral("QPushButton {\n"
                                                "    padding: 6px 12px;\n"
                                                "    border-radius: 6px;\n"
                                                "    border: 1px solid #555;\n"
                                                "}\n"
                                                "QPushButton:hover {\n"
                                                "    background-color: rgba(255, 255, 255, 0.1);\n"
                                                "}\n");
    return style;
}

QString ButtonCollection::label_for(const QString& text) const
{
    for (const StandardButton& button : kStandardButtons) {
        if (text != QLatin1String(button.name))
            continue;
        if (language_tree_) {
            // A tree without the entry still gets a labelled button: the English one.
            const QJsonValue label =
                language_tree_->value(QLatin1String("navigation")).toObject().value(QLatin1String(button.key));
            if (label.isString())
                return label.toString();
        }
        return QString::fromLatin1(button.fallback);
    }
    // No standard name matched: the text is its own label. This is also how the icon buttons'
    // empty text stays empty.
    return text;
}

QPushButton* ButtonCollection::create(const QString& text, const QString& icon_path, const QString& style,
                                      QWidget* parent) const
{
    auto* button = new QPushButton(label_for(text), parent);
    if (!icon_path.isEmpty())
        button->setIcon(QIcon(icon_path));
    // The given style replaces the default one completely; the two are not merged.
    button->setStyleSheet(style.isEmpty() ? default_style() : style);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Passes the standard name, not a finished label; label_for() translates it at the moment the
// button is made. The other named makers work the same way.
QPushButton* ButtonCollection::ok_button(QWidget* parent) const
{
    return create(QStringLiteral("OK"), {}, {}, parent);
}
QPushButton* ButtonCollection::cancel_button(QWidget* parent) const
{
    return create(QStringLiteral("Cancel"), {}, {}, parent);
}
QPushButton* ButtonCollection::yes_button(QWidget* parent) const
{
    return create(QStringLiteral("Yes"), {}, {}, parent);
}
QPushButton* ButtonCollection::no_button(QWidget* parent) const
{
    return create(QStringLiteral("No"), {}, {}, parent);
}
QPushButton* ButtonCollection::apply_button(QWidget* parent) const
{
    return create(QStringLiteral("Apply"), {}, {}, parent);
}
QPushButton* ButtonCollection::save_button(QWidget* parent) const
{
    return create(QStringLiteral("Save"), {}, {}, parent);
}
QPushButton* ButtonCollection::delete_button(QWidget* parent) const
{
    return create(QStringLiteral("Delete"), {}, {}, parent);
}
QPushButton* ButtonCollection::browse_button(QWidget* parent) const
{
    // The three dots belong to the name. "Browse" alone would match no row and would stay
    // untranslated.
    return create(QStringLiteral("Browse..."), {}, {}, parent);
}
QPushButton* ButtonCollection::next_button(QWidget* parent) const
{
    return create(QStringLiteral("Next"), {}, {}, parent);
}
QPushButton* ButtonCollection::back_button(QWidget* parent) const
{
    return create(QStringLiteral("Back"), {}, {}, parent);
}
QPushButton* ButtonCollection::refresh_button(QWidget* parent) const
{
    return create(QStringLiteral("Refresh"), {}, {}, parent);
}

// The three icon makers build the same kind of button and differ in name only; the picture comes
// from the caller.
QPushButton* ButtonCollection::icon_ok(const QString& icon_path, QWidget* parent) const
{
    return create(QString(), icon_path, {}, parent);
}
QPushButton* ButtonCollection::icon_cancel(const QString& icon_path, QWidget* parent) const
{
    return create(QString(), icon_path, {}, parent);
}
QPushButton* ButtonCollection::icon_custom(const QString& icon_path, QWidget* parent) const
{
    return create(QString(), icon_path, {}, parent);
}

// Buttons that already exist keep their old labels. A null tree is allowed and brings back the
// English ones.
void ButtonCollection::_update_language(TreePtr language_tree)
{
    language_tree_ = std::move(language_tree);
}

} // namespace velloria
