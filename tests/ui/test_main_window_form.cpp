/*
 * Checks the main window's form by itself, filled into a bare QMainWindow without the
 * application's own window class. Two tables state what each widget and layout should look like,
 * and generic tests walk them and look the objects up by name; further tests cover behaviour such
 * as button restyling, the interval's limits and the tab order. The icons are generated, compiled
 * with rcc and registered under the form's resource paths once for the suite, which has to happen
 * before setupUi loads them. Each test then gets a fresh window and form, so it may change them
 * freely.
 */
#include "ui_main_window.h"

#include "ui/button_style.h"

#include "support/qt_print.h"
#include "support/test_env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QResource>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Policy = QSizePolicy::Policy;

// Qt's value for "no maximum", so a maximumSize of QSize(kMax, 70) limits the height alone.
constexpr int kMax = QWIDGETSIZE_MAX;
// The layout test replaces it with the value to expect: the style's margin for a layout that
// belongs to a widget, 0 for a nested one.
constexpr int kDefault = -1;           // a margin left to Qt
// Stands among object names in the item lists, so it has to be a string that no widget or layout
// uses as its name.
constexpr const char* kSpacer = "<->"; // an expanding horizontal spacer in a layout's item list

// Only the size has to be given. Font{14, true} is 14 point bold and Font{7, false, true} is 7
// point italic; kerning is expected unless a row says otherwise.
struct Font {
    int point_size;
    bool bold = false;
    bool italic = false;
    bool kerning = true;
};

// One property read by name through QObject::property, so dynamic properties such as "class" and
// "icon_name" are checked in the same way as built-in ones.
struct Prop {
    const char* name;
    QVariant value;
};

// What the form promises about one widget. Unset fields are not the form's business.
struct WidgetExpect {
    const char* name;
    const char* type;
    std::vector<Prop> props = {};
    std::optional<Font> font = {};
    std::optional<std::pair<Policy, Policy>> policy = {};
    // Unlike the optional fields this one is compared for every row: false means that the widget
    // must not show the hand, so a clickable widget has to set it.
    bool hand = false;           // pointing-hand cursor
    // A null pointer skips the picture check, so a label or button with an unlisted icon is not
    // reported.
    const char* image = nullptr; // resource shown: a label's pixmap or a button's icon
};

const QVariant kPrimary = QStringLiteral("primary");
const QVariant kGhost = QStringLiteral("ghost");
const QVariant kHeading = QStringLiteral("MainUILable");
// Stored as the flags type Qt::Alignment, the type of the alignment property, rather than as the
// bare enum value, so that the two variants compare like with like.
const QVariant kCentred = QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
const QVariant kNoFrame = QVariant::fromValue(QFrame::NoFrame);
const QVariant kIcon20 = QSize(20, 20);

QVariant text(const char* s)
{
    return QString::fromUtf8(s);
}

// One shuffle, source or range button: the same shape each time, only the words and icons change.
WidgetExpect icon_button(const char* name, const char* label, const char* style_class, const char* icon_name,
                         const char* image, Font font = {11})
{
    // The hand cursor and the 20 by 20 icon are the same for all of these buttons. The size policy
    // is left unset, so a row that cares about it has to add it afterwards.
    return {
        name,
        "QPushButton",
        {{"text", text(label)}, {"class", text(style_class)}, {"icon_name", text(icon_name)}, {"iconSize", kIcon20}},
        font,
        {},
        true,
        image};
}

