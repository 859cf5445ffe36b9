/*
 * Runs LanguageController against translation files, both the shipped pair and small ones written
 * into a temporary folder for a single test. A typical test writes translate.json and en.json,
 * builds a controller on the fixture's Config and folder, switches language, and then checks
 * returned texts, emitted signals, stored settings and captured log lines. translate.json holds
 * one tree per language, while en.json supplies the fallback tree used when the chosen language
 * lacks a key. The fixture captures the log before a controller exists, so messages from
 * construction count too. The last test leaves single-threaded use and looks texts up from eight
 * threads during language switches.
 */
#include "core/config.h"
#include "core/language_controller.h"
#include "log/logging.h"
#include "platform/credential_store_memory.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velloria;

namespace {

// Every key the window and the sources look up.
const char* const kKeysInUse[] = {
    "appName",
    "auth.emailPlaceholder",
    "auth.logInButton",
    "auth.logOutButton",
    "auth.passwordPlaceholder",
    "dialog.critical.sytsem_tray_unavailable_message",
    "dialog.critical.sytsem_tray_unavailable_title",
    "dialog.info.collection_empty_message",
    "dialog.info.collection_empty_title",
    "dialog.info.icon_tray_message",
    "dialog.info.icon_tray_title",
    "dialog.info.invalide_login_info_message",
    "dialog.info.invalide_login_info_title",
    "dialog.info.login_failed_message",
    "dialog.info.login_failed_title",
    "dialog.info.login_successfull_message",
    "dialog.info.login_successfull_title",
    "dialog.info.no_login_fvrt_message",
    "dialog.info.no_login_fvrt_title",
    "dialog.info.no_video_found_in_local_message",
    "dialog.info.no_video_found_in_local_title",
    "dialog.info.no_wallpaper_found_in_local_message",
    "dialog.info.no_wallpaper_found_in_local_title",
    "dialog.info.reset_success_message",
    "dialog.info.reset_success_title",
    "dialog.info.scheduler_active_message",
    "dialog.info.scheduler_active_title",
    "dialog.qustions.confirm_exit_dialog",
    "dialog.qustions.confirm_exit_title",
    "dialog.qustions.confirm_reset_dia",
    "dialog.qustions.confirm_reset_title",
    "dialog.warning.empty_url_field_message",
    "dialog.warning.empty_url_field_title",
    "dialog.warning.file_not_exist_message",
    "dialog.warning.file_not_exist_title",
    "dialog.warning.file_not_found_message",
    "dialog.warning.folder_not_found_title",
    "dialog.warning.invalid_path_message",
    "dialog.warning.invalid_path_title",
    "dialog.warning.invalid_url_message",
    "dialog.warning.invalid_url_title",
    "dialog.warning.no_wallpaper_found_for_scheduler_messges.all",
    "dialog.warning.no_wallpaper_found_for_scheduler_messges.no_mp4",
    "dialog.warning.no_wallpaper_found_for_scheduler_messges.no_wallpapers",
    "dialog.warning.no_wallpaper_found_for_scheduler_title",
    "dialog.warning.offile_shuffle_message",
    "dialog.warning.offile_shuffle_title",
    "dialog.warning.sheduler_error_message",
    "dialog.warning.sheduler_error_title",
    "dialog.warning.unsupported_file_message",
    "dialog.warning.unsupported_file_title",
    "dialog.warning.unsupported_url_message",
    "dialog.warning.unsupported_url_title",
    "navigation.browseWallpapersButton",
    "navigation.shuffleAnimatedButton",
    "navigation.shuffleWallpaperButton",
    "navigation.ok",
    "navigation.cancel",
    "navigation.yes",
    "navigation.no",
    "navigation.apply_button",
    "navigation.save_button",
    "navigation.delete_button",
    "navigation.browse_button",
    "navigation.next_button",
    "navigation.back_button",
    "navigation.refresh_button",
    "settings.autoChangeHeader",
    "settings.enabledLabel",
    "settings.favoriteWallpapersButton",
    "settings.intervalLabel",
    "settings.myCollectionButton",
    "settings.rangeAllButton",
    "settings.rangeHeader",
    "settings.rangeMp4Button",
    "settings.rangeWallpaperButton",
    "settings.resetButton",
    "settings.startButton",
    "settings.stopButton",
    "settings.superWallpaperButton",
    "settings.wallpaperSourceLabel",
    "status.genaral.applying_wallpaper_from_URI",
    "status.genaral.connecting_to_server",
    "status.genaral.download_failed",
    "status.genaral.downloading_wallpaper",
    "status.genaral.empty_frvt_collection",
    "status.genaral.failed_to_change_wallpaper",
    "status.genaral.failed_to_open_range_type_folder",
    "status.genaral.fetching_online_wallpaper",
    "status.genaral.image_applied",
    "status.genaral.invalid_credential",
    "status.genaral.invalid_media_file",
    "status.genaral.language_changed",
    "status.genaral.logging_in",
    "status.genaral.login_failed",
    "status.genaral.login_successfull",
    "status.genaral.logout_successfull",
    "status.genaral.online_wallpaper_set",
    "status.genaral.opened_range_type_range_folder",
    "status.genaral.playing_video",
    "status.genaral.range",
    "status.genaral.range_with_file",
    "status.genaral.range_with_range_type",
    "status.genaral.reset_cancelled",
    "status.genaral.reset_completed_successfully",
    "status.genaral.scheduler_disabled",
    "status.genaral.scheduler_enabled",
    "status.genaral.scheduler_failed_no_matching_wallpapers",
    "status.genaral.scheduler_set_for_favorite_collection",
    "status.genaral.scheduler_set_for_super_collection",
    "status.genaral.scheduler_set_to_use_entire_collection",
    "status.genaral.scheduler_stopped",
    "status.genaral.unable_to_connect",
    "status.genaral.unable_to_find_wallpaper",
    "status.genarel.scheduler_started_but_failed",
    "uploadSection.addFilesHeader",
    "uploadSection.dragDropInstruction",
    "uploadSection.imagesOrVideoURLHeader",
    "uploadSection.loadButton",
    "uploadSection.setAsWallpaperButton",
    "uploadSection.supportedFormatsHint",
    "uploadSection.urlHelperText",
};

// The ASSERT returns from this helper alone: a file that cannot be opened marks the test as
// failed, but the caller carries on with its next line. Truncate lets a test write the same path
// twice without old bytes staying behind the new ones. The QFile closes on return, so the data can
// be read as soon as the call ends.
void write_file(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Collects the brace groups of a text, braces included, for comparing two translations. Sorting
// makes word order irrelevant, since a translation may move its slots: "{b} in {a}" and "{a}: {b}"
// both give {a}, {b}. Duplicates stay, so a text with two "{}" differs from a text with one.
QStringList placeholders(const QString& text)
{
    // Static, so the pattern is compiled once for the many calls. The class excludes both braces,
    // which keeps a match within one innermost pair and also accepts the empty "{}".
    static const QRegularExpression braces(QStringLiteral("\\{[^{}]*\\}"));
    QStringList found;
    for (auto it = braces.globalMatch(text); it.hasNext();)
        found.append(it.next().captured(0));
    found.sort();
    return found;
}

// Gives each test empty settings, a running log capture, a Config with in-memory credentials and a
// folder of its own. No controller is built here, because the tests differ in which files must be
// there first.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QSettings persist beyond the process, so a language stored by an earlier test or run
        // would still be found. They are emptied before the Config is created.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velloria"),
                  QStringLiteral("VelloriaApp"))
            .clear();
        // Starts before any test can build a controller, so that lines logged during its
        // construction are captured as well.
        log = std::make_unique<test::LogCapture>();
        config = std::make_unique<Config>(std::make_shared<MemoryCredentialStore>());
        dir = test::make_temp_dir(QStringLiteral("translations"));
    }
    // Ends the capture while the Config still exists; left to the destructors, it would go last,
    // because members are destroyed in reverse order of declaration.
    void TearDown() override { log.reset(); }

    // A null array leaves that file unwritten, while an empty but non-null one would produce an
    // empty file. Files from an earlier call in the same test stay unless they are overwritten.
    void write_translations(const QByteArray& translate, const QByteArray& en)
    {
        if (!translate.isNull())
            write_file(dir + QStringLiteral("/translate.json"), translate);
        if (!en.isNull())
            write_file(dir + QStringLiteral("/en.json"), en);
    }
    // Tests call this once the folder holds the files they want, and make a further controller
    // after changing them. All controllers of a test share the fixture's Config and must be gone
    // before it is.
    std::unique_ptr<LanguageController> controller() { return std::make_unique<LanguageController>(*config, dir); }

    // The two trees differ on purpose. "only_pl" and "only_en" exist in one language each, "bad"
    // names a placeholder that no test supplies, and "slot" has a positional one. "pl" stands
    // before "en" so that a test can tell file order from sorted order.
    static constexpr const char* kTranslate = R"({
        "pl": {"greet": "Cześć {name}", "only_pl": "tylko", "group": {"a": "A-pl"}, "plain": "bez"},
        "en": {"greet": "Hello {name}", "only_en": "Only {name} in English", "group": {"a": "A-en"},
               "plain": "plain", "bad": "Needs {missing}", "slot": "File: {}"}
    })";
    // The fallback tree. It has no "bad" and no "slot", so these two can be found only through the
    // English tree of translate.json.
    static constexpr const char* kEnglish = R"({"en": {"greet": "Hello {name}",
        "only_en": "Only {name} in English", "group": {"a": "A-en"}, "plain": "plain"}})";

    std::unique_ptr<test::LogCapture> log;
    std::unique_ptr<Config> config;
    QString dir;
};

