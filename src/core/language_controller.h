#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

namespace velloria {

class Config;

// Translated texts by dotted key ("status.genaral.logging_in"), with English as the fallback.
// The current tree is replaced whole, never edited: a lookup keeps working on the tree it
// found at its start while another thread switches the language.
class LanguageController : public QObject {
    Q_OBJECT

public:
    using Tree = QJsonObject;
    using TreePtr = std::shared_ptr<const Tree>;
    // Shows the modal "Unsupported langauge" warning (one OK button) and returns after it
    // closed. The window installs one that uses its message boxes; core has no widgets.
    using WarningBox = std::function<void(const QString& title, const QString& text)>;

    explicit LanguageController(Config& config, QObject* parent = nullptr);
    // Reads the files from another folder (tests); the default is RESOURCE_DIR/translations.
    LanguageController(Config& config, const QString& translations_dir, QObject* parent = nullptr);

    bool check_translations_file() const;
    QStringList get_available_languages() const;
    TreePtr get_language_by_name(const QString& code) const;

    // The selector is a QComboBox (or anything with clear/addItem/findText/setCurrentIndex).
    template <typename Selector> void enumerate_languages(Selector* selector) const
    {
        selector->clear();
        for (const QString& entry : selector_entries())
            selector->addItem(entry);
    }

    template <typename Selector> void setup_initial_language(Selector* selector)
    {
        const QString code = begin_initial_language();
        const int index = selector->findText(code.toUpper());
        const int shown = index >= 0 ? index : selector->findText(QStringLiteral("EN"));
        if (shown >= 0)
            selector->setCurrentIndex(shown);
        finish_initial_language(code, index >= 0);
    }

    void set_warning_box(WarningBox box);

    // The value at the key path: a text (named placeholders filled from format_args when given),
    // or a group. Missing in the current tree: the fallback tree's value. Missing in both, or
    // no language chosen yet: default_value.
    QJsonValue get(const QString& key_path, const QJsonValue& default_value = QJsonValue(),
                   const QVariantMap& format_args = {}) const;
    // get() as text; a group or a missing key gives default_text.
    QString text(const QString& key_path, const QString& default_text = {}, const QVariantMap& format_args = {}) const;

    QString get_current_language() const;
    QString get_current_language_code() const;

    TreePtr current_tree() const { return current_.load(); }
    // The file of Qt's own texts (qtbase_<code>.qm: line-edit menus, file dialogs, standard
    // buttons) installed for the current language; empty for English or when none was found.
    QString qt_translation_file() const;
    TreePtr fallback_tree() const { return fallback_; }

    // Fills named placeholders "{name}" ("{{" and "}}" stand for braces). Answers false, leaving
    // *out untouched, when a placeholder names a missing argument or the braces do not pair.
    static bool format_named(const QString& text, const QVariantMap& args, QString* out);
    // Fills the empty pairs "{}" in order; callers use it for the texts with positional slots.
    static QString format_positional(const QString& text, const QStringList& args);

public Q_SLOTS:
    void on_language_changed(const QString& name);

Q_SIGNALS:
    void language_changed();

private:
    QStringList selector_entries() const;
    QString begin_initial_language();
    void finish_initial_language(const QString& code, bool found);
    void load_fallback();
    void set_current(TreePtr tree) { current_.store(std::move(tree)); }
    // Replaces the installed Qt translation with the one for the code (GUI thread).
    void switch_qt_translation(const QString& code);

    Config& config_;
    QString translations_path_;
    QString default_path_;
    TreePtr fallback_;
    std::atomic<TreePtr> current_;
    WarningBox warning_box_;
    QString translations_dir_;
    std::unique_ptr<QTranslator> qt_translator_;
};

// The one language controller of the process, created on the first call with get_config().
LanguageController& get_language_controller();

} // namespace velloria