// The order follows the card from top to bottom. A new widget in the form is checked here only
// once it gets a row, as the test walks this table and not the window.
const std::vector<WidgetExpect>& widget_table()
{
    // Built on the first call and kept for the rest of the run, so the reference handed out stays
    // valid.
    static const std::vector<WidgetExpect> table = {
        {"centralwidget", "QWidget"},
        {"card", "QFrame", {{"frameShape", kNoFrame}}, {}, std::pair{Policy::Preferred, Policy::Preferred}},
        // Row 1 (the logo's picture is the window's to draw, at the screen's pixel ratio)
        {"logoLabel",
         "QLabel",
         {{"text", QString()}, {"alignment", kCentred}, {"scaledContents", false}},
         {},
         std::pair{Policy::Preferred, Policy::Fixed}},
        {"user_name_label", "QLabel", {{"text", text("Gmail_username")}}, Font{11}, {}, true},
        {"emailInput", "QLineEdit", {{"placeholderText", text("email")}}, Font{11}},
        {"passwordInput",
         "QLineEdit",
         {{"placeholderText", text("password")}, {"echoMode", QVariant::fromValue(QLineEdit::Password)}},
         Font{11}},
        {"logInBnt",
         "QPushButton",
         {{"text", text("Log In")}, {"toolTip", text("Sign in")}, {"class", kPrimary}},
         Font{11, true},
         {},
         true},
        {"language_icon",
         "QLabel",
         {},
         Font{8},
         std::pair{Policy::Preferred, Policy::Fixed},
         false,
         ":/icons/icons/languages.png"},
        {"langCombo", "QComboBox", {{"count", 3}}, Font{11}},
        // Row 2
        {"controlsFrame",
         "QFrame",
         {{"frameShape", kNoFrame}, {"minimumSize", QSize(0, 70)}, {"maximumSize", QSize(kMax, 70)}},
         {},
         std::pair{Policy::Preferred, Policy::Maximum}},
        [] {
            // icon_button has no parameter for the size policy, so the row is made in a lambda
            // called on the spot, where the policy can be added before it enters the table.
            auto e =
                icon_button("randomAnimButton", "  Shuffle animated", "ghost", "shuffle", ":/icons/icons/shuffle.png");
            e.policy = std::pair{Policy::Preferred, Policy::Fixed};
            return e;
        }(),
        [] {
            auto e =
                icon_button("randomButton", "  Shuffle wallpaper", "ghost", "shuffle", ":/icons/icons/shuffle.png");
            e.policy = std::pair{Policy::Preferred, Policy::Fixed};
            return e;
        }(),
        icon_button("browseButton", "  Browse wallpapers", "primary", "images", ":/icons/icons/images_blue.png",
                    Font{11, true}),
        // Row 3
        {"add_files_icon",
         "QLabel",
         {},
         {},
         std::pair{Policy::Preferred, Policy::Fixed},
         false,
         ":/icons/icons/upload.png"},
        {"add_file_label",
         "QLabel",
         {{"text", text("Add files")}, {"class", kHeading}},
         Font{14, true},
         std::pair{Policy::Expanding, Policy::Fixed}},
        {"uploadArea",
         "QFrame",
         {{"acceptDrops", true}, {"minimumSize", QSize(0, 150)}, {"maximumSize", QSize(kMax, 120)}}},
        {"upload_area_empty_frame", "QFrame", {{"acceptDrops", false}}},
        {"uploadIcon", "QLabel", {{"alignment", kCentred}}, {}, {}, false, ":/icons/icons/upload.png"},
        {"uploadText",
         "QLabel",
         {{"text", text("Drag & drop a photo or video here, or click to choose a file")},
          {"class", kHeading},
          {"alignment", kCentred}}},
        {"uploadSupported",
         "QLabel",
         {{"text", text("Supported: JPG, PNG, MP4")},
          {"class", kHeading},
          {"alignment", kCentred},
          {"margin", 0},
          {"styleSheet", text("QLabel { color: rgba(255,255,255,0.72); font-size:11px; }")}}},
        // Row 4
        {"url_loader_qframe",
         "QFrame",
         {{"frameShape", kNoFrame}, {"maximumSize", QSize(kMax, 130)}},
         {},
         std::pair{Policy::Expanding, Policy::Preferred}},
        {"icon_label",
         "QLabel",
         {},
         {},
         std::pair{Policy::Preferred, Policy::Maximum},
         false,
         ":/icons/icons/link.png"},
        {"url_loader_text_label",
         "QLabel",
         {{"text", text("Images or Video URL")}, {"class", kHeading}},
         Font{14, true},
         std::pair{Policy::Expanding, Policy::Preferred}},
        {"urlInput",
         "QLineEdit",
         {{"placeholderText", text("https://www.velloria.invalid/path/image.jpg or "
                                   "https://www.velloria.invalid/path/video.mp4")},
          {"minimumSize", QSize(0, 38)}},
         Font{12}},
        {"loadUrlButton",
         "QPushButton",
         {{"text", text("Load")}, {"class", kPrimary}, {"minimumSize", QSize(92, 42)}},
         Font{10, true},
         std::pair{Policy::Preferred, Policy::Fixed},
         true},
        {"url_helper_text_label",
         "QLabel",
         {{"text", text("Paete a dirick link to a .jpg/.png or mp4")}, {"class", kHeading}},
         Font{7, false, true},
         std::pair{Policy::Preferred, Policy::Maximum}},
        // Row 5
        {"autoFrame", "QFrame", {{"frameShape", kNoFrame}}, {}, std::pair{Policy::Preferred, Policy::Maximum}},
        {"auto_change_icon_lable", "QLabel", {{"scaledContents", false}}, {}, {}, false, ":/icons/icons/timer.png"},
        {"autoLabel",
         "QLabel",
         {{"text", text("Automatic wallpaper change")}, {"class", kHeading}},
         Font{14, true},
         std::pair{Policy::Preferred, Policy::MinimumExpanding}},
        {"enabledCheck", "QCheckBox", {{"text", text("Enabled")}, {"checked", true}}, Font{13}},
        // Row 6
        {"source_n_interval_frame", "QFrame", {{"frameShape", kNoFrame}, {"minimumSize", QSize(0, 85)}}},
        {"inverval_lable", "QLabel", {{"text", text("Interval (minutes)")}, {"class", kHeading}}, Font{13, true}},
        {"interval_spinBox",
         "QSpinBox",
         {{"suffix", text(" min")},
          {"minimum", 1},
          {"maximum", 999},
          {"singleStep", 1},
          {"frame", false},
          {"wrapping", false},
          {"readOnly", false},
          {"minimumSize", QSize(0, 35)}},
         Font{11}},
        {"wallpaper_source_lable", "QLabel", {{"text", text("Wallpaper source")}, {"class", kHeading}}, Font{13, true}},
        icon_button("super_wallpaper_btn", "  Super Wallpaper", "ghost", "sparkles", ":/icons/icons/sparkles.png"),
        icon_button("fvrt_wallpapers_btn", "  Favorite Wallpapers", "ghost", "heart", ":/icons/icons/heart.png"),
        icon_button("added_wallpaper_btn", "  Added wallpapers", "ghost", "circle_plus",
                    ":/icons/icons/circle_plus.png"),
        // Row 7
        {"range_frame",
         "QFrame",
         {{"frameShape", kNoFrame}, {"minimumSize", QSize(0, 90)}},
         {},
         std::pair{Policy::Minimum, Policy::Minimum}},
        {"range_lable", "QLabel", {{"text", text("Range")}, {"class", kHeading}}, Font{13, true}},
        icon_button("range_all_bnt", "  All", "ghost", "wallpaper", ":/icons/icons/wallpaper.png"),
        icon_button("range_wallpaper_bnt", "  Wallpaper", "ghost", "film", ":/icons/icons/film.png"),
        icon_button("range_mp4_bnt", "  Mp4", "ghost", "film", ":/icons/icons/film.png"),
        // Row 8
        {"bottomFrame", "QFrame", {{"minimumSize", QSize(0, 80)}}, {}, std::pair{Policy::Preferred, Policy::Preferred}},
        {"statusLabel", "QLabel", {{"text", QString()}}, Font{9, true}},
        {"progressBar",
         "QProgressBar",
         {{"textVisible", false}, {"minimumSize", QSize(160, 0)}, {"maximumSize", QSize(160, 6)}},
         {},
         std::pair{Policy::Fixed, Policy::Fixed}},
        {"startButton",
         "QPushButton",
         {{"text", text("Start")}, {"class", kGhost}, {"minimumSize", QSize(110, 40)}},
         Font{10},
         {},
         true},
        {"resetButton",
         "QPushButton",
         {{"text", text("Reset")}, {"class", kGhost}, {"minimumSize", QSize(110, 40)}},
         Font{10},
         {},
         true},
    };
    return table;
}

