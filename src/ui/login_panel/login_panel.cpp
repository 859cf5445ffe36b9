/*
 * Takes a login from credentials to stored session: a name and password become a request on a
 * worker, and the reply returns through signals to a handler. The clicked login and the silent one
 * at startup have separate handlers, because only the clicked one shows boxes and status texts.
 * Either way a reply counts as a login only if its is_ok is true; then isLogin, user_name, the
 * widgets and the settings are brought into line. set_message_box has to be called before a click
 * can need a box, since the pointer starts as null. Logging out clears the same state and
 * announces it last.
 */
#include "ui/login_panel/login_panel.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "core/service_config.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "sources/login_payload.h"
#include "sources/login_worker.h"
#include "ui/base/custom_message_box.h"

#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

namespace velloria {

namespace {

// `missing` is returned only when the key is absent. A login that is present but not a string
// gives an empty string: {"is_ok": true} yields `missing`, {"login": null} yields "".
QString reply_login(const QJsonObject& reply, const QString& missing)
{
    return reply.contains(QStringLiteral("login")) ? reply.value(QStringLiteral("login")).toString() : missing;
}

// Qt does not convert here: an absent is_ok, a 1 or the string "true" all count as a refusal.
bool reply_ok(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("is_ok")).toBool(false);
}

} // namespace

// isLogin begins with the stored status, so the panel can count as logged in before any request
// has run; the silent login later confirms or withdraws it. The form, settings and language are
// held by reference and must outlive the panel.
LoginPanel::LoginPanel(Ui::MainWindow& form, Config& settings, LanguageController& language, QWidget* owner)
    : QObject(owner), ui(form), config(settings), language_controller(language), window(owner),
      isLogin(settings.get_login_status()), user_name(settings.get_username())
{
}

LoginPanel::~LoginPanel() = default;

// Despite its name this returns a worker that is not yet running: the caller connects its signals
// and then calls start().
LoginWorker* LoginPanel::start_login_worker(const QString& username, const QString& password)
{
    const LoginPayload form{username, password, language_controller.get_current_language_code()};
    auto* worker = new LoginWorker(config.get_login_url(), form.payload(), QStringLiteral("GET"), this);
    // The worker deletes itself once its thread has ended, and the QPointers to it then become
    // null by themselves.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    return worker;
}

void LoginPanel::_try_login_on_startup()
{
    log_info(QStringLiteral("Attempting login on startup with stored credentials"));
    const QString username = config.get_username();
    const QString password = config.get_password();
    const QString login_url = config.get_login_url();
    const bool stored_status = config.get_login_status();
    log_debug(QStringLiteral("Stored login: user=%1, url=%2, isLogin=%3")
                  .arg(username, login_url, isLogin ? QStringLiteral("True") : QStringLiteral("False")));

    // All three are needed. handle_log_out clears the password and the status, so the start after
    // a logout stops here.
    if (username.isEmpty() || password.isEmpty() || !stored_status) {
        log_info(QStringLiteral("No stored credentials found, skipping auto-login"));
        return;
    }
    log_info(QStringLiteral("Found stored credentials for user: %1, attempting login").arg(username));
    LoginWorker* worker = start_login_worker(username, password);
    // Connected before start(), so no result can arrive unheard.
    connect(worker, &LoginWorker::success, this, &LoginPanel::_on_silent_login_success);
    connect(worker, &LoginWorker::failed, this, &LoginPanel::_on_silent_login_failed);
    silent_login_worker = worker;
    worker->start();
}

// Shows whatever isLogin says, so callers change the flag first.
void LoginPanel::_setLogInState()
{
    log_debug(QStringLiteral("Setting login state in UI: isLogin=%1")
                  .arg(isLogin ? QStringLiteral("True") : QStringLiteral("False")));
    ui.emailInput->setVisible(!isLogin);
    ui.passwordInput->setVisible(!isLogin);
    ui.logInBnt->setText(
        language_controller.text(isLogin ? QStringLiteral("auth.logOutButton") : QStringLiteral("auth.logInButton")));
    // repaint() draws at once instead of at the next turn of the event loop, so the row has
    // changed before the caller goes on.
    window->repaint();
}

void LoginPanel::on_login_clicked()
{
    // Return in a field reaches here too; the button is disabled while a request runs.
    if (!ui.logInBnt->isEnabled())
        return;
    log_info(QStringLiteral("Login button clicked"));
    // Stays disabled until the request is answered or given up. Each way out has to enable it
    // again: the logout, the empty-field case below and both reply handlers do.
    ui.logInBnt->setEnabled(false);
    if (isLogin) {
        handle_log_out();
        return;
    }

    // Trimming makes a field of blanks count as empty.
    const QString login = ui.emailInput->text().trimmed();
    const QString password = ui.passwordInput->text().trimmed();
    if (login.isEmpty() || password.isEmpty()) {
        Q_EMIT status_changed(language_controller.text(QStringLiteral("status.genaral.invalid_credential")));
        ui.logInBnt->setEnabled(true);
        customMessageBox->information(
            window, language_controller.text(QStringLiteral("dialog.info.invalide_login_info_title")),
            language_controller.text(QStringLiteral("dialog.info.invalide_login_info_message")));
        return;
    }

    // The credential store may take its time; the event loop turns meanwhile.
    const QPointer<LoginPanel> self(this);
    // Stored before the answer is known. That alone triggers no silent login, which also needs the
    // stored login status, set here only by an accepted reply. If the panel is destroyed during
    // this call, `self` is null and no member may be touched.
    config.set_password(password);
    if (!self)
        return;
    LoginWorker* worker = start_login_worker(login, password);
    connect(worker, &LoginWorker::success, this, &LoginPanel::_on_login_success);
    // The QPointer lets the handler see null if the worker has been deleted by the time the
    // failure arrives.
    connect(worker, &LoginWorker::failed, this,
            [this, worker = QPointer<LoginWorker>(worker)](const QString& text) { _on_login_failed(text, worker); });
    login_worker = worker;
    worker->start();
    Q_EMIT status_changed(language_controller.text(QStringLiteral("status.genaral.logging_in")));
}