// Guards the shipped translations: both languages must hold a non-empty text for each listed key,
// with the same placeholders. A key that the program starts to use has to be added to kKeysInUse
// to be covered here.
TEST_F(LanguageTest, ShippedFilesHaveEveryKeyInBothLanguagesWithMatchingPlaceholders)
{
    LanguageController shipped(*config, test::source_root() + QStringLiteral("/data/translations"));
    ASSERT_TRUE(shipped.fallback_tree());
    EXPECT_EQ(shipped.get_available_languages(), (QStringList{"en", "pl"}));
    const auto en = shipped.get_language_by_name(QStringLiteral("en"));
    const auto pl = shipped.get_language_by_name(QStringLiteral("pl"));
    // Fatal, because both results are dereferenced from here on.
    ASSERT_TRUE(en && pl);
    // Compares the whole trees, so a text changed or added in just one of the two files fails here
    // even if its key is not in the list above.
    EXPECT_EQ(*en, *shipped.fallback_tree()) << "en.json and the English tree of translate.json differ";

    // Follows a dotted key one part at a time: "navigation.cancel" goes to the object "navigation"
    // and then to its member "cancel". A missing member gives an undefined value, and toObject()
    // on anything but an object gives an empty one, so a wrong path ends in a value whose
    // isString() is false.
    const auto lookup = [](const QJsonObject& tree, const QString& key) {
        QJsonValue node(tree);
        for (const QString& part : key.split(QLatin1Char('.')))
            node = node.toObject().value(part);
        return node;
    };
    // A missing or empty text ends the test at the first such key, whereas placeholder mismatches
    // are gathered over the whole list.
    for (const char* key : kKeysInUse) {
        const QString k = QString::fromLatin1(key);
        const QJsonValue en_text = lookup(*en, k);
        const QJsonValue pl_text = lookup(*pl, k);
        ASSERT_TRUE(en_text.isString() && !en_text.toString().isEmpty()) << key;
        ASSERT_TRUE(pl_text.isString() && !pl_text.toString().isEmpty()) << key;
        EXPECT_EQ(placeholders(en_text.toString()), placeholders(pl_text.toString())) << key;
    }

    // Pins the exact slots of texts that get values filled in. Named slots are matched by name and
    // "{}" by position, so "range_with_file" must keep exactly two. Checking the English tree is
    // enough: these keys are also in kKeysInUse, where the Polish slots were compared with the
    // English ones.
    const struct {
        const char* key;
        QStringList slots;
    } expected[] = {
        {"dialog.warning.file_not_found_message", {"{source_type}"}},
        {"status.genaral.failed_to_open_range_type_folder", {"{range_type}"}},
        {"status.genaral.opened_range_type_range_folder", {"{range_type}"}},
        {"status.genaral.range", {"{range_type}"}},
        {"status.genaral.range_with_range_type", {"{range_type}"}},
        {"status.genaral.image_applied", {"{}"}},
        {"status.genaral.language_changed", {"{}"}},
        {"status.genaral.online_wallpaper_set", {"{}"}},
        {"status.genaral.playing_video", {"{}"}},
        {"status.genaral.range_with_file", {"{}", "{}"}},
    };
    for (const auto& e : expected)
        EXPECT_EQ(placeholders(lookup(*en, QString::fromLatin1(e.key)).toString()), e.slots) << e.key;

    // The code is passed in upper case, as the selector shows it, and must still reach the "pl"
    // tree.
    shipped.on_language_changed(QStringLiteral("PL"));
    EXPECT_EQ(shipped.text(QStringLiteral("navigation.cancel")), QStringLiteral("Anuluj"));
    EXPECT_EQ(shipped.text(QStringLiteral("status.genaral.range"), {}, {{"range_type", "MP4"}}),
              QStringLiteral("Nie znaleziono plików dla zakresu MP4"));
}

