/*
 * Serves the program's texts from JSON translation trees, looked up by dotted key path in the
 * current language and then in an English fallback. At start-up begin_initial_language supplies
 * the stored code and finish_initial_language applies the outcome of the selector's search for it;
 * later choices come through on_language_changed. Each switch replaces the current tree and Qt's
 * own translator before language_changed is emitted, so listeners can fetch new texts at once.
 * Until a first language is set, lookups return the caller's default.
 */
#include "core/language_controller.h"

#include "core/config.h"
#include "core/path_utils.h"
#include "log/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLibraryInfo>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace velloria {

namespace {

const QString kUnsupportedTitle = QStringLiteral("Unsupported langauge");

// Null means the file could not be opened; an empty file gives empty data, which parse_object then
// rejects. A leading UTF-8 byte order mark is dropped so that the parser and the name scan both
// start at the JSON text.
std::optional<QByteArray> read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    return data;
}

std::optional<QJsonObject> parse_object(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// QJsonObject keeps its members sorted by name; the member names of the top-level object in the
// order the file writes them come from a scan of the (already validated) text.
QStringList top_level_names(const QByteArray& data)
{
    QStringList names;
    int depth = 0;
    bool expect_name = false;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data.at(i);
        if (c == '"') {
            const qsizetype start = i;
            // Runs to the closing quote, stepping over escaped characters, so braces, commas and
            // \" inside a string never disturb the depth or end it early.
            for (++i; i < data.size() && data.at(i) != '"'; ++i) {
                if (data.at(i) == '\\')
                    ++i;
            }
            // Only a string following the outer brace or a comma at depth 1 is a name. For
            // {"en":{"a":"b"},"de":{}} this yields en and de, while a and b are passed over at
            // depth 2.
            if (depth == 1 && expect_name) {
                const QByteArray quoted = data.mid(start, i - start + 1);
                // Wrapped in an array, the quoted name is a complete document, so the JSON parser
                // itself decodes its escapes.
                const QJsonDocument doc = QJsonDocument::fromJson("[" + quoted + "]");
                const QString name = doc.array().at(0).toString();
                if (!names.contains(name))
                    names.append(name);
                expect_name = false;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
            if (depth == 1)
                expect_name = true;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expect_name = true;
        }
    }
    return names;
}

// The value at the dotted path, or the name of the first part that is missing.
struct Walk {
    std::optional<QJsonValue> value;
    QString missing;
};

// With a tree holding "menu" but no "file" inside it, "menu.file.open" stops with missing set to
// "file". Reaching a text or number while parts remain also counts as missing, and a name that
// itself contains a dot cannot be reached.
Walk walk(const QJsonObject& tree, const QString& key_path)
{
    QJsonValue node(tree);
    for (const QString& part : key_path.split(QLatin1Char('.'))) {
        if (!node.isObject() || !node.toObject().contains(part))
            return {std::nullopt, part};
        node = node.toObject().value(part);
    }
    return {node, {}};
}

} // namespace

LanguageController::LanguageController(Config& config, QObject* parent)
    : LanguageController(config, get_resource_root() + QStringLiteral("/translations"), parent)
{
}

LanguageController::LanguageController(Config& config, const QString& translations_dir, QObject* parent)
    : QObject(parent), config_(config),
      translations_path_(QDir(translations_dir).filePath(QStringLiteral("translate.json"))),
      default_path_(QDir(translations_dir).filePath(QStringLiteral("en.json"))), translations_dir_(translations_dir)
{
    if (!check_translations_file())
        log_warning(QStringLiteral("Translations file does not exist at initialization."));
    set_current(nullptr);
    load_fallback();
}

// On failure fallback_ is left as it was. A valid file without an "en" object gives an empty tree,
// not a null one, in which every lookup misses.
void LanguageController::load_fallback()
{
    if (!QFileInfo::exists(default_path_)) {
        log_error(QStringLiteral("Default language file not found."));
        return;
    }
    const auto data = read_file(default_path_);
    const auto root = data ? parse_object(*data) : std::nullopt;
    if (!root) {
        log_error(QStringLiteral("Failed to load default language: Invalid JSON."));
        return;
    }
    log_info(QStringLiteral("Default language (EN) loaded successfully."));
    fallback_ = std::make_shared<const Tree>(root->value(QStringLiteral("en")).toObject());
}

bool LanguageController::check_translations_file() const
{
    return QFileInfo(translations_path_).isFile();
}