// Being called means only that the service answered; is_ok decides whether it accepted the login.
void LoginPanel::_on_login_success(const QJsonObject& reply)
{
    ui.logInBnt->setEnabled(true);
    if (!reply_ok(reply)) {
        Q_EMIT status_changed(language_controller.text(QStringLiteral("status.genaral.login_failed")));
        customMessageBox->information(window,
                                      language_controller.text(QStringLiteral("dialog.info.login_failed_title")),
                                      language_controller.text(QStringLiteral("dialog.info.login_failed_message")));
        log_info(QStringLiteral("Login failed"));
        return;
    }

    // The fallback name is for display only. For a reply with is_ok but no login, the label shows
    // the fallback while the settings get an empty name, and _store_favourites_address then stops.
    user_name = reply_login(reply, QStringLiteral("Unkonw"));
    handle_username_ui();
    isLogin = true;
    _setLogInState();
    config.set_login_status(true);
    ui.passwordInput->clear();
    ui.emailInput->clear();
    config.set_login_key(reply.value(QStringLiteral("key")).toString());
    config.set_username(reply.value(QStringLiteral("login")).toString());
    Q_EMIT status_changed(language_controller.text(QStringLiteral("status.genaral.login_successfull")));
    customMessageBox->information(window,
                                  language_controller.text(QStringLiteral("dialog.info.login_successfull_title")),
                                  language_controller.text(QStringLiteral("dialog.info.login_successfull_message")) +
                                      QLatin1Char(' ') + user_name);
    log_info(QStringLiteral("Login successfull"));
    // Must follow set_username, because it reads the name back from the settings.
    _store_favourites_address();
}

// For requests that brought no usable reply; a refusal goes through _on_login_success. isLogin and
// the stored status stay as they were.
void LoginPanel::_on_login_failed(const QString& text, LoginWorker* worker)
{
    ui.logInBnt->setEnabled(true);
    customMessageBox->information(window, language_controller.text(QStringLiteral("dialog.info.login_failed_title")),
                                  text);
    log_info(QStringLiteral("Logging failed"));
    if (worker)
        worker->stop();
    Q_EMIT status_changed(language_controller.text(QStringLiteral("status.genaral.login_failed")));
    log_warning(QStringLiteral("Logging in failed: %1").arg(text));
}

void LoginPanel::_on_silent_login_success(const QJsonObject& reply)
{
    log_info(QStringLiteral("Silent login attempt"));
    if (!reply_ok(reply)) {
        // The stored status is withdrawn too, so the next start does not try again.
        isLogin = false;
        config.set_login_status(false);
        _setLogInState();
        log_info(QStringLiteral("No valid session found for silent login"));
        return;
    }
    log_info(QStringLiteral("Silent login successful"));
    user_name = reply_login(reply, QStringLiteral("Unknown"));
    handle_username_ui();
    isLogin = true;
    _setLogInState();
    config.set_login_status(true);
    config.set_login_key(reply.value(QStringLiteral("key")).toString());
    config.set_username(reply.value(QStringLiteral("login")).toString());
    log_info(QStringLiteral("User %1 logged in silently").arg(user_name));
    _store_favourites_address();
}

// Unlike a refusal, a failed request leaves isLogin and the stored status alone, so a service that
// cannot be reached does not log the user out and the next start tries again.
void LoginPanel::_on_silent_login_failed(const QString& text)
{
    log_error(QStringLiteral("Silent login failed: %1").arg(text));
    report_error(ErrorInfo{QStringLiteral("LoginError"), text, QString()}, QStringLiteral("silent login"));
}

void LoginPanel::_store_favourites_address()
{
    // Without a name from the service the favourites address cannot name the user; a stand-in
    // name would ask for another account's list.
    const QString name = config.get_username();
    if (name.isEmpty()) {
        log_warning(QStringLiteral("The service gave no user name; the favourites list stays unavailable"));
        return;
    }
    config.set_fvrt_wallpaper_url(name);
    Q_EMIT favourites_address_changed(config.get_frvt_wallpaper_url());
}

// Works on local state alone and sends no request.
void LoginPanel::handle_log_out()
{
    user_name = QString();
    handle_username_ui();
    ui.logInBnt->setEnabled(true);
    isLogin = false;
    config.set_login_status(false);
    config.clear_password();
    // The service's key for this account goes with the session it stood for.
    config.clear_login_key();
    config.set_username(QString());
    config.clear_session();
    _setLogInState();
    ui.urlInput->clear();
    Q_EMIT status_changed(language_controller.text(QStringLiteral("status.genaral.logout_successfull")));
    ui.passwordInput->clear();

    // Emitted last, so listeners that ask logged_in() already get false.
    Q_EMIT logged_out();
}

void LoginPanel::handle_username_ui()
{
    if (user_name.isEmpty()) {
        ui.user_name_label->hide();
        return;
    }
    ui.user_name_label->setText(user_name);
    ui.user_name_label->show();
}

void LoginPanel::_handel_mouse_press_username()
{
    // Without a name there is no user page to address.
    if (user_name.isEmpty())
        return;
    QDesktopServices::openUrl(QUrl(service_config().user_page(user_name)));
}

} // namespace velloria