// Describes one layout with its direct items. An unset spacing or margin is not compared, while
// the type, the owner and the item list are.
struct LayoutExpect {
    const char* name;
    const char* type;
    const char* owner; // the widget whose own layout this is; nullptr for a nested layout
    // The layout's own spacing, compared only if given. An explicit 0 is a real expectation and
    // differs from leaving it empty.
    std::optional<int> spacing;
    std::optional<std::array<int, 4>> margins; // left, top, right, bottom
    // Object names of the direct children in order, widgets and nested layouts alike, with kSpacer
    // for a stretch. Both the number and the order have to match.
    std::vector<const char*> items;
};

const std::vector<LayoutExpect>& layout_table()
{
    // A nested layout appears twice: as an item of the layout that holds it and in a row of its
    // own. topBarLayout, for example, is the first item of cardLayout and has its own row for the
    // branding, the spacer and the login part.
    static const std::vector<LayoutExpect> table = {
        {"verticalLayout", "QVBoxLayout", "centralwidget", {}, {}, {"card"}},
        {"cardLayout",
         "QVBoxLayout",
         "card",
         {},
         {},
         {"topBarLayout", "controlsFrame", "upload_box_v_box_layout", "url_loader_qframe", "autoFrame",
          "source_n_interval_frame", "range_frame", "library_frame", "bottomFrame"}},
        {"topBarLayout", "QHBoxLayout", nullptr, {}, {}, {"brandingLayout", kSpacer, "loginLayout"}},
        {"brandingLayout", "QHBoxLayout", nullptr, {}, {}, {"logoLabel"}},
        {"loginLayout",
         "QHBoxLayout",
         nullptr,
         9,
         {},
         {"user_name_label", "emailInput", "passwordInput", "logInBnt", "language_icon", "langCombo"}},
        {"controlsLayout",
         "QHBoxLayout",
         "controlsFrame",
         9,
         std::array{3, kDefault, 3, kDefault},
         {"randomAnimButton", "randomButton", kSpacer, "browseButton"}},
        {"upload_box_v_box_layout", "QVBoxLayout", nullptr, {}, {}, {"add_file_h_layout", "uploadArea"}},
        {"add_file_h_layout", "QHBoxLayout", nullptr, {}, {}, {"add_files_icon", "add_file_label"}},
        {"uploadLayout",
         "QVBoxLayout",
         "uploadArea",
         14,
         std::array{kDefault, 9, kDefault, kDefault},
         {"upload_area_empty_frame"}},
        {"upload_area_empty_v_box",
         "QVBoxLayout",
         "upload_area_empty_frame",
         0,
         std::array{0, 0, 0, 0},
         {"uploadIcon", "uploadText", "uploadSupported"}},
        {"verticalLayout_2",
         "QVBoxLayout",
         "url_loader_qframe",
         {},
         std::array{3, kDefault, 3, kDefault},
         {"url_loader_lable_Hbox", "urlLayout", "url_helper_text_label"}},
        {"url_loader_lable_Hbox", "QHBoxLayout", nullptr, 6, {}, {"icon_label", "url_loader_text_label"}},
        {"urlLayout", "QHBoxLayout", nullptr, 9, {}, {"urlInput", "loadUrlButton"}},
        {"autoLayout", "QVBoxLayout", "autoFrame", 0, std::array{3, 6, 3, 0}, {"autoTopLayout"}},
        {"autoTopLayout",
         "QHBoxLayout",
         nullptr,
         0,
         std::array{kDefault, kDefault, kDefault, 5},
         {"auto_change_icon_lable", "autoLabel", "enabledCheck"}},
        {"horizontalLayout_5",
         "QHBoxLayout",
         "source_n_interval_frame",
         6,
         std::array{3, 6, 3, 3},
         {"interval_v_layout", "source_v_layout"}},
        {"interval_v_layout", "QVBoxLayout", nullptr, 3, {}, {"inverval_lable", "interval_spinBox"}},
        {"source_v_layout", "QVBoxLayout", nullptr, 9, {}, {"wallpaper_source_lable", "source_inner_h_loyout"}},
        {"source_inner_h_loyout",
         "QHBoxLayout",
         nullptr,
         {},
         {},
         {"super_wallpaper_btn", "fvrt_wallpapers_btn", "added_wallpaper_btn"}},
        {"horizontalLayout_6", "QHBoxLayout", "range_frame", {}, std::array{3, 0, 3, kDefault}, {"range_v_layout"}},
        {"range_v_layout", "QVBoxLayout", nullptr, 0, {}, {"range_lable", "range_inner_h_layout"}},
        {"range_inner_h_layout",
         "QHBoxLayout",
         nullptr,
         6,
         {},
         {"range_all_bnt", "range_wallpaper_bnt", "range_mp4_bnt", kSpacer}},
        {"bottomLayout",
         "QHBoxLayout",
         "bottomFrame",
         {},
         {},
         {"statusLabel", "progressBar", kSpacer, "startButton", "resetButton"}},
    };
    return table;
}

