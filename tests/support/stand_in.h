#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <memory>

namespace velloria::test {

// The stand-in wallpaper service (tools/stand_in_service) as a child process of a test, on a
// loopback port it picks itself. Endpoints, fault fields and records:
// tools/stand_in_service/README.md.
class StandIn {
public:
    struct Options {
        QString account_login = QStringLiteral("tester");
        QString account_email = QStringLiteral("tester@example.invalid");
        QString account_password = QStringLiteral("secret pass&=+");
        QString account_key = QStringLiteral("key-0123456789");
        QStringList extra_args; // e.g. {"--latest-version", "2.0.0", "--critical"}
    };

    StandIn();
    explicit StandIn(Options options);
    ~StandIn(); // stops the service and restores the environment
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // Starts the program and waits until it answers. False, with the reason in error(), when it
    // did not come up within timeout_ms.
    bool start(int timeout_ms = 15000);
    void stop();
    bool running() const;
    QString error() const { return error_; }

    int port() const { return port_; }
    QString base() const;       // bare form: "http://127.0.0.1:<port>"
    QString www_base() const;   // www form:  "http://localhost:<port>"
    QString maker_site() const; // "http://127.0.0.1:<port>/makers"
    // What the default allowed-domain list holds for these addresses: "127.0.0.1:<port>", "localhost:<port>".
    QStringList hosts() const;
    const Options& options() const { return options_; }

    // The service variables (VELLORIA_SERVICE_BASE, _WWW_BASE, VELLORIA_MAKER_SITE and the
    // connectivity target on this port).
    QProcessEnvironment service_environment() const;
    // Sets them in this process, for code under test in the test itself; stop() restores them.
    void export_to_process_environment();
    // The test's child environment plus the service variables, for a child velloria process.
    QProcessEnvironment child_environment() const;

    // base() or www_base() + path_and_query, with the fault fields of `faults` added to its query.
    QString url(const QString& path_and_query, const QUrlQuery& faults = {}) const;
    QString www_url(const QString& path_and_query, const QUrlQuery& faults = {}) const;
    QString file_url(const QString& name) const; // bare form, "/files/<name>"

    // What the service received since the last reset.
    QJsonObject records() const;
    QJsonArray requests() const;       // each {method, path, host, query}
    QJsonArray login_attempts() const; // each {login, haslo, lang, query, accepted}
    QJsonArray error_reports() const;  // each {query_b64, form_b64, same, decoded, decoded_text, ...}
    bool reset_records() const;
    // Faults for the next `count` requests whose path starts with path_prefix (-1: until cleared).
    bool set_faults(const QString& path_prefix, const QUrlQuery& faults, int count = 1) const;
    bool clear_faults() const;
    // Changes what the update manifest says (latest_version, changelog, critical_update, ...).
    bool set_manifest(const QUrlQuery& fields) const;
    QJsonObject info() const;

    QString installer_url() const;
    QString installer_sha256() const;

    // Blocking requests over a plain socket, loopback only, independent of Qt's HTTP stack.
    struct Reply {
        int status = 0;
        QByteArray body;
        QByteArray content_type;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QString final_url;
        int redirects = 0;
        QString error;
    };
    static constexpr int kMaxRedirects = 10;
    Reply get(const QString& url, bool follow_redirects = false, int timeout_ms = 10000) const;
    Reply head(const QString& url, bool follow_redirects = false, int timeout_ms = 10000) const;
    Reply post(const QString& url, const QByteArray& body, const QByteArray& content_type,
               int timeout_ms = 10000) const;
    Reply request(const QByteArray& method, const QString& url, const QByteArray& body, const QByteArray& content_type,
                  bool follow_redirects, int timeout_ms) const;

    // The stand-in program in the build tree (VELLORIA_STAND_IN overrides it).
    static QString program_path();

private:
    Options options_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    QString error_;
    QProcessEnvironment saved_;
    bool exported_ = false;
};

} // namespace velloria::test