// A missing file still offers "en", whereas a file that cannot be read or parsed offers nothing.
// Names keep the order of the file; selector_entries sorts them.
QStringList LanguageController::get_available_languages() const
{
    if (!check_translations_file()) {
        log_warning(QStringLiteral("Translations file not found."));
        return {QStringLiteral("en")};
    }
    const auto data = read_file(translations_path_);
    if (!data || !parse_object(*data))
        return {};
    return top_level_names(*data);
}

// Reads and parses the file on each call. The code must match the member name exactly, case
// included, which is why callers lower-case it first. Null covers a missing or invalid file as
// well as a code that is absent or not an object.
LanguageController::TreePtr LanguageController::get_language_by_name(const QString& code) const
{
    if (!check_translations_file()) {
        log_warning(QStringLiteral("Translations file not found."));
        return nullptr;
    }
    const auto data = read_file(translations_path_);
    const auto root = data ? parse_object(*data) : std::nullopt;
    if (!root || !root->value(code).isObject())
        return nullptr;
    return std::make_shared<const Tree>(root->value(code).toObject());
}

// Entries are upper case for display, such as DE and EN; on_language_changed and
// finish_initial_language lower-case them again before the lookup.
QStringList LanguageController::selector_entries() const
{
    QStringList codes = get_available_languages();
    std::sort(codes.begin(), codes.end());
    for (QString& code : codes)
        code = code.toUpper();
    return codes;
}

// Must be set before finish_initial_language for an unsupported language to be shown to the user;
// otherwise it is only logged.
void LanguageController::set_warning_box(WarningBox box)
{
    warning_box_ = std::move(box);
}

QString LanguageController::begin_initial_language()
{
    const QString code = config_.get_language();
    log_info(QStringLiteral("Setting up initial language: %1").arg(code));
    return code;
}

// A found code is applied without being written back to the settings. Otherwise English is applied
// and stored, so the next start asks for "en" and not the unsupported code again.
void LanguageController::finish_initial_language(const QString& code, bool found)
{
    if (found) {
        set_current(get_language_by_name(code.toLower()));
        switch_qt_translation(code.toLower());
        log_info(QStringLiteral("Initial language set to: %1").arg(code));
        Q_EMIT language_changed();
        return;
    }
    log_warning(QStringLiteral("Language code '%1' not found in combo box.").arg(code));
    log_warning(QStringLiteral("Defaulting to EN language"));
    set_current(get_language_by_name(QStringLiteral("en")));
    switch_qt_translation(QStringLiteral("en"));
    config_.set_language(QStringLiteral("en"));
    const QString message =
        QStringLiteral("Language code '%1' not supported by the app.\n\nDefauting to EN language").arg(code);
    // Called before the signal, so listeners hear of the change to English only once the box
    // returns.
    if (warning_box_)
        warning_box_(kUnsupportedTitle, message);
    else
        log_warning(QStringLiteral("No message box available for: %1").arg(kUnsupportedTitle));
    Q_EMIT language_changed();
}

void LanguageController::on_language_changed(const QString& name)
{
    // A selector being cleared or refilled reports an empty text; that is no choice of language.
    if (name.trimmed().isEmpty())
        return;
    log_info(QStringLiteral("Language change requested: %1").arg(name));
    const QString code = name.trimmed().toLower();
    set_current(get_language_by_name(code));
    switch_qt_translation(code);
    // Stored before the signal, because get_current_language reads the settings and a listener may
    // ask for it.
    config_.set_language(code);
    Q_EMIT language_changed();
}