// Every picture the form refers to, each a different solid colour, so a widget showing the wrong
// file is told apart from one showing the right one.
void register_distinct_icons()
{
    // Set only after the last step has succeeded, so an attempt that stops at an assertion is not
    // taken for a finished one.
    static bool done = false;
    if (done)
        return;
    const QString dir = velloria::test::make_temp_dir(QStringLiteral("form-icons"));
    ASSERT_TRUE(QDir(dir).mkpath(QStringLiteral("icons")));
    const char* names[] = {"film",  "link",   "languages", "circle_plus", "settings", "timer",   "log-in",
                           "heart", "upload", "image",     "images",      "sparkles", "shuffle", "wallpaper"};
    QString qrc = QStringLiteral("<RCC><qresource prefix=\"/icons\">\n");
    // The hue advances by 37 degrees for each picture and wraps at 360: film gets 0, film_blue 37,
    // link 74. Over the 28 pictures no hue repeats, and the closest two are still 10 degrees
    // apart.
    int hue = 0;
    // Saves one picture and lists it in the resource file. The assertion inside returns from the
    // lambda only; a picture that was not saved is then missing from the list as well.
    auto add = [&](const QString& file, int side) {
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(QColor::fromHsv(hue, 220, 230));
        hue = (hue + 37) % 360;
        ASSERT_TRUE(image.save(dir + QStringLiteral("/icons/") + file));
        // The path is relative to the resource file's folder, and the prefix is put in front of
        // it: icons/film.png under /icons becomes :/icons/icons/film.png, the path the widget
        // table uses.
        qrc += QStringLiteral("<file>icons/%1</file>\n").arg(file);
    };
    for (const char* name : names) {
        // Each name comes in a plain and a "_blue" variant with different colours, so a button
        // with the right symbol in the wrong variant is noticed too. Shown at 20 pixels, one is
        // scaled down from 24 and the other from 64.
        add(QStringLiteral("%1.png").arg(QLatin1String(name)), 24);
        add(QStringLiteral("%1_blue.png").arg(QLatin1String(name)), 64);
    }
    qrc += QStringLiteral("</qresource></RCC>\n");
    QFile qrc_file(dir + QStringLiteral("/form_icons.qrc"));
    ASSERT_TRUE(qrc_file.open(QIODevice::WriteOnly));
    qrc_file.write(qrc.toUtf8());
    // Closing writes out the buffered text; rcc runs as a separate process and could otherwise
    // read an incomplete file.
    qrc_file.close();

    const QString rcc_out = dir + QStringLiteral("/form_icons.rcc");
    QProcess rcc;
    // The binary output is a resource file that can be registered at run time, so these pictures
    // need not be linked into the test program.
    rcc.start(QStringLiteral(VELLORIA_RCC),
              {QStringLiteral("--binary"), QStringLiteral("-o"), rcc_out, qrc_file.fileName()});
    // Fails both when rcc could not be started and when it has not ended within 60 seconds. Its
    // exit code means something only after this, hence the order.
    ASSERT_TRUE(rcc.waitForFinished(60000)) << rcc.errorString().toStdString();
    ASSERT_EQ(rcc.exitCode(), 0) << rcc.readAllStandardError().toStdString();
    // The registration lasts for the whole process and is not undone between tests.
    ASSERT_TRUE(QResource::registerResource(rcc_out));
    done = true;
}

