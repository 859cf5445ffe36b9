#include "ui/velloria_app.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "log/logging.h"
#include "core/path_utils.h"
#include "engine/wallpaper_controller.h"
#include "sources/scheduler.h"
#include "ui/accessibility.h"
#include "ui/base/button_collection.h"
#include "ui/enhanced_drag_drop_widget.h"
#include "ui/event_hook.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace velloria {

namespace {

const QString kGeometryKey = QStringLiteral("window_geometry");
constexpr int kLogoHeight = 36;

QString blank_prefixed(const LanguageController& lang, const QString& key)
{
    return QStringLiteral(" ") + lang.text(key);
}

// The file dialog offers what the drop area takes: the video and image extensions.
QString media_file_filter()
{
    Config& config = get_config();
    QStringList patterns;
    for (const QString& extension : config.get_valid_video_extensions() + config.get_valid_image_extensions())
        patterns << QLatin1Char('*') + extension.toLower() << QLatin1Char('*') + extension.toUpper();
    return QStringLiteral("Media (%1)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace

VelloriaApp::VelloriaApp(QWidget* parent) : VelloriaApp(Options{}, parent) {}

VelloriaApp::VelloriaApp(Options options, QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>())
    , config(get_config())
    , language_controller(get_language_controller())
    , open_file_dialog([](QWidget* owner, const QString& title, const QString& folder, const QString& filter) {
        return QFileDialog::getOpenFileName(owner, title, folder, filter);
    })
{
    log_info(QStringLiteral("Initializing VelloriaApp"));
    ui->setupUi(this);

    isLogin = config.get_login_status();
    user_name = config.get_username();

    controller = std::make_unique<WallpaperController>();
    controller->set_status_callback([this](const QString& text) { _set_status(text); });
    controller->set_video_success_callback([this](const std::optional<QString>& video_path, bool success) {
        wallpaper_set_success(video_path, success);
    });

    UnifiedWallpaperScheduler::Timing timing;
    timing.minute = options.scheduler_minute.value_or(timing.minute);
    timing.worker_pause_seconds = options.scheduler_worker_pause_seconds.value_or(timing.worker_pause_seconds);
    scheduler = std::make_unique<UnifiedWallpaperScheduler>(config, language_controller, timing);
    scheduler->set_change_callback([this](const ScheduledChange& change) { _apply_wallpaper_from_scheduler(change); });
    // Set before any start, so the worker's empty-list stop is heard from its first fetch on.
    scheduler->stop_signal_callback = [this](const QString& text) { _stop_scheduler(text); };

    // The language box of a first start comes before the window's own box exists (that one is
    // made once the language is known): until then a box over the current texts stands in.
    language_controller.set_warning_box([this](const QString& title, const QString& text) {
        if (customMessageBox) {
            customMessageBox->warning(this, title, text);
            return;
        }
        CustomMessageBox early(ButtonCollection(language_controller.current_tree()));
        early.warning(this, title, text);
    });

    _set_lang();
    connect(&language_controller, &LanguageController::language_changed, this, &VelloriaApp::_update_lang);

    bind_mouse_press(ui->uploadArea, [this](QMouseEvent* event) { upload_area_mousePressEvent(event); });

    ui->emailInput->clearFocus();
    ui->card->setFocus();

    scheduler->status_callback = [this](const QString& text) { _set_status(text); };

    drag_drop_widget = new EnhancedDragDropWidget(this);

    _setup_ui();

    customMessageBox = std::make_unique<CustomMessageBox>(ButtonCollection(language_controller.current_tree()));
    _setup_library();

    // Settings that cannot be written are said once, on the GUI thread, whichever thread wrote.
    config.set_save_failure_notice([self = QPointer<VelloriaApp>(this)](const QString& file) {
        QMetaObject::invokeMethod(
            qApp,
            [self, file] {
                if (!self)
                    return;
                self->customMessageBox->warning(
                    self, self->language_controller.text(QStringLiteral("dialog.warning.settings_not_saved_title")),
                    self->language_controller.text(QStringLiteral("dialog.warning.settings_not_saved_message"), {},
                                                   {{QStringLiteral("file"), QDir::toNativeSeparators(file)}}));
            },
            Qt::QueuedConnection);
    });

    _setup_tray();

    _load_settings();

    if (config.get_auto_login_enabled()) {
        _setLogInState();
        // The credential store may take a while to answer; it is asked once the event loop runs,
        // behind the window's first frame. The answer arrives later either way.
        QMetaObject::invokeMethod(
            this,
            [this] {
                _try_login_on_startup();
                log_info(QStringLiteral("Auto-login enabled, attempted login on startup"));
            },
            Qt::QueuedConnection);
    }

    log_info(QStringLiteral("VelloriaApp initialization completed successfully"));
    // Posted last: nothing of the construction turns the event loop after this.
    if (tray_notice_pending_)
        QTimer::singleShot(0, this, &VelloriaApp::show_tray_notice);
}

VelloriaApp::~VelloriaApp()
{
    config.set_save_failure_notice({});
    language_controller.set_warning_box({});
}

// ---- Language ----

void VelloriaApp::_set_lang()
{
    log_info(QStringLiteral("Eumarating all language options into combo box"));
    language_controller.enumerate_languages(ui->langCombo);
    language_controller.setup_initial_language(ui->langCombo);
    current_lang = language_controller.current_tree();
    update_ui_language();
}

void VelloriaApp::update_ui_language()
{
    const LanguageController& lang = language_controller;
    ui->emailInput->setPlaceholderText(lang.text(QStringLiteral("auth.emailPlaceholder")));
    ui->passwordInput->setPlaceholderText(lang.text(QStringLiteral("auth.passwordPlaceholder")));
    ui->logInBnt->setText(lang.text(isLogin ? QStringLiteral("auth.logOutButton") : QStringLiteral("auth.logInButton")));
    ui->startButton->setText(lang.text(scheduler && scheduler->is_active() ? QStringLiteral("settings.stopButton")
                                                                           : QStringLiteral("settings.startButton")));
    ui->randomAnimButton->setText(blank_prefixed(lang, QStringLiteral("navigation.shuffleAnimatedButton")));
    ui->randomButton->setText(blank_prefixed(lang, QStringLiteral("navigation.shuffleWallpaperButton")));
    ui->browseButton->setText(blank_prefixed(lang, QStringLiteral("navigation.browseWallpapersButton")));
    ui->add_file_label->setText(blank_prefixed(lang, QStringLiteral("uploadSection.addFilesHeader")));
    ui->url_loader_text_label->setText(blank_prefixed(lang, QStringLiteral("uploadSection.imagesOrVideoURLHeader")));
    ui->loadUrlButton->setText(lang.text(QStringLiteral("uploadSection.loadButton")));
    ui->url_helper_text_label->setText(blank_prefixed(lang, QStringLiteral("uploadSection.urlHelperText")));
    ui->autoLabel->setText(blank_prefixed(lang, QStringLiteral("settings.autoChangeHeader")));
    ui->enabledCheck->setText(blank_prefixed(lang, QStringLiteral("settings.enabledLabel")));
    ui->inverval_lable->setText(blank_prefixed(lang, QStringLiteral("settings.intervalLabel")));
    ui->wallpaper_source_lable->setText(blank_prefixed(lang, QStringLiteral("settings.wallpaperSourceLabel")));
    ui->super_wallpaper_btn->setText(blank_prefixed(lang, QStringLiteral("settings.superWallpaperButton")));
    ui->fvrt_wallpapers_btn->setText(blank_prefixed(lang, QStringLiteral("settings.favoriteWallpapersButton")));
    ui->added_wallpaper_btn->setText(blank_prefixed(lang, QStringLiteral("settings.myCollectionButton")));
    ui->range_lable->setText(blank_prefixed(lang, QStringLiteral("settings.rangeHeader")));
    ui->range_all_bnt->setText(blank_prefixed(lang, QStringLiteral("settings.rangeAllButton")));
    ui->range_wallpaper_bnt->setText(blank_prefixed(lang, QStringLiteral("settings.rangeWallpaperButton")));
    ui->range_mp4_bnt->setText(blank_prefixed(lang, QStringLiteral("settings.rangeMp4Button")));
    ui->resetButton->setText(blank_prefixed(lang, QStringLiteral("settings.resetButton")));
    accessibility::update_accessible_texts(this, lang);
}

void VelloriaApp::_update_lang()
{
    current_lang = language_controller.current_tree();
    update_ui_language();
    drag_drop_widget->update_language();
    const QString code = config.get_language();
    _set_status(LanguageController::format_positional(
        language_controller.text(QStringLiteral("status.genaral.language_changed")), {code}));
    if (customMessageBox)
        customMessageBox->update_language(current_lang);
    _set_status(LanguageController::format_positional(
        language_controller.text(QStringLiteral("status.genaral.language_changed"), QStringLiteral("Language change to {}")),
        {code}));
}

// ---- Set-up ----

void VelloriaApp::_setup_ui()
{
    setWindowTitle(QStringLiteral("Velloria - Wallpaper Manager - v%1").arg(config.get_app_version()));
    setAcceptDrops(true);

    QLayout* upload_layout = ui->uploadArea->layout();
    if (upload_layout) {
        for (int i = upload_layout->count() - 1; i >= 0; --i) {
            QLayoutItem* item = upload_layout->takeAt(i);
            if (QWidget* widget = item->widget())
                widget->deleteLater();
            delete item;
        }
    } else {
        upload_layout = new QVBoxLayout(ui->uploadArea);
    }
    upload_layout->addWidget(drag_drop_widget);

    // The logo is drawn from its vector source at the screen's pixel ratio, so it stays sharp at
    // every scale, at the height of the login row.
    const QSize logo(qRound(kLogoHeight * 498.79 / 95.69), kLogoHeight);
    ui->logoLabel->setPixmap(QIcon(QStringLiteral(":/icons/icons/logo_biale.svg")).pixmap(logo, devicePixelRatioF()));

    ui->user_name_label->hide();
    bind_mouse_press(ui->user_name_label, [this](QMouseEvent*) { _handel_mouse_press_username(); });
    bind_mouse_press(ui->logoLabel, [this](QMouseEvent*) { _handel_mouse_press_logo(); });

    _bind_ui_controls();
    _update_scheduler_ui_state();
    accessibility::set_up_keyboard_reach(this);
    accessibility::update_accessible_texts(this, language_controller);
}

void VelloriaApp::_bind_ui_controls()
{
    // Each binding only when its widget exists, each with a debug line.
    const auto bind = [this](auto* widget, auto signal, auto operation, const char* what) {
        if (!widget)
            return;
        connect(widget, signal, this, operation);
        log_debug(QStringLiteral("Bound %1 %2").arg(widget->objectName(), QLatin1String(what)));
    };
    const auto bind_double = [this](QAbstractButton* button, std::function<void()> operation, const char* what) {
        if (!button)
            return;
        bind_double_click(button, std::move(operation));
        log_debug(QStringLiteral("Bound %1 double click to %2").arg(button->objectName(), QLatin1String(what)));
    };

    bind(ui->loadUrlButton, &QPushButton::clicked, [this] { on_apply_clicked(); }, "clicked to on_apply_clicked");
    bind(ui->urlInput, &QLineEdit::returnPressed, [this] { on_apply_clicked(); }, "returnPressed to on_apply_clicked");
    bind(ui->startButton, &QPushButton::clicked, [this] { on_start_clicked(); }, "clicked to on_start_clicked");
    bind(ui->resetButton, &QPushButton::clicked, [this] { _perform_reset_with_confirmation(); },
         "clicked to _perform_reset_with_confirmation");
    bind(ui->browseButton, &QPushButton::clicked, [this] { on_browse_clicked(); }, "clicked to on_browse_clicked");
    bind(ui->randomAnimButton, &QPushButton::clicked, [this] { on_shuffle_animated(); }, "clicked to on_shuffle_animated");
    bind(ui->randomButton, &QPushButton::clicked, [this] { on_shuffle_wallpaper(); }, "clicked to on_shuffle_wallpaper");
    bind(ui->super_wallpaper_btn, &QPushButton::clicked, [this] { on_super_wallpaper(); }, "clicked to on_super_wallpaper");
    bind(ui->fvrt_wallpapers_btn, &QPushButton::clicked, [this] { on_favorite_wallpapers(); },
         "clicked to on_favorite_wallpapers");
    bind_double(ui->fvrt_wallpapers_btn, [this] { on_source_double_clicked(QStringLiteral("frvt")); },
                "on_source_double_clicked");
    bind(ui->added_wallpaper_btn, &QPushButton::clicked, [this] { on_added_wallpapers(); },
         "clicked to on_added_wallpapers");
    bind_double(ui->added_wallpaper_btn, [this] { on_source_double_clicked(QStringLiteral("added")); },
                "on_source_double_clicked");
    for (const auto& [button, range] : {std::pair{ui->range_all_bnt, RangeTypes::ALL},
                                        std::pair{ui->range_wallpaper_bnt, RangeTypes::STATIC},
                                        std::pair{ui->range_mp4_bnt, RangeTypes::ANIMATED}}) {
        const RangeTypes r = range;
        bind(button, &QPushButton::clicked, [this, r] { on_range_changed(r); }, "clicked to on_range_changed");
        bind_double(button, [this, r] { on_range_double_clicked(r); }, "on_range_double_clicked");
    }
    bind(ui->enabledCheck, &QCheckBox::toggled, [this](bool checked) { on_scheduler_toggled(checked); },
         "toggled to on_scheduler_toggled");
    bind(ui->interval_spinBox, &QSpinBox::valueChanged, [this](int minutes) { _on_interval_changed(minutes); },
         "valueChanged to _on_interval_changed");
    bind(ui->langCombo, &QComboBox::currentTextChanged,
         [this](const QString& name) { language_controller.on_language_changed(name); },
         "currentTextChanged to on_language_changed");
    bind(ui->logInBnt, &QPushButton::clicked, [this] { on_login_clicked(); }, "clicked to on_login_clicked");
    bind(ui->emailInput, &QLineEdit::returnPressed, [this] { on_login_clicked(); }, "returnPressed to on_login_clicked");
    bind(ui->passwordInput, &QLineEdit::returnPressed, [this] { on_login_clicked(); },
         "returnPressed to on_login_clicked");
}

void VelloriaApp::bind_double_click(QAbstractButton* button, std::function<void()> action)
{
    EventHook::install(button, [action = std::move(action)](QObject*, QEvent* event) {
        if (event->type() != QEvent::MouseButtonDblClick)
            return false;
        action();
        // Swallowed: the button never goes down, so the release that follows is no click.
        return true;
    });
}

void VelloriaApp::bind_mouse_press(QWidget* widget, std::function<void(QMouseEvent*)> action)
{
    EventHook::install(widget, [action = std::move(action)](QObject*, QEvent* event) {
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        action(static_cast<QMouseEvent*>(event));
        return true;
    });
}

// ---- Settings ----

void VelloriaApp::_load_settings()
{
    log_info(QStringLiteral("Loading saved settings"));
    const SchedulerSettings settings = config.get_scheduler_settings();
    const std::optional<QString> source = settings.source;
    const int interval = settings.interval;
    const std::optional<RangeTypes> range_type = settings.range_type;
    log_info(QStringLiteral("loaded sheduler settings source: %1 interval:%2 range:%3")
                 .arg(source.value_or(QStringLiteral("None")))
                 .arg(interval)
                 .arg(range_type ? range_value(*range_type) : QStringLiteral("None")));

    scheduler->set_range(range_type);
    _update_range_buttons_active(range_type);
    current_range = range_type;

    const bool enabled = config.get_scheduler_enabled();
    ui->enabledCheck->setChecked(enabled);

    scheduler->set_interval_minutes(interval);
    scheduler->set_range(range_type);
    if (source)
        scheduler->set_source(*source);
    set_interval(interval);

    const QString super_dir = SUPER_WALLPAPER_DIR();
    if (source && *source == SAVES_DIR()) {
        _update_source_buttons_active(SAVES_DIR());
    } else if (source && *source == super_dir) {
        _update_source_buttons_active(super_dir);
        const RangeTypes shown = range_type.value_or(RangeTypes::ALL);
        _update_range_buttons_active(shown);
        scheduler->set_range(shown);
        current_range = shown;
        scheduler->set_api_url(config.get_super_wallpaper_url(shown));
    } else if (source && *source == FAVS_DIR()) {
        if (isLogin) {
            _update_source_buttons_active(FAVS_DIR());
        } else {
            scheduler->set_source(super_dir);
            _update_source_buttons_active(super_dir);
            active_ranges(RangeTypes::ALL);
            set_interval(5);
        }
    } else if (source) {
        log_warning(QStringLiteral("Unknown scheduler source: %1").arg(*source));
        _update_source_buttons_active(std::nullopt);
    } else {
        scheduler->set_source(super_dir);
        _update_source_buttons_active(super_dir);
        active_ranges(RangeTypes::ALL);
        scheduler->set_api_url(config.get_super_wallpaper_url(RangeTypes::ALL));
        set_interval(5);
        log_info(QStringLiteral("No scheduler source set, changing to default (source: super range: all interval: 5 min)"));
    }

    const std::optional<RangeTypes> now_range = scheduler->get_range();
    log_info(QStringLiteral("Loaded scheduler settings - source: %1, range: %2, interval: %3, enabled: %4")
                 .arg(scheduler->source(), now_range ? range_value(*now_range) : QStringLiteral("None"))
                 .arg(scheduler->interval_minutes())
                 .arg(enabled ? QStringLiteral("True") : QStringLiteral("False")));
    _update_scheduler_ui_state();
    _update_start_btn();
    log_info(QStringLiteral("Settings loaded successfully"));
}

// ---- Window services ----

void VelloriaApp::_set_status(const QString& message)
{
    ui->statusLabel->show();
    ui->statusLabel->setText(message);
    ui->bottomFrame->show();
    // Called for every chunk of a download: the line is only made when it is written.
    if (logging::enabled(LogLevel::Debug))
        log_debug(QStringLiteral("Setting status: %1").arg(message));
}

void VelloriaApp::active_buttons(bool enabled)
{
    for (QWidget* button : {static_cast<QWidget*>(ui->randomButton), static_cast<QWidget*>(ui->randomAnimButton),
                            static_cast<QWidget*>(ui->loadUrlButton), static_cast<QWidget*>(ui->logInBnt),
                            static_cast<QWidget*>(ui->resetButton), static_cast<QWidget*>(ui->startButton)})
        button->setEnabled(enabled);
    ui->urlInput->clearFocus();
}

QIcon VelloriaApp::_make_icon(const QString& icon_name, const QString& class_name)
{
    const QString path = class_name == QLatin1String("primary")
                             ? QStringLiteral(":/icons/icons/%1_blue.png").arg(icon_name)
                             : QStringLiteral(":/icons/icons/%1.png").arg(icon_name);
    QIcon icon;
    icon.addFile(path, QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

void VelloriaApp::set_button_class(QAbstractButton* button, const QString& class_name)
{
    if (!button)
        return;
    button->setProperty("class", class_name);
    const QString icon_name = button->property("icon_name").toString();
    if (!icon_name.isEmpty())
        button->setIcon(_make_icon(icon_name, class_name));
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

void VelloriaApp::_update_source_buttons_active(const std::optional<QString>& source)
{
    const std::pair<QString, QAbstractButton*> buttons[] = {
        {SUPER_WALLPAPER_DIR(), ui->super_wallpaper_btn},
        {FAVS_DIR(), ui->fvrt_wallpapers_btn},
        {SAVES_DIR(), ui->added_wallpaper_btn},
    };
    for (const auto& [path, button] : buttons)
        set_button_class(button, QStringLiteral("ghost"));
    for (const auto& [path, button] : buttons)
        if (source && *source == path)
            set_button_class(button, QStringLiteral("primary"));
}

void VelloriaApp::_update_range_buttons_active(std::optional<RangeTypes> range)
{
    const std::pair<RangeTypes, QAbstractButton*> buttons[] = {
        {RangeTypes::ALL, ui->range_all_bnt},
        {RangeTypes::STATIC, ui->range_wallpaper_bnt},
        {RangeTypes::ANIMATED, ui->range_mp4_bnt},
    };
    for (const auto& [value, button] : buttons)
        set_button_class(button, QStringLiteral("ghost"));
    for (const auto& [value, button] : buttons)
        if (range && *range == value)
            set_button_class(button, QStringLiteral("primary"));
}

void VelloriaApp::active_ranges(RangeTypes range)
{
    switch (range) {
    case RangeTypes::STATIC: _active_range_wallpaper(); return;
    case RangeTypes::ANIMATED: _active_range_mp4(); return;
    case RangeTypes::ALL: _active_range_all(); return;
    }
    log_error(QStringLiteral("Unknown range type: %1").arg(int(range)));
}

namespace {

void activate_range(VelloriaApp& window, RangeTypes range)
{
    window._update_range_buttons_active(range);
    window.config.set_range_preference(range);
    window.scheduler->set_range(range);
    // What the buttons show is what a start uses.
    window.current_range = range;
    if (window.scheduler->source() == SUPER_WALLPAPER_DIR())
        window.scheduler->set_api_url(window.config.get_super_wallpaper_url(range));
}

} // namespace

void VelloriaApp::_active_range_wallpaper()
{
    activate_range(*this, RangeTypes::STATIC);
}

void VelloriaApp::_active_range_mp4()
{
    activate_range(*this, RangeTypes::ANIMATED);
}

void VelloriaApp::_active_range_all()
{
    activate_range(*this, RangeTypes::ALL);
}

void VelloriaApp::_update_scheduler_ui_state()
{
    const bool enabled = config.get_scheduler_enabled();
    ui->enabledCheck->setChecked(enabled);
    ui->source_n_interval_frame->setVisible(enabled);
    ui->range_frame->setVisible(enabled);
    ui->startButton->setVisible(enabled);
    if (enabled) {
        if (lowestVerticalSpacer) {
            ui->cardLayout->removeItem(lowestVerticalSpacer);
            delete lowestVerticalSpacer;
            lowestVerticalSpacer = nullptr;
        }
    } else if (!lowestVerticalSpacer) {
        lowestVerticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        const int bottom = ui->cardLayout->indexOf(ui->bottomFrame);
        ui->cardLayout->insertItem(bottom < 0 ? ui->cardLayout->count() : bottom, lowestVerticalSpacer);
    }
}

void VelloriaApp::_update_start_btn()
{
    const bool running = scheduler->is_active();
    ui->startButton->setText(language_controller.text(running ? QStringLiteral("settings.stopButton")
                                                              : QStringLiteral("settings.startButton")));
    set_button_class(ui->startButton, running ? QStringLiteral("primary") : QStringLiteral("ghost"));
}

void VelloriaApp::_stop_scheduler(const std::optional<QString>& message)
{
    // The panel's flag is the user's choice as the box shows it (a running scheduler has it set).
    config.set_scheduler_settings(ui->enabledCheck->isChecked(), scheduler->source(), scheduler->interval_minutes(), scheduler->get_range());
    scheduler->stop();
    _update_start_btn();
    _set_status(message.value_or(language_controller.text(QStringLiteral("status.genaral.scheduler_stopped"))));
}

// ---- Upload area ----

void VelloriaApp::upload_area_mousePressEvent(QMouseEvent* event)
{
    if (drag_drop_widget && drag_drop_widget->dropped_file_path) {
        log_debug(QStringLiteral("File already dropped, ignoring browse click"));
        return;
    }
    QMainWindow::mousePressEvent(event);
    log_debug(QStringLiteral("Lanuching file browser..."));
    if (event->button() != Qt::LeftButton)
        return;
    const QString path = open_file_dialog(this, QStringLiteral("Select video or image"), QDir::homePath(),
                                          media_file_filter());
    if (path.isEmpty()) {
        log_debug(QStringLiteral("Browse dialog cancelled"));
        return;
    }
    log_info(QStringLiteral("File selected via browse: %1").arg(path));
    _handle_browsed_file(path);
}

// ---- Geometry ----

void VelloriaApp::show_restored()
{
    const QByteArray saved = config.get(kGeometryKey).toByteArray();
    if (!saved.isEmpty())
        restoreGeometry(saved);
    keep_on_screen(saved.isEmpty());
    showNormal();
    // Shown, the layout's own minimum and the frame are known: the place is checked once more.
    keep_on_screen(false);
}

void VelloriaApp::keep_on_screen(bool centre)
{
    // A monitor removed since the last session must not leave the window off every screen, and
    // a window that fits a screen opens wholly on it: on the screen it overlaps most, else on
    // the primary one.
    const QRect frame = frameGeometry();
    const QScreen* best = nullptr;
    qint64 best_area = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect overlap = screen->availableGeometry().intersected(frame);
        const qint64 area = qint64(overlap.width()) * overlap.height();
        if (overlap.width() >= 100 && overlap.height() >= 50 && area > best_area) {
            best = screen;
            best_area = area;
        }
    }
    centre = centre || !best;
    if (!best)
        best = QGuiApplication::primaryScreen();
    if (!best)
        return;
    const QRect area = best->availableGeometry();
    // The frame's borders around the client area, which resize works on.
    const QMargins borders(geometry().left() - frame.left(), geometry().top() - frame.top(),
                           frame.right() - geometry().right(), frame.bottom() - geometry().bottom());
    const QSize fitting(std::min(width(), area.width() - borders.left() - borders.right()),
                        std::min(height(), area.height() - borders.top() - borders.bottom()));
    if (fitting != size())
        resize(fitting);
    const QSize whole = size().grownBy(borders);
    QPoint corner = centre ? area.center() - QPoint(whole.width() / 2, whole.height() / 2) : frame.topLeft();
    corner.setX(std::clamp(corner.x(), area.left(), std::max(area.left(), area.right() + 1 - whole.width())));
    corner.setY(std::clamp(corner.y(), area.top(), std::max(area.top(), area.bottom() + 1 - whole.height())));
    if (centre || corner != frame.topLeft())
        move(corner);
}

void VelloriaApp::save_geometry_later()
{
    if (!isVisible())
        return;
    static constexpr int kDelayMs = 500;
    auto* timer = findChild<QTimer*>(QStringLiteral("geometrySaveTimer"), Qt::FindDirectChildrenOnly);
    if (!timer) {
        timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("geometrySaveTimer"));
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this] { config.set(kGeometryKey, saveGeometry()); });
    }
    timer->start(kDelayMs);
}

void VelloriaApp::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    save_geometry_later();
}

void VelloriaApp::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    save_geometry_later();
}

} // namespace velloria