// Qt's own texts (the line edit's menu, the file dialog, standard buttons) follow the choice.
TEST_F(LanguageTest, QtsOwnTextsSwitchWithTheLanguage)
{
    // GTEST_SKIP returns from the test, so everything below can count on the Polish Qt file being
    // there.
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_pl.qm")))
        GTEST_SKIP() << "qt6-translations-l10n is not installed";
    write_translations(kTranslate, kEnglish);
    auto lc = controller();
    // These ask Qt anew at each call, so they show which translation is installed at that moment.
    // Without a match Qt returns the source text itself, which is why "&Undo" stands for "no
    // translation".
    const auto undo = [] { return QCoreApplication::translate("QLineEdit", "&Undo"); };
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    // Makes sure no Polish translation is left over from elsewhere in the process; otherwise the
    // checks after the switch would prove nothing.
    ASSERT_EQ(undo(), QStringLiteral("&Undo"));

    lc->on_language_changed(QStringLiteral("PL"));
    EXPECT_TRUE(lc->qt_translation_file().endsWith(QStringLiteral("qtbase_pl.qm")))
        << lc->qt_translation_file().toStdString();
    EXPECT_EQ(undo(), QStringLiteral("&Cofnij"));
    EXPECT_EQ(cancel(), QStringLiteral("Anuluj"));

    // Back to English: Qt's own texts again, and switching twice leaves one translation installed.
    lc->on_language_changed(QStringLiteral("EN"));
    // English needs no Qt file, so an empty path is the expected state and not an error.
    EXPECT_EQ(lc->qt_translation_file(), QString());
    EXPECT_EQ(undo(), QStringLiteral("&Undo"));
    // If the second switch installed another translator without removing the first, one would
    // survive the controller's end, and undo() below would still answer in Polish.
    lc->on_language_changed(QStringLiteral("PL"));
    lc->on_language_changed(QStringLiteral("PL"));
    lc.reset();
    EXPECT_EQ(undo(), QStringLiteral("&Undo")) << "a controller that is gone leaves no translation behind";

    // The start chooses the stored language for Qt too.
    config->set_language(QStringLiteral("pl"));
    auto started = controller();
    QComboBox selector;
    // The box has to be filled before setup_initial_language, which selects the stored language
    // among its entries.
    started->enumerate_languages(&selector);
    started->setup_initial_language(&selector);
    EXPECT_EQ(undo(), QStringLiteral("&Cofnij"));
}