// QImage treats two images of different formats as unequal even if their pixels agree, so both
// sides of a comparison are brought to one format first.
QImage argb(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

class MainWindowForm : public ::testing::Test {
protected:
    // Runs once before the first test. It has to come before any setupUi, because the form loads
    // its icons then and would not pick up pictures registered later.
    static void SetUpTestSuite() { register_distinct_icons(); }

    void SetUp() override
    {
        // A new window for each test, so texts, classes or values changed by one do not reach the
        // next.
        window = std::make_unique<QMainWindow>();
        ui.setupUi(window.get());
    }

    // Searches the whole tree below the window by object name and returns null if the name is
    // missing or belongs to something other than a widget. The lookup therefore checks the names
    // the form assigns as well.
    QWidget* widget(const char* name) const { return window->findChild<QWidget*>(QString::fromLatin1(name)); }

    // Nested layouts are found too, since each is a child object of the layout that holds it and
    // the search goes through all levels.
    QLayout* layout(const char* name) const { return window->findChild<QLayout*>(QString::fromLatin1(name)); }

    std::unique_ptr<QMainWindow> window;
    // Holds plain pointers to widgets that the window owns, so they are valid only as long as the
    // window is.
    Ui::MainWindow ui;
};

TEST_F(MainWindowForm, WindowIsNamedSizedAndTitled)
{
    EXPECT_EQ(window->objectName(), QStringLiteral("MainWindow"));
    EXPECT_EQ(window->size(), QSize(1219, 903));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velloria"));
    EXPECT_EQ(window->centralWidget(), ui.centralwidget);

    // A window that already has a name keeps it.
    QMainWindow named;
    named.setObjectName(QStringLiteral("Other"));
    Ui_MainWindow other;
    other.setupUi(&named);
    EXPECT_EQ(named.objectName(), QStringLiteral("Other"));
}

TEST_F(MainWindowForm, EveryWidgetHasItsClassAndSettings)
{
    for (const WidgetExpect& e : widget_table()) {
        SCOPED_TRACE(e.name);
        QWidget* w = widget(e.name);
        // Stops the whole test, not just this row, as the lines below dereference the widget. The
        // trace above names the row.
        ASSERT_NE(w, nullptr);
        // The class name is that of the object's own class, so a subclass in the widget's place
        // fails here.
        EXPECT_STREQ(w->metaObject()->className(), e.type);
        for (const Prop& p : e.props) {
            const QVariant actual = w->property(p.name);
            // An unknown property reads as an invalid variant. Checking that separately tells a
            // misspelt or missing property from one with the wrong value.
            EXPECT_TRUE(actual.isValid()) << p.name;
            EXPECT_TRUE(actual == p.value)
                << p.name << ": " << actual.toString().toStdString() << " vs " << p.value.toString().toStdString();
        }
        if (e.font) {
            // The font in effect, including what the widget inherits from its parents, and not
            // only what the form set on it.
            const QFont f = w->font();
            EXPECT_EQ(f.pointSize(), e.font->point_size);
            EXPECT_EQ(f.bold(), e.font->bold);
            EXPECT_EQ(f.italic(), e.font->italic);
            EXPECT_EQ(f.kerning(), e.font->kerning);
        }
        if (e.policy) {
            EXPECT_EQ(w->sizePolicy().horizontalPolicy(), e.policy->first);
            EXPECT_EQ(w->sizePolicy().verticalPolicy(), e.policy->second);
        }
        EXPECT_EQ(w->cursor().shape() == Qt::PointingHandCursor, e.hand);
        if (e.image) {
            const QString path = QString::fromLatin1(e.image);
            QImage shown;
            QImage expected;
            // A label shows its picture at full size, while a button draws its icon at 20 by 20.
            // The expected button picture is scaled through QIcon in the same way, so that scaling
            // makes no difference between the two.
            if (auto* label = qobject_cast<QLabel*>(w)) {
                shown = label->pixmap().toImage();
                expected = QPixmap(path).toImage();
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                shown = button->icon().pixmap(QSize(20, 20)).toImage();
                expected = QIcon(path).pixmap(QSize(20, 20)).toImage();
            }
            // Two null images compare equal, so without this check a path that is not in the
            // resources would pass. A row that names an image for a widget that is neither a label
            // nor a button stops here as well.
            ASSERT_FALSE(expected.isNull()) << "no picture at " << e.image;
            EXPECT_TRUE(argb(shown) == argb(expected)) << "shows another picture than " << e.image;
        }
    }
}

TEST_F(MainWindowForm, EveryButtonAndTheUserNameShowTheHandCursor)
{
    // Guards against a button added later without the cursor the rest of the card has.
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    }
}

TEST_F(MainWindowForm, LayoutsHoldTheirItemsInOrderWithTheirSpacingAndMargins)
{
    for (const LayoutExpect& e : layout_table()) {
        SCOPED_TRACE(e.name);
        QLayout* l = layout(e.name);
        ASSERT_NE(l, nullptr);
        EXPECT_STREQ(l->metaObject()->className(), e.type);
        if (e.owner) {
            ASSERT_NE(widget(e.owner), nullptr);
            // A widget reports only its outermost layout, so equality shows that this one is
            // installed on the owner directly and not inside another layout.
            EXPECT_EQ(widget(e.owner)->layout(), l);
        } else {
            // For a nested layout parentWidget() leads up to the widget around it, whose own
            // layout must be a different one. For topBarLayout that widget is the card, and the
            // card's layout is cardLayout.
            EXPECT_NE(l->parentWidget() ? l->parentWidget()->layout() : nullptr, l) << "should be nested";
        }
        if (e.spacing) {
            EXPECT_EQ(l->spacing(), *e.spacing);
        }
        if (e.margins) {
            const QMargins m = l->contentsMargins();
            const int actual[4] = {m.left(), m.top(), m.right(), m.bottom()};
            // In the same order as the margins array: left, top, right, bottom. One index serves
            // the actual values, the expected ones and the style's metrics.
            const QStyle::PixelMetric metrics[4] = {QStyle::PM_LayoutLeftMargin, QStyle::PM_LayoutTopMargin,
                                                    QStyle::PM_LayoutRightMargin, QStyle::PM_LayoutBottomMargin};
            for (int side = 0; side < 4; ++side) {
                int expected = (*e.margins)[side];
                if (expected == kDefault) {
                    QWidget* owner = e.owner ? widget(e.owner) : nullptr;
                    // Only a layout set on a widget takes its margins from the style; a nested one
                    // starts at 0. autoTopLayout is nested, so its three default sides and its 5
                    // become 0, 0, 0, 5, while uploadLayout expects 9 at the top and the style's
                    // values elsewhere.
                    expected = owner ? owner->style()->pixelMetric(metrics[side], nullptr, owner) : 0;
                }
                EXPECT_EQ(actual[side], expected) << "side " << side;
            }
        }
        // Has to stop the test on a mismatch, because the loop runs to the layout's count and
        // indexes the expected list with it.
        ASSERT_EQ(l->count(), int(e.items.size()));
        for (int i = 0; i < l->count(); ++i) {
            QLayoutItem* item = l->itemAt(i);
            const std::string want = e.items[size_t(i)];
            if (want == kSpacer) {
                // spacerItem() returns null for a widget or a nested layout, so this also catches
                // something else standing in the spacer's place.
                QSpacerItem* spacer = item->spacerItem();
                ASSERT_NE(spacer, nullptr) << "item " << i;
                EXPECT_EQ(spacer->sizePolicy().horizontalPolicy(), Policy::Expanding) << "item " << i;
                // The spacer may grow sideways only; one that also grew downwards would stretch
                // the height of its row.
                EXPECT_EQ(spacer->expandingDirections(), Qt::Horizontal) << "item " << i;
            } else {
                // The cast gives both branches a common type, as a widget pointer and a layout
                // pointer do not convert to each other. An item that is neither, such as an
                // unexpected spacer, ends up null and is reported below.
                const QObject* held = item->widget() ? static_cast<QObject*>(item->widget()) : item->layout();
                ASSERT_NE(held, nullptr) << "item " << i;
                EXPECT_EQ(held->objectName().toStdString(), want) << "item " << i;
            }
        }
    }
}

