// Renders the main window form and a sheet of every icon and control state with the
// shipped stylesheet, offscreen, so a change to the theme or the icons can be judged
// by eye. Hover, pressed and focus are forced per widget; the result is one PNG per view.
#include "ui/icon_resources.h"
#include "ui_main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Each name needs both name.png and name_blue.png under :/icons/icons, since sheet() builds the
// two paths from it; without the file the cell stays blank. The order here is the order of the
// columns.
const char* const kNames[] = {"film",  "link",   "languages", "circle_plus", "settings", "timer",   "log-in",
                              "heart", "upload", "image",     "images",      "sparkles", "shuffle", "wallpaper"};

// Returns a button without a parent; the layout it is added to hands it to the widget that owns
// the layout. The class property is set before the button is first polished, so a stylesheet
// selector on it applies without a repolish.
QPushButton* button(const QString& text, const char* cls, const QString& icon = {})
{
    auto* b = new QPushButton(text);
    b->setProperty("class", QString::fromLatin1(cls));
    if (!icon.isEmpty()) {
        // Keeps the bare icon name: ":/icons/icons/images_blue.png" gives the base name
        // "images_blue", then "images". main() reads a property of the same name on the form's
        // buttons to build the blue path.
        b->setProperty("icon_name", QFileInfo(icon).baseName().remove(QStringLiteral("_blue")));
        b->setIcon(QIcon(icon));
        b->setIconSize(QSize(20, 20));
    }
    QFont f = b->font();
    f.setPointSize(11);
    b->setFont(f);
    return b;
}

QLabel* heading(const QString& text)
{
    auto* l = new QLabel(text);
    // Selectors compare this value letter by letter, so its spelling has to stay the same here, in
    // the drop area below and in the stylesheet.
    l->setProperty("class", QStringLiteral("MainUILable"));
    QFont f = l->font();
    f.setPointSize(13);
    f.setBold(true);
    l->setFont(f);
    return l;
}

QLabel* caption(const QString& text)
{
    auto* l = new QLabel(text);
    // A widget's own stylesheet wins over the application's, so this colour holds whichever theme
    // file is loaded.
    l->setStyleSheet(QStringLiteral("color: #a4adbf;"));
    return l;
}

// Handling one batch of events can post further ones, such as layout requests and repaints, so
// several passes are made. The fixed count keeps this from looping forever if something keeps
// posting.
void process()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Grabs the window once per focus target and pastes each target's neighbourhood from its
// own grab, so every focus ring shows in one picture.
QImage grab_with_focus(QWidget* window, const std::vector<QWidget*>& focus_targets)
{
    // The window must already be shown by the caller: focus takes effect only in an active window,
    // and the layout has to settle before positions are read.
    process();
    // Showing a window can give focus to one of its children. Clearing it keeps a stray ring out
    // of the base picture.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    process();
    QImage base = window->grab().toImage();
    // Read the ratio before it is reset below; the rectangles in the loop still need it to get
    // from logical to device pixels.
    const qreal dpr = base.devicePixelRatio();
    base.setDevicePixelRatio(1.0); // paste in device pixels
    QPainter painter(&base);
    for (QWidget* target : focus_targets) {
        // Tab as the reason makes this count as keyboard focus. A line edit also selects its whole
        // text on it, so the picture shows the selection as well.
        target->setFocus(Qt::TabFocusReason);
        process();
        const QImage shot = window->grab().toImage();
        // Takes 4 logical pixels around the target for the ring, hence 8 more in each dimension. A
        // 200x35 target at (100, 50) gives (96, 46) and 208x43; with a ratio of 2 the device
        // rectangle is (192, 92) and 416x86. Targets closer together than 8 pixels would overwrite
        // part of each other's margin.
        const QRect logical(target->mapTo(window, QPoint(0, 0)) - QPoint(4, 4), target->size() + QSize(8, 8));
        const QRect device((QPointF(logical.topLeft()) * dpr).toPoint(), (QSizeF(logical.size()) * dpr).toSize());
        QImage raw = shot.copy(device);
        // The copy inherits the ratio of the grab. Left at 2, it would be drawn at half size onto
        // the base, whose ratio is 1.
        raw.setDevicePixelRatio(1.0);
        // Source replaces the pixels instead of blending, so nothing of the unfocused base shows
        // through translucent parts of the patch.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(device.topLeft(), raw);
    }
    // The painter has to release the image before it is returned; its destructor would run only
    // after the return value has been made.
    painter.end();
    return base;
}