void LanguageController::switch_qt_translation(const QString& code)
{
    if (!QCoreApplication::instance())
        return;
    // The previous translator goes first, even when nothing replaces it: after a switch to English
    // or to a language without a Qt file, Qt's texts return to English instead of staying in the
    // old language.
    if (qt_translator_) {
        QCoreApplication::removeTranslator(qt_translator_.get());
        qt_translator_.reset();
    }
    // Qt's texts are English already.
    if (code == QLatin1String("en"))
        return;
    // A package may ship the file beside our own translations (Windows); Linux has Qt's folder.
    auto translator = std::make_unique<QTranslator>();
    const QString name = QStringLiteral("qtbase_%1").arg(code);
    // The program's own folder is tried first, so a shipped qtbase file wins over the one in Qt's
    // folder.
    for (const QString& dir : {translations_dir_, QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        if (translator->load(name, dir)) {
            QCoreApplication::installTranslator(translator.get());
            // installTranslator does not take ownership, so the member must keep the object alive
            // while it is installed. Moving the pointer leaves the object's address unchanged.
            qt_translator_ = std::move(translator);
            log_info(QStringLiteral("Qt translation loaded: %1").arg(qt_translation_file()));
            return;
        }
    }
    log_warning(QStringLiteral("No Qt translation for language: %1").arg(code));
}

QString LanguageController::qt_translation_file() const
{
    return qt_translator_ ? qt_translator_->filePath() : QString();
}

QJsonValue LanguageController::get(const QString& key_path, const QJsonValue& default_value,
                                   const QVariantMap& format_args) const
{
    // Shared by both lookups. Without arguments a text is returned as stored, doubled braces
    // included; if formatting fails, the unfilled text is returned rather than the default.
    const auto fill = [&](QJsonValue value) {
        if (format_args.isEmpty() || !value.isString() || !value.toString().contains(QLatin1Char('{')))
            return value;
        QString filled;
        if (!format_named(value.toString(), format_args, &filled)) {
            log_warning(QStringLiteral("Failed to format key '%1'").arg(key_path));
            return value;
        }
        return QJsonValue(filled);
    };

    // Loaded once and held for the whole lookup, so a language switch meanwhile cannot free or
    // swap the tree being walked. With no current tree the default is returned at once and the
    // fallback is not consulted.
    const TreePtr tree = current_.load();
    if (!tree) {
        log_warning(QStringLiteral("%1 not found.").arg(key_path));
        return default_value;
    }
    const Walk found = walk(*tree, key_path);
    if (found.value)
        return fill(*found.value);

    log_warning(QStringLiteral("Missing translation: '%1'.Using default language.").arg(found.missing));
    if (fallback_) {
        const Walk fallback = walk(*fallback_, key_path);
        if (fallback.value)
            return fill(*fallback.value);
    }
    log_warning(QStringLiteral("%1 not found.").arg(key_path));
    return default_value;
}

// The null default passed to get makes a missing key and a non-text value look alike, and both
// give default_text. That text is returned as it is, without format_args applied.
QString LanguageController::text(const QString& key_path, const QString& default_text,
                                 const QVariantMap& format_args) const
{
    const QJsonValue value = get(key_path, QJsonValue(), format_args);
    return value.isString() ? value.toString() : default_text;
}

// Answers from the settings, not from the loaded tree, so it can name a language even while no
// tree is set.
QString LanguageController::get_current_language() const
{
    return config_.get_language();
}

QString LanguageController::get_current_language_code() const
{
    return config_.get_language();
}

// Replaces {name} from args and turns {{ and }} into single braces: "{{{n}}}" with n = 5 gives
// "{5}". Returns false for an unclosed or lone brace, an empty name or an unknown one, and then
// leaves *out untouched.
bool LanguageController::format_named(const QString& text, const QVariantMap& args, QString* out)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool doubled = i + 1 < text.size() && text.at(i + 1) == c;
        if (c == QLatin1Char('{')) {
            if (doubled) {
                result += c;
                ++i;
                continue;
            }
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            if (close < 0)
                return false;
            QString name = text.mid(i + 1, close - i - 1);
            // Anything after a colon or exclamation mark is cut off and has no effect: {count:03d}
            // is looked up as count and inserted as plain text.
            const qsizetype spec = name.indexOf(QRegularExpression(QStringLiteral("[:!]")));
            if (spec >= 0)
                name.truncate(spec);
            if (name.isEmpty() || !args.contains(name))
                return false;
            result += args.value(name).toString();
            // Continues after the closing brace. The inserted value is not scanned, so braces
            // inside it stay as they are.
            i = close;
        } else if (c == QLatin1Char('}')) {
            if (!doubled)
                return false;
            result += c;
            ++i;
        } else {
            result += c;
        }
    }
    *out = result;
    return true;
}

// Surplus arguments are ignored and surplus {} markers remain in the text.
QString LanguageController::format_positional(const QString& text, const QStringList& args)
{
    QString result = text;
    qsizetype from = 0;
    for (const QString& arg : args) {
        const qsizetype at = result.indexOf(QLatin1String("{}"), from);
        if (at < 0)
            break;
        result.replace(at, 2, arg);
        // Searching resumes behind the inserted argument, so a {} within it is not filled by the
        // next one: "{} of {}" with "{}" and "3" gives "{} of 3".
        from = at + arg.size();
    }
    return result;
}

LanguageController& get_language_controller()
{
    // Created on the first call and never deleted, so its destructor does not run at process exit.
    static LanguageController* const controller = new LanguageController(get_config());
    return *controller;
}

} // namespace velloria