// The space the widgets of one layout item really take, in the card's coordinates.
QRect extent(QLayoutItem* item)
{
    // A widget's geometry is relative to its parent. The rows' widgets sit directly in the card,
    // whatever layouts lie between, so their rectangles can be compared.
    if (QWidget* w = item->widget())
        return w->geometry();
    // For a nested layout the rectangles of its widgets are united, level by level, instead of
    // using the layout's own rectangle, which would not show a widget that reaches beyond it.
    // Spacers and empty layouts give a null rectangle, which adds nothing to the union.
    QRect r;
    if (QLayout* l = item->layout()) {
        for (int i = 0; i < l->count(); ++i)
            r |= extent(l->itemAt(i));
    }
    return r;
}

TEST_F(MainWindowForm, RowsOfTheCardDoNotOverlap)
{
    // The drop area's maximum height lies below its minimum; the widget keeps its minimum, and the
    // row must make room for it rather than let it reach into the address row.
    window->show();
    // Applies the layout at once, so the geometry read below is final without waiting for a layout
    // event.
    ui.cardLayout->activate();
    // The form asks for a minimum of 150 and a maximum of 120; the height in effect is the
    // minimum.
    EXPECT_EQ(ui.uploadArea->height(), 150);
    // Compares each row with the next one; the bound i + 1 keeps the last row from being paired
    // with an item that does not exist.
    for (int i = 0; i + 1 < ui.cardLayout->count(); ++i) {
        const QRect upper = extent(ui.cardLayout->itemAt(i));
        const QRect lower = extent(ui.cardLayout->itemAt(i + 1));
        // QRect::bottom() is the last pixel inside the rectangle, so rows that touch still pass:
        // with a top of 0 and a height of 70 the bottom is 69, and the next row may start at 70.
        EXPECT_LT(upper.bottom(), lower.top()) << "row " << i + 1 << " reaches into row " << i + 2;
    }
}

TEST_F(MainWindowForm, ButtonsStartGhostExceptTheHighlightedOnes)
{
    // Collects the names met on the way. Comparing the set at the end catches a button that was
    // added, removed or moved out of these frames, which the loop alone would miss.
    std::set<std::string> seen;
    for (QFrame* frame : {ui.controlsFrame, ui.source_n_interval_frame, ui.range_frame, ui.bottomFrame}) {
        for (QPushButton* button : frame->findChildren<QPushButton*>()) {
            const std::string name = button->objectName().toStdString();
            seen.insert(name);
            EXPECT_EQ(button->property("class").toString(),
                      button == ui.browseButton ? QStringLiteral("primary") : QStringLiteral("ghost"))
                << name;
        }
    }
    const std::set<std::string> expected = {"randomAnimButton",    "randomButton",        "browseButton",
                                            "super_wallpaper_btn", "fvrt_wallpapers_btn", "added_wallpaper_btn",
                                            "range_all_bnt",       "range_wallpaper_bnt", "range_mp4_bnt",
                                            "startButton",         "resetButton"};
    EXPECT_EQ(seen, expected);
    // These two lie outside the four frames walked above, so they are checked on their own.
    EXPECT_EQ(ui.logInBnt->property("class").toString(), QStringLiteral("primary"));
    EXPECT_EQ(ui.loadUrlButton->property("class").toString(), QStringLiteral("primary"));
}