// Reports a failure through the result instead of exiting, so main() can go on to the remaining
// views. The file format follows from the suffix of the path, and the printed size is in device
// pixels.
bool save(const QImage& image, const QString& path)
{
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), image.width(), image.height());
    return true;
}

// Builds the window without showing it. The caller owns both the window and the vector whose
// address is left in its "focus_targets" property, and must delete the two separately.
QWidget* sheet()
{
    auto* window = new QMainWindow;
    window->setObjectName(QStringLiteral("MainWindow"));
    auto* central = new QWidget;
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    outer->addWidget(card);
    window->setCentralWidget(central);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(14);

    // Every icon: plain at its own 24 px, then as the form shows them (20 px in a button).
    layout->addWidget(heading(QStringLiteral("Icons")));
    // The grid has no parent yet; its widgets get theirs when addLayout() puts it into the card's
    // layout.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    int column = 0;
    for (const char* name : kNames) {
        const QString n = QString::fromLatin1(name);
        auto* plain = new QLabel;
        plain->setPixmap(QPixmap(QStringLiteral(":/icons/icons/%1.png").arg(n)));
        plain->setAlignment(Qt::AlignCenter);
        auto* blue = new QLabel;
        QIcon blue_icon(QStringLiteral(":/icons/icons/%1_blue.png").arg(n));
        blue->setPixmap(blue_icon.pixmap(QSize(24, 24)));
        blue->setAlignment(Qt::AlignCenter);
        auto* ghost_btn = button(QString(), "ghost", QStringLiteral(":/icons/icons/%1.png").arg(n));
        auto* primary_btn = button(QString(), "primary", QStringLiteral(":/icons/icons/%1_blue.png").arg(n));
        // These samples are not focus targets, and without a focus policy the window cannot give
        // them the initial focus when it is shown.
        ghost_btn->setFocusPolicy(Qt::NoFocus);
        primary_btn->setFocusPolicy(Qt::NoFocus);
        auto* label = caption(n);
        label->setAlignment(Qt::AlignCenter);
        grid->addWidget(plain, 0, column);
        grid->addWidget(blue, 1, column);
        grid->addWidget(ghost_btn, 2, column);
        grid->addWidget(primary_btn, 3, column);
        grid->addWidget(label, 4, column);
        ++column;
    }
    layout->addLayout(grid);

    // Buttons in each state.
    layout->addWidget(heading(QStringLiteral("Buttons")));
    // Collects the widgets that grab_with_focus() will focus one after another. They look normal
    // until then, as only one widget can hold focus at a time.
    std::vector<QWidget*> focus;
    auto add_row = [&](const char* cls, const QString& icon) {
        auto* row = new QHBoxLayout;
        row->setSpacing(9);
        const QString name = QString::fromLatin1(cls);
        auto* normal = button(QStringLiteral("  %1").arg(name), cls, icon);
        auto* hover = button(QStringLiteral("  Hover"), cls, icon);
        // Styles read this attribute to decide on the hover look, so no mouse pointer is needed.
        hover->setAttribute(Qt::WA_UnderMouse);
        auto* pressed = button(QStringLiteral("  Pressed"), cls, icon);
        // Changes only the look; no click follows.
        pressed->setDown(true);
        auto* focused = button(QStringLiteral("  Focus"), cls, icon);
        focus.push_back(focused);
        auto* disabled = button(QStringLiteral("  Disabled"), cls, icon);
        disabled->setEnabled(false);
        for (QWidget* w : {normal, hover, pressed, focused, disabled})
            row->addWidget(w);
        row->addStretch();
        layout->addLayout(row);
    };
    add_row("primary", QString());
    add_row("primary", QStringLiteral(":/icons/icons/images_blue.png"));
    add_row("ghost", QStringLiteral(":/icons/icons/shuffle.png"));

    // Inputs.
    layout->addWidget(heading(QStringLiteral("Inputs")));
    auto* inputs = new QGridLayout;
    inputs->setHorizontalSpacing(12);
    inputs->setVerticalSpacing(10);
    auto* empty = new QLineEdit;
    empty->setPlaceholderText(QStringLiteral("email"));
    auto* filled = new QLineEdit(QStringLiteral("https://example.test/path/image.jpg"));
    focus.push_back(filled);
    auto* off = new QLineEdit(QStringLiteral("disabled"));
    off->setEnabled(false);
    auto* spin = new QSpinBox;
    spin->setRange(1, 999);
    spin->setValue(30);
    spin->setSuffix(QStringLiteral(" min"));
    spin->setMinimumHeight(35);
    auto* spin_noframe = new QSpinBox;
    spin_noframe->setRange(1, 999);
    // At the maximum the box holds its widest text, "999 min", and cannot step up, so the up arrow
    // is shown in its disabled state.
    spin_noframe->setValue(999);
    spin_noframe->setSuffix(QStringLiteral(" min"));
    spin_noframe->setFrame(false);
    spin_noframe->setMinimumHeight(35);
    focus.push_back(spin_noframe);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("English"), QStringLiteral("Polski"), QStringLiteral("Deutsch")});
    auto* on = new QCheckBox(QStringLiteral("Enabled"));
    on->setChecked(true);
    auto* unchecked = new QCheckBox(QStringLiteral("Unchecked"));
    auto* check_focus = new QCheckBox(QStringLiteral("Focus"));
    check_focus->setChecked(true);
    focus.push_back(check_focus);
    auto* check_off = new QCheckBox(QStringLiteral("Disabled"));
    check_off->setChecked(true);
    check_off->setEnabled(false);
    // The element type is spelled out because the pointers are of different widget classes, from
    // which the loop could not deduce a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{empty, filled, off, spin, spin_noframe, combo, on, unchecked,
                                                      check_focus, check_off}) {
        QFont f = w->font();
        f.setPointSize(11);
        w->setFont(f);
    }
    inputs->addWidget(empty, 0, 0);
    inputs->addWidget(filled, 0, 1);
    inputs->addWidget(off, 0, 2);
    inputs->addWidget(spin, 1, 0);
    inputs->addWidget(spin_noframe, 1, 1);
    inputs->addWidget(combo, 1, 2);
    auto* checks = new QHBoxLayout;
    checks->setSpacing(20);
    for (QWidget* w : {static_cast<QWidget*>(on), static_cast<QWidget*>(unchecked), static_cast<QWidget*>(check_focus),
                       static_cast<QWidget*>(check_off)})
        checks->addWidget(w);
    checks->addStretch();
    // Spans all three columns, so the row of check boxes does not have to fit into the first one
    // and widen it.
    inputs->addLayout(checks, 2, 0, 1, 3);
    layout->addLayout(inputs);

    // Drop area, idle and with a file dragged over it.
    layout->addWidget(heading(QStringLiteral("Drop area")));
    auto* areas = new QHBoxLayout;
    areas->setSpacing(12);
    for (bool active : {false, true}) {
        auto* area = new QFrame;
        area->setObjectName(QStringLiteral("uploadArea"));
        // Set before the area is first polished, so a selector on the property applies at once.
        // The idle area does not get the property at all.
        if (active)
            area->setProperty("dragActive", true);
        area->setMinimumHeight(120);
        auto* v = new QVBoxLayout(area);
        v->setSpacing(6);
        auto* icon = new QLabel;
        icon->setPixmap(QPixmap(QStringLiteral(":/icons/icons/upload.png")));
        icon->setAlignment(Qt::AlignCenter);
        auto* text =
            new QLabel(active ? QStringLiteral("Drop the file to use it")
                              : QStringLiteral("Drag & drop a photo or video here, or click to choose a file"));
        text->setObjectName(QStringLiteral("uploadText"));
        text->setProperty("class", QStringLiteral("MainUILable"));
        text->setAlignment(Qt::AlignCenter);
        auto* supported = new QLabel(QStringLiteral("Supported: JPG, PNG, MP4"));
        supported->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,0.72); font-size:11px; }"));
        supported->setAlignment(Qt::AlignCenter);
        v->addStretch();
        v->addWidget(icon);
        v->addWidget(text);
        v->addWidget(supported);
        v->addStretch();
        areas->addWidget(area);
    }
    layout->addLayout(areas);

    // Bottom bar: status line, slim progress, the two actions.
    auto* bottom = new QFrame;
    bottom->setObjectName(QStringLiteral("bottomFrame"));
    auto* bar = new QHBoxLayout(bottom);
    bar->setContentsMargins(0, 12, 0, 0);
    auto* status = new QLabel(QStringLiteral("Downloading wallpaper..."));
    status->setObjectName(QStringLiteral("statusLabel"));
    QFont sf = status->font();
    sf.setPointSize(9);
    sf.setBold(true);
    status->setFont(sf);
    auto* progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setValue(62);
    progress->setTextVisible(false);
    progress->setFixedWidth(160);
    bar->addWidget(status);
    bar->addSpacing(10);
    bar->addWidget(progress);
    bar->addStretch();
    auto* start = button(QStringLiteral("Start"), "primary");
    auto* reset = button(QStringLiteral("Reset"), "ghost");
    for (QPushButton* b : {start, reset}) {
        b->setMinimumSize(110, 40);
        // Replaces the 11 points set by button() with 10 for these two.
        QFont f = b->font();
        f.setPointSize(10);
        b->setFont(f);
        bar->addWidget(b);
    }
    layout->addWidget(bottom);

    // The property carries a bare address as void*, so Qt neither copies nor frees the vector. The
    // name and the type must match the cast in main().
    window->setProperty("focus_targets", QVariant::fromValue(static_cast<void*>(new std::vector<QWidget*>(focus))));
    return window;
}

