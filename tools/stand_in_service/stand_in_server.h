/*
 * Declares an HTTP server on top of QAbstractHttpServer whose answers can be spoiled on purpose.
 * The two overrides receive a request with its socket; route() and the members that build replies
 * return an Answer by value, and among the private members send() alone takes the socket, together
 * with the Faults to apply. The account, files, rules and JSON arrays are plain members with no
 * lock, so use the object from one thread.
 */
#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <optional>
#include <vector>

class QTcpSocket;

namespace velloria::stand_in {

// Faults to apply to one answer; from the request's own "_..." query fields or a control rule.
struct Faults {
    int delay_ms = 0;
    int status = 0;
    QByteArray content_type;
    bool no_length = false;
    // Optional because 0 is a possible byte count and -1 is taken for half, which leaves no plain
    // number to mean "no cut".
    std::optional<qint64> cut; // bytes of the body sent before the connection drops; -1 = half
    bool empty = false;
    int redirect_chain = 0;
    bool redirect_loop = false;
    bool head405 = false;
    bool stall = false;

    static Faults from_query(const QUrlQuery& query);
    void merge(const Faults& other);
    bool any() const;
};

struct MediaFile {
    QString name;
    QByteArray content_type;
    QByteArray data;
    QByteArray sha256;
    bool video = false;
};

struct Answer {
    int status = 200;
    // A list of pairs keeps the order of the headers and lets one name appear twice, which a map
    // would not.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray content_type = "application/json";
    QByteArray body;
};

class StandInServer : public QAbstractHttpServer {
    Q_OBJECT

public:
    struct Account {
        QString login = QStringLiteral("tester");
        QString email = QStringLiteral("tester@example.invalid");
        QString password = QStringLiteral("secret pass&=+");
        QString key = QStringLiteral("key-0123456789");
    };
    struct Manifest {
        QString latest_version = QStringLiteral("99.0.0");
        QString changelog = QStringLiteral("Faster wallpapers.\nFewer bugs.");
        bool critical_update = false;
        // An unset optional differs from one holding an empty string, so an empty checksum can be
        // given as an override too.
        std::optional<QString> checksum;     // overrides the installer's digest
        std::optional<QString> download_url; // overrides the installer's address
    };

    StandInServer(Account account, Manifest manifest, QObject* parent = nullptr);

    int port() const { return port_; }
    // Only stores the number: it neither opens nor moves a listening socket. port() gives 0 until
    // this has been called.
    void set_port(int port) { port_ = port; }
    // Serves these bytes as the installer (a real one, for the Windows program's updater).
    void set_installer(const QByteArray& data);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Rule {
        QString prefix;
        int remaining = 1;
        Faults faults;
    };

    Answer route(const QHttpServerRequest& request, const QString& origin, const QUrlQuery& query,
                 const QUrlQuery& form);
    Answer control(const QHttpServerRequest& request, const QString& path, const QUrlQuery& query);
    Answer wallpaper_list(const QString& origin, const QUrlQuery& fields, bool shuffle);
    Answer login(const QUrlQuery& query);
    Answer token(const QHttpServerRequest& request);
    Answer error_report(const QHttpServerRequest& request, const QUrlQuery& query, const QUrlQuery& form);
    Answer manifest(const QString& origin) const;
    Answer redirect_to_file(const QString& origin, const MediaFile* file) const;
    Answer file(const QString& name) const;

    // The answer comes in by value, so changes made to it here do not reach the caller's copy.
    void send(QTcpSocket* socket, bool head, Answer answer, const Faults& faults);
    Faults take_rule_faults(const QString& path);
    const MediaFile* pick(bool videos, qint64 id) const;
    QString file_url(const QString& origin, const MediaFile& file) const;

    Account account_;
    Manifest manifest_;
    int port_ = 0;
    // Growing the vector can move its elements, so a MediaFile pointer into it must not be kept
    // across an insertion.
    std::vector<MediaFile> files_;
    MediaFile installer_;
    std::vector<Rule> rules_;
    QJsonArray requests_;
    QJsonArray login_attempts_;
    QJsonArray error_reports_;
    quint64 shuffle_counter_ = 0;
};

} // namespace velloria::stand_in