// Changing a button's class skips a button already in that class, so the form's icon must be the
// one its class names: otherwise a button would keep a wrong icon until its class first changed.
TEST_F(MainWindowForm, EachClassedButtonShowsTheIconOfItsClass)
{
    // Counts the buttons really compared, so the test cannot pass merely because none had an icon
    // name.
    int checked = 0;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        const QString icon_name = button->property("icon_name").toString();
        // Buttons without an icon name, such as the log-in button, have no icon that depends on
        // their class, so there is nothing to compare.
        if (icon_name.isEmpty())
            continue;
        ++checked;
        const QString class_name = button->property("class").toString();
        const QSize side = button->iconSize();
        EXPECT_EQ(argb(button->icon().pixmap(side).toImage()),
                  argb(velloria::make_button_icon(icon_name, class_name).pixmap(side).toImage()))
            << button->objectName().toStdString() << " in class " << class_name.toStdString();
    }
    EXPECT_GT(checked, 0);
}

// A class change re-polishes and swaps the icon; setting the class a button already has does
// neither (the window sets its buttons from the settings at every start); a button not yet
// polished takes its class when it is first shown.
TEST_F(MainWindowForm, ButtonClassChangesRestyleOnlyWhenTheClassChanges)
{
    // Two clearly different text colours, one for each class. A style sheet's property selector is
    // evaluated when a widget is polished, so the colour tells whether the button was polished
    // again after its class changed.
    window->setStyleSheet(QStringLiteral("QPushButton[class=\"primary\"] { color: rgb(10, 20, 30); }"
                                         "QPushButton[class=\"ghost\"] { color: rgb(200, 100, 50); }"));
    // Starts as ghost with the icon name "wallpaper", so the first change to primary is a real one
    // and its expected pictures are known.
    QPushButton* button = ui.range_all_bnt;
    const auto text_colour = [](QWidget* w) { return w->palette().color(QPalette::ButtonText); };
    const auto image = [](QAbstractButton* b) { return argb(b->icon().pixmap(b->iconSize()).toImage()); };
    window->show();
    // Widgets are polished when they are first shown, so the starting colour can be read only from
    // here on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(button->testAttribute(Qt::WA_WState_Polished));
    EXPECT_EQ(text_colour(button), QColor(200, 100, 50));

    velloria::set_button_class(button, QStringLiteral("primary"));
    EXPECT_EQ(button->property("class").toString(), QStringLiteral("primary"));
    EXPECT_EQ(text_colour(button), QColor(10, 20, 30));
    // Called without a class, make_button_icon must give the same picture that the button shows as
    // primary.
    EXPECT_EQ(image(button), argb(velloria::make_button_icon(QStringLiteral("wallpaper")).pixmap(20).toImage()));
    // The key belongs to the icon currently set and changes when another is put in its place, even
    // one with identical pixels. An equal key therefore shows that the second call left the icon
    // alone.
    const qint64 icon_key = button->icon().cacheKey();
    velloria::set_button_class(button, QStringLiteral("primary"));
    EXPECT_EQ(button->icon().cacheKey(), icon_key) << "the same class reloaded the icon";

    // Back to the first class: the colour and the picture both have to follow, so the change works
    // in either direction.
    velloria::set_button_class(button, QStringLiteral("ghost"));
    EXPECT_EQ(text_colour(button), QColor(200, 100, 50));
    EXPECT_EQ(
        image(button),
        argb(velloria::make_button_icon(QStringLiteral("wallpaper"), QStringLiteral("ghost")).pixmap(20).toImage()));

    // Hidden until now: polished with its new class when it first appears.
    window->hide();
    // A second window that has not been shown, because the buttons of the first one are already
    // polished and stay so when it is hidden.
    QMainWindow other;
    Ui::MainWindow form;
    form.setupUi(&other);
    other.setStyleSheet(window->styleSheet());
    velloria::set_button_class(form.range_mp4_bnt, QStringLiteral("primary"));
    // Setting the class must not polish a hidden button early; that is left to the first show,
    // which then applies the class already in place.
    EXPECT_FALSE(form.range_mp4_bnt->testAttribute(Qt::WA_WState_Polished));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    EXPECT_EQ(text_colour(form.range_mp4_bnt), QColor(10, 20, 30));
}