// The menu is grabbed without ever being popped up, so highlight, polish and size, which showing
// it would bring about, are set by hand.
QImage menu_and_tip()
{
    QMenu menu;
    menu.addAction(QIcon(QStringLiteral(":/icons/icons/wallpaper.png")), QStringLiteral("Show Velloria"));
    menu.addAction(QIcon(QStringLiteral(":/icons/icons/shuffle.png")), QStringLiteral("Shuffle wallpaper"));
    QAction* disabled = menu.addAction(QStringLiteral("Disabled entry"));
    disabled->setEnabled(false);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Close"));
    // Index 1 is "Shuffle wallpaper"; making it active gives it the highlighted look. Inserting an
    // entry above it shifts the highlight.
    menu.setActiveAction(menu.actions().at(1));
    // Polishing comes before sizeHint(), so that the stylesheet's fonts and padding count towards
    // the size.
    menu.ensurePolished();
    menu.resize(menu.sizeHint());
    return menu.grab().toImage();
}

} // namespace

// Exits with 0 when every picture was written, 1 when the stylesheet cannot be read or a picture
// cannot be saved, and 2 when the output folder is not given.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    velloria_init_icon_resources();
    // Checked after QApplication is built, because its constructor removes the options Qt itself
    // understands, such as -platform, from argc and argv.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out-folder> [style.qss]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // An existing folder is fine. If it cannot be created, that shows later as save() failing.
    QDir().mkpath(out);
    QFile qss(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(VELLORIA_DEFAULT_QSS));
    if (!qss.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(qss.fileName()));
        return 1;
    }
    // Set before any widget exists, so each one is polished with the theme from the start.
    app.setStyleSheet(QString::fromUtf8(qss.readAll()));
    const QString suffix =
        qFuzzyCompare(app.devicePixelRatio(), 1.0) ? QString() : QStringLiteral("@%1x").arg(app.devicePixelRatio());

    bool ok = true;
    {
        // The inner scope destroys this window before the sheet is shown, so the two do not
        // compete for focus.
        QMainWindow window;
        Ui_MainWindow ui;
        ui.setupUi(&window);
        // As the window shows a stored choice: the active source and range are primary.
        for (QPushButton* b : {ui.super_wallpaper_btn, ui.range_all_bnt}) {
            b->setProperty("class", QStringLiteral("primary"));
            // Relies on the form giving both buttons an icon_name; "images", for example, leads to
            // images_blue.png.
            b->setIcon(QIcon(QStringLiteral(":/icons/icons/%1_blue.png").arg(b->property("icon_name").toString())));
            // A stylesheet does not notice a changed property on a polished widget. Unpolishing
            // and polishing again makes it match its selectors anew.
            b->style()->unpolish(b);
            b->style()->polish(b);
        }
        ui.langCombo->clear();
        ui.langCombo->addItems({QStringLiteral("English"), QStringLiteral("Polski")});
        ui.statusLabel->setText(QStringLiteral("Wallpaper set."));
        window.show();
        ok &= save(grab_with_focus(&window, {ui.urlInput}), QStringLiteral("%1/window%2.png").arg(out, suffix));
    }
    {
        QWidget* window = sheet();
        window->show();
        auto* targets = static_cast<std::vector<QWidget*>*>(window->property("focus_targets").value<void*>());
        ok &= save(grab_with_focus(window, *targets), QStringLiteral("%1/sheet%2.png").arg(out, suffix));
        // Frees only the list. The widgets it points to are children of the window and go with it
        // on the next line.
        delete targets;
        delete window;
    }
    ok &= save(menu_and_tip(), QStringLiteral("%1/menu%2.png").arg(out, suffix));
    return ok ? 0 : 1;
}
