#include "ui/velloria_app.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "core/service_config.h"
#include "engine/wallpaper_controller.h"
#include "log/logging.h"
#include "sources/scheduler.h"
#include "ui/accessibility.h"
#include "ui/apply/address_input.h"
#include "ui/apply/shuffle_controls.h"
#include "ui/apply/wallpaper_applier.h"
#include "ui/base/button_collection.h"
#include "ui/button_style.h"
#include "ui/card_fit.h"
#include "ui/drop_area/enhanced_drag_drop_widget.h"
#include "ui/event_hook.h"
#include "ui/icon_resources.h"
#include "ui/login_panel/login_panel.h"
#include "ui/scheduler_panel/scheduler_panel.h"

#include <QApplication>
#include <QDesktopServices>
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
#include <QUrl>
#include <QWindow>

#include <algorithm>

namespace velloria {

namespace {

const QString kGeometryKey = QStringLiteral("window_geometry");
constexpr int kLogoHeight = 36;
// How long after showing the window its place is checked again at each move or resize.
constexpr int kSettleMs = 5000;
constexpr int kRecheckMs = 300;

// A translated text "Reset" comes out as " Reset".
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

// Options with nothing set leave the scheduler on its default Timing.
VelloriaApp::VelloriaApp(QWidget* parent) : VelloriaApp(Options{}, parent) {}

VelloriaApp::VelloriaApp(Options options, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::MainWindow>()), config(get_config()),
      language_controller(get_language_controller()),
      open_file_dialog([](QWidget* owner, const QString& title, const QString& folder, const QString& filter) {
          return QFileDialog::getOpenFileName(owner, title, folder, filter);
      })
{
    log_info(QStringLiteral("Initializing VelloriaApp"));
    ui->setupUi(this);
    card_fit = new CardFit(*ui, this);
    // The panel opened near the bottom of a screen: the taller window is kept on it.
    connect(card_fit, &CardFit::minimum_grown, this, [this] {
        grown_pending_ = true;
        QTimer::singleShot(0, this, &VelloriaApp::check_place_once_framed);
    });

    login_panel = new LoginPanel(*ui, config, language_controller, this);
    connect(login_panel, &LoginPanel::status_changed, this, &VelloriaApp::_set_status);

    controller = std::make_unique<WallpaperController>();
    controller->set_status_callback([this](const QString& text) { _set_status(text); });

    UnifiedWallpaperScheduler::Timing timing;
    timing.minute = options.scheduler_minute.value_or(timing.minute);
    timing.worker_pause_seconds = options.scheduler_worker_pause_seconds.value_or(timing.worker_pause_seconds);
    scheduler = std::make_unique<UnifiedWallpaperScheduler>(config, language_controller, timing);
    // Set before any start, so the worker's empty-list stop is heard from its first fetch on.
    scheduler->stop_signal_callback = [this](const QString& text) { _stop_scheduler(text); };
    connect(login_panel, &LoginPanel::favourites_address_changed, this,
            [this](const QString& url) { scheduler->set_api_url(url); });
    scheduler_panel = new SchedulerPanel(*ui, config, language_controller, *scheduler, *login_panel, this);
    connect(scheduler_panel, &SchedulerPanel::status_changed, this, &VelloriaApp::_set_status);
    connect(login_panel, &LoginPanel::logged_out, scheduler_panel, &SchedulerPanel::on_logged_out);
    flows = new WallpaperApplier(*ui, config, language_controller, *controller, *scheduler, *scheduler_panel, this);
    connect(flows, &WallpaperApplier::status_changed, this, &VelloriaApp::_set_status);
    connect(flows, &WallpaperApplier::buttons_enabled, this, &VelloriaApp::active_buttons);
    shuffle = new ShuffleControls(*ui, config, language_controller, *scheduler, *scheduler_panel, *flows, this);
    connect(shuffle, &ShuffleControls::status_changed, this, &VelloriaApp::_set_status);
    connect(shuffle, &ShuffleControls::buttons_enabled, this, &VelloriaApp::active_buttons);
    address_input = new AddressInput(*ui, config, language_controller, *scheduler, *scheduler_panel, *flows, this);
    connect(address_input, &AddressInput::status_changed, this, &VelloriaApp::_set_status);
    connect(address_input, &AddressInput::buttons_enabled, this, &VelloriaApp::active_buttons);
    controller->set_video_success_callback([this](const std::optional<QString>& video_path, bool success) {
        flows->wallpaper_set_success(video_path, success);
    });
    scheduler->set_change_callback(
        [this](const ScheduledChange& change) { flows->_apply_wallpaper_from_scheduler(change); });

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

    drag_drop_widget = new EnhancedDragDropWidget(ui->uploadArea, language_controller, *controller, this);
    connect(drag_drop_widget, &EnhancedDragDropWidget::status_changed, this, &VelloriaApp::_set_status);
    connect(drag_drop_widget, &EnhancedDragDropWidget::buttons_enabled, this, &VelloriaApp::active_buttons);
    connect(drag_drop_widget, &EnhancedDragDropWidget::address_dropped, this, [this](const QString& address) {
        _update_url_input(address);
        // After the drop returns: the load flow blocks on the network, and the browser that
        // started the drag waits for the drop to end.
        QTimer::singleShot(0, this, &VelloriaApp::on_apply_clicked);
    });
    connect(drag_drop_widget, &EnhancedDragDropWidget::wallpaper_starting, this, [this](const QString& path) {
        if (scheduler->is_active())
            _stop_scheduler();
        _update_url_input(path);
    });
    connect(drag_drop_widget, &EnhancedDragDropWidget::video_started, this, &VelloriaApp::_watch_panoramic_build);
    connect(flows, &WallpaperApplier::video_outcome, drag_drop_widget, &EnhancedDragDropWidget::video_outcome);

    _setup_ui();

    customMessageBox = std::make_unique<CustomMessageBox>(ButtonCollection(language_controller.current_tree()));
    login_panel->set_message_box(customMessageBox.get());
    scheduler_panel->set_message_box(customMessageBox.get());
    flows->set_message_box(customMessageBox.get());
    shuffle->set_message_box(customMessageBox.get());
    address_input->set_message_box(customMessageBox.get());
    drag_drop_widget->set_message_box(customMessageBox.get());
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

    if (options.tray_after_first_frame)
        tray_deferred_ = true;
    else
        _setup_tray();

    _load_settings();

    if (config.get_auto_login_enabled()) {
        login_panel->_setLogInState();
        // The credential store may take a while to answer; it is asked once the event loop runs,
        // behind the window's first frame. The answer arrives later either way.
        QMetaObject::invokeMethod(
            this,
            [this] {
                login_panel->_try_login_on_startup();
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
    // Fills the combo box before _bind_ui_controls connects its currentTextChanged signal, so
    // adding entries and selecting the first language do not count as a choice by the user.
    log_info(QStringLiteral("Eumarating all language options into combo box"));
    language_controller.enumerate_languages(ui->langCombo);
    language_controller.setup_initial_language(ui->langCombo);
    // Taken after the initial language is settled, otherwise the copy would hold the tree of the
    // language before it.
    current_lang = language_controller.current_tree();
    update_ui_language();
}

void VelloriaApp::update_ui_language()
{
    const LanguageController& lang = language_controller;
    ui->emailInput->setPlaceholderText(lang.text(QStringLiteral("auth.emailPlaceholder")));
    ui->passwordInput->setPlaceholderText(lang.text(QStringLiteral("auth.passwordPlaceholder")));
    ui->logInBnt->setText(
        lang.text(login_panel->logged_in() ? QStringLiteral("auth.logOutButton") : QStringLiteral("auth.logInButton")));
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

void VelloriaApp::_stop_scheduler(const std::optional<QString>& message)
{
    scheduler_panel->_stop_scheduler(message);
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
        language_controller.text(QStringLiteral("status.genaral.language_changed"),
                                 QStringLiteral("Language change to {}")),
        {code}));
}

// ---- Login ----

void VelloriaApp::handle_log_out()
{
    login_panel->handle_log_out();
}

void VelloriaApp::_handel_mouse_press_logo()
{
    QDesktopServices::openUrl(QUrl(service_config().home_page()));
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
    ui->logoLabel->setPixmap(
        render_vector_pixmap(QStringLiteral(":/icons/icons/logo_biale.svg"), logo, devicePixelRatioF()));

    ui->user_name_label->hide();
    bind_mouse_press(ui->user_name_label, [this](QMouseEvent*) { login_panel->_handel_mouse_press_username(); });
    bind_mouse_press(ui->logoLabel, [this](QMouseEvent*) { _handel_mouse_press_logo(); });

    _bind_ui_controls();
    scheduler_panel->_update_scheduler_ui_state();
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

    bind(
        ui->loadUrlButton, &QPushButton::clicked, [this] { address_input->on_apply_clicked(); },
        "clicked to on_apply_clicked");
    bind(
        ui->urlInput, &QLineEdit::returnPressed, [this] { address_input->on_apply_clicked(); },
        "returnPressed to on_apply_clicked");
    bind(
        ui->startButton, &QPushButton::clicked, [this] { scheduler_panel->on_start_clicked(); },
        "clicked to on_start_clicked");
    bind(
        ui->resetButton, &QPushButton::clicked, [this] { _perform_reset_with_confirmation(); },
        "clicked to _perform_reset_with_confirmation");
    bind(
        ui->browseButton, &QPushButton::clicked, [this] { address_input->on_browse_clicked(); },
        "clicked to on_browse_clicked");
    bind(
        ui->randomAnimButton, &QPushButton::clicked, [this] { shuffle->on_shuffle_animated(); },
        "clicked to on_shuffle_animated");
    bind(
        ui->randomButton, &QPushButton::clicked, [this] { shuffle->on_shuffle_wallpaper(); },
        "clicked to on_shuffle_wallpaper");
    bind(
        ui->super_wallpaper_btn, &QPushButton::clicked, [this] { scheduler_panel->on_super_wallpaper(); },
        "clicked to on_super_wallpaper");
    bind(
        ui->fvrt_wallpapers_btn, &QPushButton::clicked, [this] { scheduler_panel->on_favorite_wallpapers(); },
        "clicked to on_favorite_wallpapers");
    bind_double(
        ui->fvrt_wallpapers_btn, [this] { scheduler_panel->on_source_double_clicked(QStringLiteral("frvt")); },
        "on_source_double_clicked");
    bind(
        ui->added_wallpaper_btn, &QPushButton::clicked, [this] { scheduler_panel->on_added_wallpapers(); },
        "clicked to on_added_wallpapers");
    bind_double(
        ui->added_wallpaper_btn, [this] { scheduler_panel->on_source_double_clicked(QStringLiteral("added")); },
        "on_source_double_clicked");
    for (const auto& [button, range] :
         {std::pair{ui->range_all_bnt, RangeTypes::ALL}, std::pair{ui->range_wallpaper_bnt, RangeTypes::STATIC},
          std::pair{ui->range_mp4_bnt, RangeTypes::ANIMATED}}) {
        const RangeTypes r = range;
        bind(
            button, &QPushButton::clicked, [this, r] { scheduler_panel->on_range_changed(r); },
            "clicked to on_range_changed");
        bind_double(
            button, [this, r] { scheduler_panel->on_range_double_clicked(r); }, "on_range_double_clicked");
    }
    bind(
        ui->enabledCheck, &QCheckBox::toggled, [this](bool checked) { scheduler_panel->on_scheduler_toggled(checked); },
        "toggled to on_scheduler_toggled");
    bind(
        ui->interval_spinBox, &QSpinBox::valueChanged,
        [this](int minutes) { scheduler_panel->_on_interval_changed(minutes); },
        "valueChanged to _on_interval_changed");
    bind(
        ui->langCombo, &QComboBox::currentTextChanged,
        [this](const QString& name) { language_controller.on_language_changed(name); },
        "currentTextChanged to on_language_changed");
    const auto on_login_clicked = [this] { login_panel->on_login_clicked(); };
    bind(ui->logInBnt, &QPushButton::clicked, on_login_clicked, "clicked to on_login_clicked");
    bind(ui->emailInput, &QLineEdit::returnPressed, on_login_clicked, "returnPressed to on_login_clicked");
    bind(ui->passwordInput, &QLineEdit::returnPressed, on_login_clicked, "returnPressed to on_login_clicked");
}

// The hook belongs to the button and dies with it, so whatever the action captures must live at
// least as long as the button. Events other than the double click pass through untouched.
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

// Answers true for a press, so the widget's own press handling does not run. The action receives
// presses of every mouse button and must check which one it was if that matters.
void VelloriaApp::bind_mouse_press(QWidget* widget, std::function<void(QMouseEvent*)> action)
{
    EventHook::install(widget, [action = std::move(action)](QObject*, QEvent* event) {
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        // The type check above makes this cast valid, since Qt delivers a MouseButtonPress as a
        // QMouseEvent.
        action(static_cast<QMouseEvent*>(event));
        return true;
    });
}

// ---- Settings ----

void VelloriaApp::_load_settings()
{
    scheduler_panel->_load_settings();
}

// ---- Window services ----

void VelloriaApp::_set_status(const QString& message)
{
    // Common end point for messages from the controller, the scheduler and the window. It also
    // shows the label and its frame, so a message appears even if they were hidden.
    ui->statusLabel->show();
    ui->statusLabel->setText(message);
    ui->bottomFrame->show();
    // Called for every chunk of a download: the line is only made when it is written.
    if (logging::enabled(LogLevel::Debug))
        log_debug(QStringLiteral("Setting status: %1").arg(message));
}

// Locks or unlocks the actions that should not overlap. Whoever passes false must pass true on
// every way out, failures included, or the buttons stay disabled. The address field loses its
// focus in both cases.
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
    return make_button_icon(icon_name, class_name);
}

void VelloriaApp::set_button_class(QAbstractButton* button, const QString& class_name)
{
    velloria::set_button_class(button, class_name);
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
    const QString path =
        open_file_dialog(this, QStringLiteral("Select video or image"), QDir::homePath(), media_file_filter());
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
    // The stylesheet's paddings and fonts count in the minimum the place is fitted to, not only
    // from the first frame on.
    ensurePolished();
    const QByteArray saved = config.get(kGeometryKey).toByteArray();
    if (!saved.isEmpty()) {
        restoreGeometry(saved);
        const int held_up = minimumHeight();
        keep_on_screen(false);
        // A size saved on a short screen may have been held up by the minimum of a taller one:
        // with the card fitted to this screen it is restored once more.
        if (height() <= held_up && minimumHeight() < held_up)
            restoreGeometry(saved);
    }
    keep_on_screen(saved.isEmpty());
    showNormal();
    // Shown, the layout's own minimum and the frame are known: the place is checked once more.
    keep_on_screen(false);
    // Where the window manager adds its frame and settles the place only after the window is
    // mapped (X11), and where the rows' minimum is known only once they are shown: checked again
    // at each move or resize while the window settles.
    frame_check_pending_ = true;
    QTimer::singleShot(kSettleMs, this, [this] { frame_check_pending_ = false; });
    if (!tray_deferred_)
        return;
    // The first expose paints the first frame; the tray comes right after it. Should the window
    // never be exposed (minimised by the desktop), the tray does not wait for it long.
    struct FirstFrame : QObject {
        VelloriaApp* window;
        explicit FirstFrame(VelloriaApp* w) : QObject(w), window(w) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Expose) {
                QTimer::singleShot(0, window, [w = window] { w->ensure_tray(); });
                deleteLater();
            }
            return false;
        }
    };
    if (QWindow* handle = windowHandle())
        handle->installEventFilter(new FirstFrame(this));
    QTimer::singleShot(1000, this, [this] { ensure_tray(); });
}

void VelloriaApp::check_place_once_framed()
{
    const bool framed = frame_check_pending_ && frameGeometry() != geometry();
    const bool grown = grown_pending_ && isVisible();
    if (!framed && !grown)
        return;
    grown_pending_ = false;
    if (isMaximized() || isFullScreen())
        return;
    keep_on_screen(false);
    // A resize asked for before the move may still carry the old place to the window manager:
    // once the requests have settled, the place is looked at again.
    if (!recheck_queued_) {
        recheck_queued_ = true;
        QTimer::singleShot(kRecheckMs, this, [this] {
            recheck_queued_ = false;
            if (isVisible() && !isMaximized() && !isFullScreen()) {
                const QScreen* on = screen();
                if (on && !on->availableGeometry().contains(frameGeometry()))
                    keep_on_screen(false);
            }
        });
    }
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
    // The card asks no more of the window than this screen holds, and the window's minimum
    // follows at once, before the size is fitted.
    card_fit->fit_to(best, &borders);
    if (layout())
        layout()->activate();
    // A shown window's new size arrives from the window system later: the size it is given,
    // at least its minimum, is what must fit.
    const QSize wanted = size().expandedTo(minimumSize());
    const QSize fitting(std::min(wanted.width(), area.width() - borders.left() - borders.right()),
                        std::min(wanted.height(), area.height() - borders.top() - borders.bottom()));
    if (fitting != size())
        resize(fitting);
    const QSize whole = fitting.grownBy(borders);
    QPoint corner = centre ? area.center() - QPoint(whole.width() / 2, whole.height() / 2) : frame.topLeft();
    corner.setX(std::clamp(corner.x(), area.left(), std::max(area.left(), area.right() + 1 - whole.width())));
    corner.setY(std::clamp(corner.y(), area.top(), std::max(area.top(), area.bottom() + 1 - whole.height())));
    if (centre || corner != frame.topLeft())
        move(corner);
}

// Collects a burst of move and resize events into one write to the configuration, instead of
// writing for every step of a drag.
void VelloriaApp::save_geometry_later()
{
    // Placing the window before it is first shown also causes such events, and those are not
    // saved.
    if (!isVisible())
        return;
    static constexpr int kDelayMs = 500;
    // The timer is found by name among the window's direct children, so it is created and
    // connected once and then reused.
    auto* timer = findChild<QTimer*>(QStringLiteral("geometrySaveTimer"), Qt::FindDirectChildrenOnly);
    if (!timer) {
        timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("geometrySaveTimer"));
        timer->setSingleShot(true);
        // The geometry is read when the timer fires, so the last position is stored and not the
        // one that started the wait.
        connect(timer, &QTimer::timeout, this, [this] { config.set(kGeometryKey, saveGeometry()); });
    }
    // Starting a running timer begins its wait again. Moves at 0, 200 and 400 ms give a single
    // save at about 900 ms.
    timer->start(kDelayMs);
}

void VelloriaApp::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    check_place_once_framed();
    save_geometry_later();
}

void VelloriaApp::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    check_place_once_framed();
    save_geometry_later();
}

} // namespace velloria