TEST_F(MainWindowForm, RetranslateRestoresTextsAndStyleProperties)
{
    // The window restyles buttons and swaps texts at run time; retranslateUi puts the form's own back.
    ui.browseButton->setProperty("class", QStringLiteral("ghost"));
    ui.randomButton->setProperty("class", QStringLiteral("primary"));
    ui.randomButton->setProperty("icon_name", QStringLiteral("other"));
    ui.add_file_label->setProperty("class", QString());
    ui.startButton->setText(QStringLiteral("Stop"));
    ui.urlInput->setPlaceholderText(QString());
    ui.logInBnt->setToolTip(QString());
    ui.interval_spinBox->setSuffix(QString());
    window->setWindowTitle(QStringLiteral("x"));

    // Only the properties and texts are compared afterwards. Whether a button's colour and picture
    // follow its restored class is not examined here.
    ui.retranslateUi(window.get());

    EXPECT_EQ(ui.browseButton->property("class").toString(), QStringLiteral("primary"));
    EXPECT_EQ(ui.randomButton->property("class").toString(), QStringLiteral("ghost"));
    EXPECT_EQ(ui.randomButton->property("icon_name").toString(), QStringLiteral("shuffle"));
    EXPECT_EQ(ui.add_file_label->property("class").toString(), QStringLiteral("MainUILable"));
    EXPECT_EQ(ui.startButton->text(), QStringLiteral("Start"));
    // Only the ending is compared; the widget table already checks the full text.
    EXPECT_TRUE(ui.urlInput->placeholderText().endsWith(QStringLiteral("/path/video.mp4")));
    EXPECT_EQ(ui.logInBnt->toolTip(), QStringLiteral("Sign in"));
    EXPECT_EQ(ui.interval_spinBox->suffix(), QStringLiteral(" min"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velloria"));
}

TEST_F(MainWindowForm, LanguageChoiceStartsWithThreeEmptyEntries)
{
    // itemText() returns an empty string for an index that does not exist, so without this count
    // the loop below would also accept a list with no entries.
    ASSERT_EQ(ui.langCombo->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ui.langCombo->itemText(i).isEmpty()) << i;
}

TEST_F(MainWindowForm, IntervalRefusesValuesOutsideOneTo999)
{
    QSpinBox* spin = ui.interval_spinBox;
    // Records each value the spin box announces, including those in between while typing, so the
    // loop at the end sees more than the final results.
    QSignalSpy changes(spin, &QSpinBox::valueChanged);
    // setValue moves a value outside the range to the nearest limit: 0 becomes 1 and 1000 becomes
    // 999.
    spin->setValue(0);
    EXPECT_EQ(spin->value(), 1);
    spin->setValue(1000);
    EXPECT_EQ(spin->value(), 999);
    spin->stepBy(1);
    EXPECT_EQ(spin->value(), 999) << "no wrapping past the top";
    spin->setValue(1);
    spin->stepBy(-1);
    EXPECT_EQ(spin->value(), 1) << "no wrapping past the bottom";

    // Typed by hand: the fourth digit of 1000 is refused, and a lone 0 never becomes the value.
    spin->selectAll();
    // The selection is replaced digit by digit: 1, 10 and 100 are accepted, and the last 0 would
    // make 1000, above the maximum of 999, so the key has no effect.
    QTest::keyClicks(spin, QStringLiteral("1000"));
    spin->interpretText();
    EXPECT_EQ(spin->value(), 100);
    spin->selectAll();
    // A single 0 can be typed, but it lies below the minimum. When the text is interpreted the box
    // returns to its previous value, 100, and Enter does not change that.
    QTest::keyClicks(spin, QStringLiteral("0"));
    spin->interpretText();
    QTest::keyClick(spin, Qt::Key_Enter);
    EXPECT_EQ(spin->value(), 100);

    // Looks at each announced value, so one that was out of range only for a moment is caught too,
    // although the box later corrected it.
    for (const QList<QVariant>& change : changes) {
        const int value = change.at(0).toInt();
        EXPECT_TRUE(value >= 1 && value <= 999) << value;
    }
}

TEST_F(MainWindowForm, StartStateOfTheSchedulerSwitchPasswordAndProgress)
{
    EXPECT_TRUE(ui.enabledCheck->isChecked());

    QTest::keyClicks(ui.passwordInput, QStringLiteral("hunter2"));
    EXPECT_EQ(ui.passwordInput->text(), QStringLiteral("hunter2"));
    // text() returns what was typed, while displayText() returns what is drawn, which in password
    // mode consists of mask characters. Neither the first nor the last character typed may show up
    // there.
    EXPECT_FALSE(ui.passwordInput->displayText().contains(QStringLiteral("h")));
    EXPECT_FALSE(ui.passwordInput->displayText().contains(QStringLiteral("2")));

    // The slim progress bar beside the status line stays out of sight until a download runs.
    window->show();
    // isHidden() tells whether the bar itself is hidden, whatever its parents do. The label is
    // checked with isVisible(), which can be true only once the window is shown.
    EXPECT_TRUE(ui.progressBar->isHidden());
    EXPECT_FALSE(ui.progressBar->isTextVisible());
    EXPECT_TRUE(ui.statusLabel->isVisible());
}

TEST_F(MainWindowForm, TabWalksTheCardInReadingOrder)
{
    // The focus order from the email field to the reset button, 19 stops in all. A new control
    // that accepts Tab has to be entered at its place, or the step that reaches it fails.
    const std::vector<QWidget*> order = {
        ui.emailInput,          ui.passwordInput,       ui.logInBnt,         ui.langCombo,
        ui.randomAnimButton,    ui.randomButton,        ui.browseButton,     ui.urlInput,
        ui.loadUrlButton,       ui.enabledCheck,        ui.interval_spinBox, ui.super_wallpaper_btn,
        ui.fvrt_wallpapers_btn, ui.added_wallpaper_btn, ui.range_all_bnt,    ui.range_wallpaper_bnt,
        ui.range_mp4_bnt,       ui.startButton,         ui.resetButton};
    auto next_tab_stop = [](QWidget* from) {
        QWidget* w = from->nextInFocusChain();
        // The focus chain holds all widgets, including labels and frames, so those that do not
        // accept Tab are passed over. The chain is circular, and stopping at the start ends the
        // loop if there is no other stop.
        while (w != from && !(w->focusPolicy() & Qt::TabFocus))
            w = w->nextInFocusChain();
        return w;
    };
    // Checks 18 steps between neighbours, and each starts from the expected widget rather than the
    // one reached. A single misplaced control thus fails only the steps around it.
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        SCOPED_TRACE(order[i]->objectName().toStdString());
        QWidget* next = next_tab_stop(order[i]);
        // A spin box's inner line edit is its focus proxy's partner: step over it.
        if (next->parentWidget() == order[i])
            next = next_tab_stop(next);
        EXPECT_TRUE(next == order[i + 1]) << "got " << next->objectName().toStdString();
    }
}

} // namespace
