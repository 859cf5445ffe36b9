#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace Ui {
class MainWindow;
}

namespace velloria {

class Config;
class CustomMessageBox;
class LanguageController;
class LoginWorker;

// The login row: the two fields and the button, the name label, the login worker and the
// silent login at start. The session state is its own; the window hears of it by signals.
class LoginPanel : public QObject {
    Q_OBJECT

public:
    LoginPanel(Ui::MainWindow& ui, Config& config, LanguageController& language_controller, QWidget* window);
    ~LoginPanel() override;

    // The window's boxes exist only once the language is known, after the panel.
    void set_message_box(CustomMessageBox* box) { customMessageBox = box; }

    bool logged_in() const { return isLogin; }
    // Only for the window's test seam: tests preset the session state.
    bool& login_state_for_tests() { return isLogin; }

    void _try_login_on_startup();
    void _setLogInState();
    void on_login_clicked();
    void _on_login_success(const QJsonObject& reply);
    void _on_login_failed(const QString& text, LoginWorker* worker);
    void _on_silent_login_success(const QJsonObject& reply);
    void _on_silent_login_failed(const QString& text);
    void handle_log_out();
    void handle_username_ui();
    void _handel_mouse_press_username();
    // Stores the favourites address of the logged-in user and hands it on.
    void _store_favourites_address();

Q_SIGNALS:
    void status_changed(const QString& message);
    void favourites_address_changed(const QString& url);
    // After the session is gone and the fields are cleared.
    void logged_out();

private:
    // Keeps a login worker until its thread has ended.
    LoginWorker* start_login_worker(const QString& username, const QString& password);

    Ui::MainWindow& ui;
    Config& config;
    LanguageController& language_controller;
    QWidget* window;
    CustomMessageBox* customMessageBox = nullptr;
    bool isLogin = false;
    QString user_name;
    QPointer<LoginWorker> login_worker;
    QPointer<LoginWorker> silent_login_worker;
};

} // namespace velloria