TEST_F(LanguageTest, SelectorListsCodesSortedInUpperCase)
{
    write_translations(kTranslate, kEnglish);
    auto lc = controller();
    // The list keeps the order of the file, "pl" first. QJsonObject would hand its keys back
    // sorted, so this order cannot come from there. Sorting shows up only in the selector below.
    EXPECT_EQ(lc->get_available_languages(), (QStringList{"pl", "en"}));
    QComboBox selector;
    // Filling must replace what the box held: were this entry kept, the count would be 3.
    selector.addItem(QStringLiteral("stale"));
    lc->enumerate_languages(&selector);
    ASSERT_EQ(selector.count(), 2);
    EXPECT_EQ(selector.itemText(0), QStringLiteral("EN"));
    EXPECT_EQ(selector.itemText(1), QStringLiteral("PL"));
}

// A supported stored language is applied silently: one change signal, one log line and no warning
// box.
TEST_F(LanguageTest, InitialLanguageFromTheSettings)
{
    write_translations(kTranslate, kEnglish);
    auto lc = controller();
    int boxes = 0;
    lc->set_warning_box([&boxes](const QString&, const QString&) { ++boxes; });
    config->set_language(QStringLiteral("pl"));
    QComboBox selector;
    lc->enumerate_languages(&selector);
    // Attached after the box is filled, so that the count covers setup_initial_language alone. One
    // signal is expected although the selection in the box moves as well.
    QSignalSpy changed(lc.get(), &LanguageController::language_changed);
    lc->setup_initial_language(&selector);
    EXPECT_EQ(selector.currentText(), QStringLiteral("PL"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(boxes, 0);
    // "only_pl" exists in the Polish tree only, so this text proves which tree is current.
    EXPECT_EQ(lc->text(QStringLiteral("only_pl")), QStringLiteral("tylko"));
    EXPECT_EQ(log->messages(LogLevel::Info).count(QStringLiteral("Initial language set to: pl")), 1);
}

// For a stored code with no entry in the selector, the user is told once, and then the setting,
// the selector and the texts all go to English.
TEST_F(LanguageTest, UnsupportedStoredLanguageFallsBackToEnglishWithOneBox)
{
    write_translations(kTranslate, kEnglish);
    auto lc = controller();
    QStringList shown;
    // Starts at -1 so that a box which never opens cannot pass for the expected 0. A 0 means that
    // the change signal came only after the box handler had returned.
    int signals_before_box_closed = -1;
    QSignalSpy changed(lc.get(), &LanguageController::language_changed);
    lc->set_warning_box([&](const QString& title, const QString& text) {
        shown << title << text;
        signals_before_box_closed = changed.count();
    });
    config->set_language(QStringLiteral("de"));
    QComboBox selector;
    lc->enumerate_languages(&selector);
    // Selects PL, the second of the sorted entries, so that the EN expected below must come from a
    // real change and not from the box's starting position.
    selector.setCurrentIndex(1);
    lc->setup_initial_language(&selector);

    EXPECT_EQ(shown, (QStringList{"Unsupported langauge",
                                  "Language code 'de' not supported by the app.\n\nDefauting to EN language"}));
    EXPECT_EQ(signals_before_box_closed, 0);
    EXPECT_EQ(changed.count(), 1);
    // The unusable "de" is overwritten in the settings, so the next start does not warn again.
    EXPECT_EQ(config->get_language(), QStringLiteral("en"));
    EXPECT_EQ(selector.currentText(), QStringLiteral("EN"));
    EXPECT_EQ(lc->text(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(log->messages(LogLevel::Warning).count(QStringLiteral("Language code 'de' not found in combo box.")), 1);
    EXPECT_EQ(log->messages(LogLevel::Warning).count(QStringLiteral("Defaulting to EN language")), 1);
}

// Walks through the lookup rules: current language first, then the fallback tree, then the
// caller's default. Placeholders are filled at the end, whichever tree supplied the text.
TEST_F(LanguageTest, LookupsWithFallbackAndPlaceholders)
{
    write_translations(kTranslate, kEnglish);
    auto lc = controller();
    // No language has been chosen yet, so even a key present in both files is not found. The
    // result is null or the given default, and each of the two calls logs its own warning, hence
    // the 2 below.
    EXPECT_TRUE(lc->get(QStringLiteral("plain")).isNull());
    EXPECT_EQ(lc->get(QStringLiteral("plain"), QStringLiteral("dflt")).toString(), QStringLiteral("dflt"));
    EXPECT_EQ(log->messages(LogLevel::Warning).count(QStringLiteral("plain not found.")), 2);

    QSignalSpy changed(lc.get(), &LanguageController::language_changed);
    lc->on_language_changed(QStringLiteral("PL"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(config->get_language(), QStringLiteral("pl"));

    const QVariantMap name{{QStringLiteral("name"), QStringLiteral("Ala")}};
    EXPECT_EQ(lc->text(QStringLiteral("greet"), {}, name), QStringLiteral("Cześć Ala"));
    // Without arguments the text comes back with its braces, which lets a caller fill them later.
    EXPECT_EQ(lc->text(QStringLiteral("greet")), QStringLiteral("Cześć {name}"));
    EXPECT_EQ(lc->text(QStringLiteral("plain"), {}, name), QStringLiteral("bez"));
    // The Polish tree lacks this key, so the English text is used, still with the name filled in,
    // and the warning checked below records it.
    EXPECT_EQ(lc->text(QStringLiteral("only_en"), {}, name), QStringLiteral("Only Ala in English"));
    EXPECT_EQ(log->messages(LogLevel::Warning)
                  .count(QStringLiteral("Missing translation: 'only_en'.Using default language.")),
              1);
    // get returns a whole group as an object, while text on the same key gives an empty string
    // because a group is no text.
    EXPECT_EQ(lc->get(QStringLiteral("group")).toObject().value(QStringLiteral("a")).toString(),
              QStringLiteral("A-pl"));
    EXPECT_EQ(lc->text(QStringLiteral("group")), QString());
    // "group.a" is already a string, so a path that goes on below it counts as not found and
    // yields the default.
    EXPECT_EQ(lc->text(QStringLiteral("group.a.deeper"), QStringLiteral("none")), QStringLiteral("none"));
    EXPECT_EQ(lc->text(QStringLiteral("nowhere"), QStringLiteral("none")), QStringLiteral("none"));

    lc->on_language_changed(QStringLiteral("EN"));
    // The arguments hold "name" but not "missing". Filling fails as a whole, so the raw text is
    // returned and one warning is logged.
    EXPECT_EQ(lc->text(QStringLiteral("bad"), {}, name), QStringLiteral("Needs {missing}"));
    EXPECT_EQ(log->messages(LogLevel::Warning).count(QStringLiteral("Failed to format key 'bad'")), 1);
    // A bare "{}" cannot be filled by name, so the text stays as it is. Such texts are fetched
    // first and then passed to format_positional, as in the next check.
    EXPECT_EQ(lc->text(QStringLiteral("slot"), {}, name), QStringLiteral("File: {}"));
    EXPECT_EQ(LanguageController::format_positional(lc->text(QStringLiteral("slot")), {QStringLiteral("a.png")}),
              QStringLiteral("File: a.png"));
}

// Fixes the small format syntax: repeated names, doubled braces for literal ones, and a format
// part after a colon that is accepted but has no effect, so "{a:>3}" gives "1" without padding. An
// unknown name, an empty slot or an unpaired brace makes the call fail.
TEST_F(LanguageTest, PlaceholderFilling)
{
    const QVariantMap args{{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), 2}};
    const struct {
        const char* text;
        bool ok;
        const char* filled;
    } cases[] = {
        {"{a}-{b}-{a}", true, "1-2-1"},
        {"{{a}} {a}", true, "{a} 1"},
        {"{a:>3}", true, "1"},
        {"{c}", false, ""},
        {"{}", false, ""},
        {"{a", false, ""},
        {"a}", false, ""},
    };
    for (const auto& c : cases) {
        // On failure the output must keep its old value, so it starts with a text that no case
        // produces.
        QString out = QStringLiteral("untouched");
        EXPECT_EQ(LanguageController::format_named(QString::fromUtf8(c.text), args, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? QString::fromUtf8(c.filled) : QStringLiteral("untouched")) << c.text;
    }
    EXPECT_EQ(LanguageController::format_positional(QStringLiteral("{}: {} files"), {"All", "3"}),
              QStringLiteral("All: 3 files"));
}

// Tells three situations apart: no files, files that are not valid JSON, and an en.json without an
// "en" entry. The log capture runs across all three controllers, so each expected message must be
// logged by just one of them.
TEST_F(LanguageTest, MissingOrBrokenFiles)
{
    auto none = controller();
    EXPECT_FALSE(none->check_translations_file());
    // Without translate.json the list still offers English although no tree can be returned for
    // it; with an unreadable one, further down, the list is empty.
    EXPECT_EQ(none->get_available_languages(), QStringList{QStringLiteral("en")});
    EXPECT_FALSE(none->get_language_by_name(QStringLiteral("en")));
    EXPECT_FALSE(none->fallback_tree());
    EXPECT_EQ(
        log->messages(LogLevel::Warning).count(QStringLiteral("Translations file does not exist at initialization.")),
        1);
    EXPECT_EQ(log->messages(LogLevel::Error).count(QStringLiteral("Default language file not found.")), 1);
    QComboBox selector;
    none->enumerate_languages(&selector);
    EXPECT_EQ(selector.count(), 1);
    EXPECT_EQ(selector.itemText(0), QStringLiteral("EN"));

    write_translations("{not json", "[1, 2");
    auto broken = controller();
    EXPECT_EQ(broken->get_available_languages(), QStringList());
    EXPECT_FALSE(broken->get_language_by_name(QStringLiteral("en")));
    EXPECT_FALSE(broken->fallback_tree());
    EXPECT_EQ(log->messages(LogLevel::Error).count(QStringLiteral("Failed to load default language: Invalid JSON.")),
              1);

    write_translations(kTranslate, R"({"de": {}})");
    auto no_en = controller();
    // A readable en.json without "en" gives a fallback tree that exists but is empty, unlike the
    // missing and broken files above, which give none.
    ASSERT_TRUE(no_en->fallback_tree());
    EXPECT_TRUE(no_en->fallback_tree()->isEmpty());
    EXPECT_FALSE(no_en->get_language_by_name(QStringLiteral("fr")));
    no_en->on_language_changed(QStringLiteral("FR"));
    // "plain" does exist in the English tree of translate.json, yet the default comes back: the
    // fallback is taken from en.json alone.
    EXPECT_EQ(no_en->text(QStringLiteral("plain"), QStringLiteral("dflt")), QStringLiteral("dflt"));
}

// Lookups on eight threads while the language flips: every answer comes whole from one tree.
TEST_F(LanguageTest, SwitchingWhileThreadsLookUpNeverMixesTrees)
{
    // Builds two trees of the same shape in which each value names its own language: "group" holds
    // k0 to k39, all "en" or all "pl", and "leaf" is "en {n}" or "pl {n}". A single value is thus
    // enough to tell which tree it came from.
    QByteArray translate = "{";
    for (const char* code : {"en", "pl"}) {
        translate += QByteArray("\"") + code + "\": {\"group\": {";
        for (int i = 0; i < 40; ++i)
            translate += QByteArray(i ? "," : "") + "\"k" + QByteArray::number(i) + "\": \"" + code + "\"";
        translate += QByteArray("}, \"leaf\": \"") + code + " {n}\"}" + (qstrcmp(code, "en") == 0 ? "," : "");
    }
    translate += "}";
    write_translations(translate, "{\"en\": {\"leaf\": \"en {n}\"}}");
    auto lc = controller();
    // Dropped before the threads start, so that the many lookups and switches do not pile up log
    // lines.
    logging::clear_outputs();
    // A language must be chosen before the threads run: earlier lookups would return nothing, and
    // a group without 40 entries counts as mixed.
    lc->on_language_changed(QStringLiteral("EN"));

    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::atomic<long> lookups{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                // One call fetches the group, and the loop then works on that result. Either
                // language is a correct answer; what counts as a fault is a value that differs
                // from k0, or an incomplete group.
                const QJsonObject group = lc->get(QStringLiteral("group")).toObject();
                const QString first = group.value(QStringLiteral("k0")).toString();
                for (auto it = group.begin(); it != group.end(); ++it)
                    if (it.value().toString() != first)
                        ++mixed;
                if (group.size() != 40)
                    ++mixed;
                const QString leaf = lc->text(QStringLiteral("leaf"), {}, {{QStringLiteral("n"), 1}});
                if (leaf != QLatin1String("en 1") && leaf != QLatin1String("pl 1"))
                    ++mixed;
                ++lookups;
            }
        });
    }
    // Begins with PL and ends with EN at i = 199, changing the language at each step.
    for (int i = 0; i < 200; ++i)
        lc->on_language_changed(i % 2 ? QStringLiteral("EN") : QStringLiteral("PL"));
    // The switches may be over before the threads have done much. Waiting for 2000 rounds makes
    // sure that a result of zero mixed answers rests on real lookups.
    while (lookups < 2000)
        std::this_thread::yield();
    stop = true;
    // The threads use the controller and the counters by reference, so they must have ended before
    // the result is read and these locals go away.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mixed.load(), 0);
}

} // namespace
