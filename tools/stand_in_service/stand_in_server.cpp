/*
 * Answers HTTP requests as a small wallpaper service and bends the replies on demand.
 * handleRequest() sends control paths straight to control(); other requests are logged, their
 * faults are collected from the query and from stored rules, and route() builds an Answer that
 * send() writes to the socket by hand. Logs, rules, account, manifest and media all live in the
 * server object, so a control request changes what later requests get. Media are loaded once in
 * the constructor, and several routes depend on their order.
 */
#include "stand_in_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace velloria::stand_in {

namespace {

// Form encoding: "+" is a blank.
QUrlQuery form_query(QByteArray encoded)
{
    // This has to happen before percent-decoding, while a literal plus is still written %2B:
    // "a+b%2Bc" becomes "a%20b%2Bc" and later reads as "a b+c".
    encoded.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(encoded));
}

// A missing name and an empty value both give an empty string, so callers that must tell them
// apart ask hasQueryItem() as well. With a repeated name the first value counts.
QString field(const QUrlQuery& query, const QString& name)
{
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// For the logs. A repeated name keeps its last value, because insert() replaces the earlier one.
QJsonObject fields_json(const QUrlQuery& query)
{
    QJsonObject object;
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
        object.insert(key, value);
    return object;
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

Answer json_answer(const QJsonObject& object, int status = 200)
{
    Answer answer;
    answer.status = status;
    answer.body = json(object);
    return answer;
}

// The title is escaped because it can hold text from the request path, as on the user pages.
Answer html_answer(const QString& title, int status = 200)
{
    Answer answer;
    answer.status = status;
    answer.content_type = "text/html; charset=utf-8";
    answer.body = QStringLiteral("<!doctype html><html><head><title>%1</title></head><body><h1>%1</h1></body></html>")
                      .arg(title.toHtmlEscaped())
                      .toUtf8();
    return answer;
}

Answer not_found()
{
    return json_answer({{QStringLiteral("error"), QStringLiteral("not found")}}, 404);
}

Answer method_not_allowed(const QByteArray& allow)
{
    Answer answer = json_answer({{QStringLiteral("error"), QStringLiteral("method not allowed")}}, 405);
    answer.headers.append({"Allow", allow});
    return answer;
}

// An injected status may be any number, so codes outside the table still get a phrase and the
// status line stays complete.
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray method_name(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

// Reads from the Qt resources built into the program. If the resource cannot be opened the entry
// is still returned, with empty data and the hash of empty data, so the positions in files_ do not
// shift.
MediaFile load_media(const QString& name, const QByteArray& content_type, bool video)
{
    QFile file(QStringLiteral(":/media/") + name);
    MediaFile media{name, content_type, {}, {}, video};
    if (file.open(QIODevice::ReadOnly))
        media.data = file.readAll();
    media.sha256 = QCryptographicHash::hash(media.data, QCryptographicHash::Sha256).toHex();
    return media;
}

// Needs at least one digit and allows no sign. A digit run too long for toLongLong() passes here
// but converts to 0, which the id checks then turn down.
bool is_digits(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}

const QString kInstallerName = QStringLiteral("velloria-setup.exe");

} // namespace

// Fault fields begin with an underscore, which keeps them apart from the service's own fields.
// Missing or non-numeric numbers become 0, meaning no such fault.
Faults Faults::from_query(const QUrlQuery& query)
{
    Faults f;
    // A bare "_stall" or "_stall=1" switches the fault on; "_stall=0", "_stall=false" or leaving
    // it out does not.
    const auto flag = [&query](const char* name) {
        const QString value = field(query, QLatin1String(name)).toLower();
        return query.hasQueryItem(QLatin1String(name)) && value != QLatin1String("0") &&
               value != QLatin1String("false");
    };
    f.delay_ms = field(query, QStringLiteral("_delay_ms")).toInt();
    f.status = field(query, QStringLiteral("_status")).toInt();
    f.content_type = field(query, QStringLiteral("_content_type")).toUtf8();
    f.no_length = flag("_no_length");
    // "_cut=100" keeps 100 bytes. A bare, negative or unreadable "_cut" is stored as -1, which
    // send() takes as half the body. An unset value means no cut, so a cut to 0 bytes remains
    // possible.
    if (query.hasQueryItem(QStringLiteral("_cut"))) {
        bool ok = false;
        const qint64 bytes = field(query, QStringLiteral("_cut")).toLongLong(&ok);
        f.cut = ok && bytes >= 0 ? bytes : -1;
    }
    f.empty = flag("_empty");
    f.redirect_chain = field(query, QStringLiteral("_redirect_chain")).toInt();
    f.redirect_loop = flag("_redirect_loop");
    f.head405 = flag("_head405");
    f.stall = flag("_stall");
    return f;
}

// Delay and chain length take the larger value and flags add up, while status, content type and
// cut are replaced when the other side sets them. A query delay of 200 merged with a rule's 500
// waits 500 ms, not 700.
void Faults::merge(const Faults& other)
{
    delay_ms = std::max(delay_ms, other.delay_ms);
    if (other.status)
        status = other.status;
    if (!other.content_type.isEmpty())
        content_type = other.content_type;
    no_length = no_length || other.no_length;
    if (other.cut)
        cut = other.cut;
    empty = empty || other.empty;
    redirect_chain = std::max(redirect_chain, other.redirect_chain);
    redirect_loop = redirect_loop || other.redirect_loop;
    head405 = head405 || other.head405;
    stall = stall || other.stall;
}

// For cut, being set is what counts, so a cut to 0 bytes is a fault too. control() uses this to
// refuse a rule that would do nothing.
bool Faults::any() const
{
    return delay_ms || status || !content_type.isEmpty() || no_length || cut || empty || redirect_chain ||
           redirect_loop || head405 || stall;
}

StandInServer::StandInServer(Account account, Manifest manifest, QObject* parent)
    : QAbstractHttpServer(parent), account_(std::move(account)), manifest_(std::move(manifest))
{
    // The order is relied on: pick() counts through each kind in this order, "/app_uri/<id>"
    // counts through the whole list, and the favourites in wallpaper_list() name fixed positions.
    files_.push_back(load_media(QStringLiteral("wallpaper_1.jpg"), "image/jpeg", false));
    files_.push_back(load_media(QStringLiteral("wallpaper_2.png"), "image/png", false));
    files_.push_back(load_media(QStringLiteral("wallpaper_3.webp"), "image/webp", false));
    files_.push_back(load_media(QStringLiteral("video_1.mp4"), "video/mp4", true));
    files_.push_back(load_media(QStringLiteral("video_2.webm"), "video/webm", true));
    // A tiny stand-in installer: a script that notes how it was started.
    installer_.name = kInstallerName;
    // The installer is kept out of files_, so it never turns up in wallpaper lists or picks;
    // manifest() and file() refer to it directly.
    installer_.content_type = "application/octet-stream";
    installer_.data = "#!/bin/sh\n# Velloria stand-in installer\n"
                      "[ -n \"$VELLORIA_INSTALLER_MARK\" ] && echo \"$@\" > \"$VELLORIA_INSTALLER_MARK\"\nexit 0\n";
    installer_.sha256 = QCryptographicHash::hash(installer_.data, QCryptographicHash::Sha256).toHex();
}

// Data and hash change together, so the manifest's default checksum keeps matching the bytes that
// are served. The name, and with it the download path, stays the same.
void StandInServer::set_installer(const QByteArray& data)
{
    installer_.data = data;
    installer_.sha256 = QCryptographicHash::hash(installer_.data, QCryptographicHash::Sha256).toHex();
}

// Ids start at 1 and wrap around within one kind. With three images, id 1 gives the first, id 3
// the third and id 4 the first again, since (4 - 1) % 3 is 0. Ids below 1 give null, which
// redirect_to_file() turns into a 404. The pointer leads into files_, so that list must not change
// while it is in use.
const MediaFile* StandInServer::pick(bool videos, qint64 id) const
{
    std::vector<const MediaFile*> kind;
    for (const MediaFile& f : files_)
        if (f.video == videos)
            kind.push_back(&f);
    if (kind.empty() || id < 1)
        return nullptr;
    return kind[static_cast<size_t>((id - 1) % static_cast<qint64>(kind.size()))];
}

QString StandInServer::file_url(const QString& origin, const MediaFile& file) const
{
    return origin + QStringLiteral("/files/") + file.name;
}

// Returns true on every path, as the reply is always sent from here. The order matters: control
// first, then the log, then faults, then the normal route.
bool StandInServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QUrl url = request.url();
    // Routing compares the decoded path, but the query is taken still encoded so that form_query()
    // can tell a plus sign from a blank.
    const QString path = url.path(QUrl::FullyDecoded);
    const QByteArray raw_query = url.query(QUrl::FullyEncoded).toLatin1();
    const QUrlQuery query = form_query(raw_query);
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    QByteArray host = request.value("host");
    if (host.isEmpty())
        host = request.value("Host");
    // Links and redirects are built from the Host the client sent, so they lead back through the
    // same name and port. The bare loopback address serves only when there is no Host.
    const QString origin = QStringLiteral("http://") +
                           (host.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(port_) : QString::fromLatin1(host));

    // Handled before the log and the rules, so control requests do not appear in the records, do
    // not use up a counted rule and are not hit by a fault.
    if (path.startsWith(QLatin1String("/_control/"))) {
        send(socket, head, control(request, path, query), {});
        return true;
    }

    requests_.append(QJsonObject{{QStringLiteral("method"), QString::fromLatin1(method_name(request.method()))},
                                 {QStringLiteral("path"), path},
                                 {QStringLiteral("host"), QString::fromLatin1(host)},
                                 {QStringLiteral("query"), fields_json(query)}});

    // Taking rule faults also counts the rules down, so it must happen just once per request.
    // Rules are merged last, so a rule's status, content type or cut beats the one in the query.
    Faults faults = Faults::from_query(query);
    faults.merge(take_rule_faults(path));

    // Only HEAD is refused; a GET of the same address goes on to its normal answer.
    if (faults.head405 && head) {
        send(socket, head, method_not_allowed("GET"), faults);
        return true;
    }
    // The remaining hops travel in the Location address, so no state is kept between requests.
    // "_redirect_chain=3" leads to 2, then 1, then an address without the field, which is answered
    // normally after three redirects.
    if (faults.redirect_chain > 0 || faults.redirect_loop) {
        QUrlQuery next = query;
        if (faults.redirect_loop) {
            // Two addresses that send the client to each other, for ever.
            const bool second = next.hasQueryItem(QStringLiteral("_loop_b"));
            next.removeAllQueryItems(QStringLiteral("_loop_b"));
            if (!second)
                next.addQueryItem(QStringLiteral("_loop_b"), QStringLiteral("1"));
            // The field is written back even when the fault came from a rule, so a loop begun by a
            // one-time rule goes on after that rule is used up.
            next.removeAllQueryItems(QStringLiteral("_redirect_loop"));
            next.addQueryItem(QStringLiteral("_redirect_loop"), QStringLiteral("1"));
        } else {
            next.removeAllQueryItems(QStringLiteral("_redirect_chain"));
            if (faults.redirect_chain > 1)
                next.addQueryItem(QStringLiteral("_redirect_chain"), QString::number(faults.redirect_chain - 1));
        }
        QUrl target(origin + url.path(QUrl::FullyEncoded));
        target.setQuery(next);
        Answer answer = html_answer(QStringLiteral("Moved"), 302);
        answer.headers.append({"Location", target.toEncoded()});
        // Faults that would replace or damage the redirect itself are cleared. Delay, content type
        // and missing length still apply to each hop, and fault fields in the query are carried on
        // to the final address.
        Faults rest = faults;
        rest.redirect_chain = 0;
        rest.redirect_loop = false;
        rest.status = 0;
        rest.cut.reset();
        rest.stall = false;
        rest.empty = false;
        send(socket, head, answer, rest);
        return true;
    }

    QUrlQuery form;
    if (request.method() == QHttpServerRequest::Method::Post)
        form = form_query(request.body());
    // route() runs before the faults are applied, so a login attempt or error report is recorded
    // even when the client receives an injected status or a cut reply.
    send(socket, head, route(request, origin, query, form), faults);
    return true;
}

// A fallback for requests that handleRequest() declines: a plain 404 without faults.
void StandInServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    send(socket, false, not_found(), {});
}

// Merges all rules whose prefix fits the path, later ones overriding earlier ones. A positive
// count drops by one per matching request and the rule goes when it reaches 0; a negative count is
// never lowered, so that rule stays until it is cleared.
Faults StandInServer::take_rule_faults(const QString& path)
{
    Faults faults;
    for (auto it = rules_.begin(); it != rules_.end();) {
        if (path.startsWith(it->prefix)) {
            faults.merge(it->faults);
            if (it->remaining > 0 && --it->remaining == 0) {
                // erase() already returns the next rule, so the increment below must be skipped or
                // that one would be passed over.
                it = rules_.erase(it);
                continue;
            }
        }
        ++it;
    }
    return faults;
}

// The first matching path wins. The four script paths at the top check the method themselves;
// below them only GET and HEAD get through, and whatever matches nothing ends in a 404.
Answer StandInServer::route(const QHttpServerRequest& request, const QString& origin, const QUrlQuery& query,
                            const QUrlQuery& form)
{
    const QString path = request.url().path(QUrl::FullyDecoded);
    const auto method = request.method();
    const bool readable = method == QHttpServerRequest::Method::Get || method == QHttpServerRequest::Method::Head;

    if (path == QLatin1String("/program/wybierz_tapete_2025.php")) {
        if (method == QHttpServerRequest::Method::Post) {
            QUrlQuery fields = query;
            for (const auto& [key, value] : form.queryItems(QUrl::FullyDecoded)) {
                // A form field replaces the query field of the same name instead of standing
                // beside it, as field() would otherwise return the older query value first.
                fields.removeAllQueryItems(key);
                fields.addQueryItem(key, value);
            }
            // POST asks for a single wallpaper out of the list, GET and HEAD for the whole list.
            return wallpaper_list(origin, fields, true);
        }
        return readable ? wallpaper_list(origin, query, false) : method_not_allowed("GET, HEAD, POST");
    }
    if (path == QLatin1String("/program/login_2025.php")) {
        if (method == QHttpServerRequest::Method::Post) {
            QUrlQuery fields;
            // The login body is JSON, not a form. A body that does not parse gives an empty
            // object, so the login is refused like any wrong one.
            const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
            // Values are encoded because field() decodes them again: a password "a%41" is stored
            // as "a%2541" and comes back intact, not as "aA". JSON values that are not strings
            // become empty.
            for (auto it = body.begin(); it != body.end(); ++it)
                fields.addQueryItem(it.key(), QString::fromLatin1(QUrl::toPercentEncoding(it.value().toString())));
            return login(fields);
        }
        return readable ? login(query) : method_not_allowed("GET, POST");
    }
    if (path == QLatin1String("/program/token_2025.php"))
        return readable ? token(request) : method_not_allowed("GET");
    if (path == QLatin1String("/program/logi_2025.php"))
        return method == QHttpServerRequest::Method::Post ? error_report(request, query, form)
                                                          : method_not_allowed("POST");
    // Everything below only reads, so this one check stands for all the remaining paths.
    if (!readable)
        return method_not_allowed("GET, HEAD");
    if (path == QLatin1String("/program/exe/update_2025.json"))
        return manifest(origin);
    if (path == QLatin1String("/program/pobierz_jpeg_v2.php")) {
        const QString id = field(query, QStringLiteral("id"));
        return is_digits(id) ? redirect_to_file(origin, pick(false, id.toLongLong())) : not_found();
    }
    if (path.startsWith(QLatin1String("/app_uri/url/"))) {
        // Starts from the encoded path so that the embedded address is decoded exactly once.
        const QString raw = request.url().path(QUrl::FullyEncoded).mid(int(qstrlen("/app_uri/url/")));
        QString address = QUrl::fromPercentEncoding(raw.toLatin1());
        if (request.url().hasQuery()) {
            // The foreign address may carry a query of its own; the fault fields stay ours.
            QUrlQuery own = query;
            for (const auto& [key, value] : query.queryItems())
                if (key.startsWith(QLatin1Char('_')))
                    own.removeAllQueryItems(key);
            if (!own.isEmpty())
                address += QLatin1Char('?') + own.toString(QUrl::FullyDecoded);
        }
        // Lets a client ask for a failed lookup by putting one of these words anywhere in the
        // address.
        if (address.isEmpty() || address.contains(QLatin1String("missing")) ||
            address.contains(QLatin1String("notfound")))
            return not_found();
        // An address ending in the name of a served file gets that file. The query was appended
        // above, so "wallpaper_2.png?v=2" does not match and falls through to the choice by kind.
        for (const MediaFile& f : files_)
            if (address.endsWith(f.name))
                return redirect_to_file(origin, &f);
        static const QRegularExpression video(QStringLiteral("\\.(mp4|webm|mov|avi|mkv)$"),
                                              QRegularExpression::CaseInsensitiveOption);
        // Other addresses are sorted by extension alone: one ending in ".MOV" gives the first
        // video, anything else the first image.
        return redirect_to_file(origin, pick(video.match(address).hasMatch(), 1));
    }
    // Must stay below the "/app_uri/url/" test, which shares this prefix.
    if (path.startsWith(QLatin1String("/app_uri/"))) {
        const QStringList parts = path.mid(int(qstrlen("/app_uri/"))).split(QLatin1Char('/'));
        if (parts.size() == 1 && is_digits(parts[0])) {
            const qint64 id = parts[0].toLongLong();
            if (id < 1)
                return not_found();
            // One number counts through all five files, images and videos together: 4 is
            // video_1.mp4 and 6 wraps to wallpaper_1.jpg. With a type in front the count stays
            // within that kind, so "mp4/4" is video_2.webm.
            return redirect_to_file(origin, &files_[static_cast<size_t>((id - 1) % qint64(files_.size()))]);
        }
        if (parts.size() == 2 && is_digits(parts[1])) {
            const QString& type = parts[0];
            if (type == QLatin1String("img") || type == QLatin1String("id-img"))
                return redirect_to_file(origin, pick(false, parts[1].toLongLong()));
            if (type == QLatin1String("mp4") || type == QLatin1String("id-mp4"))
                return redirect_to_file(origin, pick(true, parts[1].toLongLong()));
        }
        return not_found();
    }
    if (path.startsWith(QLatin1String("/files/")))
        return file(path.mid(int(qstrlen("/files/"))));
    if (path == QLatin1String("/") || path.isEmpty())
        return html_answer(QStringLiteral("Velloria wallpapers"));
    if (path == QLatin1String("/makers") || path.startsWith(QLatin1String("/makers/")))
        return html_answer(QStringLiteral("The makers of Velloria"));
    // The prefix is six characters long, so a path with no name after it falls through to the 404.
    if (path.startsWith(QLatin1String("/user_")) && path.size() > 6)
        return html_answer(QStringLiteral("Wallpapers of ") + path.mid(6));
    return not_found();
}

// An unknown "pokaz" value or an unknown user leaves the choice empty, and the reply is then an
// empty "wall" with status 200, not an error.
Answer StandInServer::wallpaper_list(const QString& origin, const QUrlQuery& fields, bool shuffle)
{
    const QString pokaz = field(fields, QStringLiteral("pokaz"));
    std::vector<const MediaFile*> chosen;
    if (pokaz == QLatin1String("ulubione_tap")) {
        const QString user = field(fields, QStringLiteral("user"));
        if (user.compare(account_.login, Qt::CaseInsensitive) == 0 ||
            user.compare(account_.email, Qt::CaseInsensitive) == 0) {
            // Favourites are a fixed mix in their own order: wallpaper_2.png, video_2.webm,
            // wallpaper_3.webp.
            chosen = {&files_[1], &files_[4], &files_[2]};
        }
    } else if (pokaz == QLatin1String("all") || pokaz == QLatin1String("all_img") ||
               pokaz == QLatin1String("all_mp4")) {
        for (const MediaFile& f : files_) {
            if (pokaz == QLatin1String("all") || f.video == (pokaz == QLatin1String("all_mp4")))
                chosen.push_back(&f);
        }
    }
    // Shuffling steps through the list instead of drawing at random, so results can be repeated.
    // For two videos, counter values 0, 1, 2 give the first, the second and the first again. All
    // lists share the counter, and the emptiness test keeps the modulo from dividing by zero.
    if (shuffle && !chosen.empty())
        chosen = {chosen[shuffle_counter_++ % chosen.size()]};

    QJsonObject wall;
    // Both the key and the "id" are the position in this reply, counted from 1, and not the file's
    // place in files_.
    int index = 1;
    for (const MediaFile* f : chosen) {
        wall.insert(QString::number(index),
                    QJsonObject{{QStringLiteral("url"), file_url(origin, *f)},
                                {QStringLiteral("type"), f->video ? QStringLiteral("mp4") : QStringLiteral("img")},
                                {QStringLiteral("id"), QString::number(index)}});
        ++index;
    }
    return json_answer({{QStringLiteral("wall"), wall}});
}

// Either the login name or the e-mail address is accepted, without regard to case; the password
// must match exactly.
Answer StandInServer::login(const QUrlQuery& query)
{
    const QString login = field(query, QStringLiteral("login"));
    const QString password = field(query, QStringLiteral("haslo"));
    const bool known = login.compare(account_.login, Qt::CaseInsensitive) == 0 ||
                       login.compare(account_.email, Qt::CaseInsensitive) == 0;
    const bool accepted = known && password == account_.password;
    // Logged before the verdict is acted on, so refused attempts show up in the records as well.
    login_attempts_.append(QJsonObject{{QStringLiteral("login"), login},
                                       {QStringLiteral("haslo"), password},
                                       {QStringLiteral("lang"), field(query, QStringLiteral("lang"))},
                                       {QStringLiteral("query"), fields_json(query)},
                                       {QStringLiteral("accepted"), accepted}});
    // A refusal also has status 200; the client has to read "is_ok". On success the reply names
    // the account's login even if the e-mail address was typed.
    if (!accepted)
        return json_answer({{QStringLiteral("is_ok"), false},
                            {QStringLiteral("login"), QString()},
                            {QStringLiteral("key"), QString()},
                            {QStringLiteral("message"), QStringLiteral("Invalid login or password")}});
    return json_answer({{QStringLiteral("is_ok"), true},
                        {QStringLiteral("login"), account_.login},
                        {QStringLiteral("key"), account_.key}});
}

// The header must be exactly "Bearer ", one blank included, followed by the key that login() hands
// out. Here a refusal does show in the status, as 401.
Answer StandInServer::token(const QHttpServerRequest& request)
{
    QByteArray authorization = request.value("authorization");
    if (authorization.isEmpty())
        authorization = request.value("Authorization");
    const bool valid = authorization == "Bearer " + account_.key.toUtf8();
    return json_answer({{QStringLiteral("valid"), valid}}, valid ? 200 : 401);
}

Answer StandInServer::error_report(const QHttpServerRequest& request, const QUrlQuery& query, const QUrlQuery& form)
{
    const QString query_b64 = field(query, QStringLiteral("dane_b64"));
    const QString form_b64 = field(form, QStringLiteral("dane_b64"));
    // The report may arrive in the query, in the form or in both. The form's copy is decoded if
    // there is one, and "same" in the record tells whether the two agree, which also holds when
    // both are empty.
    const QByteArray decoded = QByteArray::fromBase64(form_b64.isEmpty() ? query_b64.toLatin1() : form_b64.toLatin1());
    const QJsonDocument doc = QJsonDocument::fromJson(decoded);
    const auto header = [&request](const QByteArray& name) {
        QByteArray value = request.value(name.toLower());
        return value.isEmpty() ? request.value(name) : value;
    };
    const QByteArray api_key = header("X-Api-Key");
    // Text that is not a JSON object is still acknowledged with "ok"; "decoded" is then null and
    // "decoded_text" keeps what arrived. A missing API key is recorded as null rather than as an
    // empty string.
    error_reports_.append(QJsonObject{
        {QStringLiteral("query_b64"), query_b64},
        {QStringLiteral("form_b64"), form_b64},
        {QStringLiteral("same"), query_b64 == form_b64},
        {QStringLiteral("decoded"), doc.isObject() ? QJsonValue(doc.object()) : QJsonValue()},
        {QStringLiteral("decoded_text"), QString::fromUtf8(decoded)},
        {QStringLiteral("content_type"), QString::fromLatin1(header("Content-Type"))},
        {QStringLiteral("user_agent"), QString::fromLatin1(header("User-Agent"))},
        {QStringLiteral("api_key"), api_key.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(api_key))}});
    return json_answer({{QStringLiteral("status"), QStringLiteral("ok")}});
}

// An address or checksum set through control() takes precedence; otherwise both describe the
// current installer. Overriding just the checksum lets a client be tested with a download that
// does not match.
Answer StandInServer::manifest(const QString& origin) const
{
    return json_answer(
        {{QStringLiteral("latest_version"), manifest_.latest_version},
         {QStringLiteral("download_url"), manifest_.download_url.value_or(file_url(origin, installer_))},
         {QStringLiteral("changelog"), manifest_.changelog},
         {QStringLiteral("checksum"), manifest_.checksum.value_or(QString::fromLatin1(installer_.sha256))},
         {QStringLiteral("critical_update"), manifest_.critical_update}});
}

Answer StandInServer::redirect_to_file(const QString& origin, const MediaFile* target) const
{
    if (!target)
        return not_found();
    Answer answer = html_answer(QStringLiteral("Moved"), 302);
    answer.headers.append({"Location", file_url(origin, *target).toUtf8()});
    return answer;
}

// The name is only compared with the loaded entries and never used to open a file, so any other
// name, with slashes or not, is a 404.
Answer StandInServer::file(const QString& name) const
{
    const MediaFile* found = name == installer_.name ? &installer_ : nullptr;
    for (const MediaFile& f : files_)
        if (f.name == name)
            found = &f;
    if (!found)
        return not_found();
    Answer answer;
    answer.content_type = found->content_type;
    answer.body = found->data;
    return answer;
}

// Health, records and info answer any method because they change nothing; the commands after them
// need POST.
Answer StandInServer::control(const QHttpServerRequest& request, const QString& path, const QUrlQuery& query)
{
    const QString what = path.mid(int(qstrlen("/_control/")));
    if (what == QLatin1String("health"))
        return json_answer({{QStringLiteral("ok"), true}, {QStringLiteral("port"), port_}});
    if (what == QLatin1String("records"))
        return json_answer({{QStringLiteral("requests"), requests_},
                            {QStringLiteral("login_attempts"), login_attempts_},
                            {QStringLiteral("error_reports"), error_reports_}});
    if (what == QLatin1String("info")) {
        QJsonObject files;
        for (const MediaFile& f : files_)
            files.insert(f.name, QJsonObject{{QStringLiteral("path"), QStringLiteral("/files/") + f.name},
                                             {QStringLiteral("sha256"), QString::fromLatin1(f.sha256)},
                                             {QStringLiteral("size"), f.data.size()},
                                             {QStringLiteral("content_type"), QString::fromLatin1(f.content_type)}});
        return json_answer({{QStringLiteral("port"), port_},
                            {QStringLiteral("files"), files},
                            {QStringLiteral("installer"),
                             QJsonObject{{QStringLiteral("path"), QStringLiteral("/files/") + installer_.name},
                                         {QStringLiteral("sha256"), QString::fromLatin1(installer_.sha256)},
                                         {QStringLiteral("size"), installer_.data.size()}}},
                            {QStringLiteral("account"), QJsonObject{{QStringLiteral("login"), account_.login},
                                                                    {QStringLiteral("email"), account_.email},
                                                                    {QStringLiteral("key"), account_.key}}}});
    }
    if (request.method() != QHttpServerRequest::Method::Post)
        return method_not_allowed("POST");
    // Clears the logs and the rules. The manifest, the installer and the shuffle counter keep
    // their values.
    if (what == QLatin1String("reset")) {
        requests_ = {};
        login_attempts_ = {};
        error_reports_ = {};
        rules_.clear();
        return json_answer({{QStringLiteral("ok"), true}});
    }
    // One query holds both the rule and its faults: "prefix=/files/&count=2&_cut=100" shortens the
    // next two replies below /files/ to 100 bytes. Without a prefix the rule fits every path, and
    // without a count it is used once. A count of 0 or one that is no number is refused.
    if (what == QLatin1String("faults")) {
        Rule rule;
        rule.prefix =
            query.hasQueryItem(QStringLiteral("prefix")) ? field(query, QStringLiteral("prefix")) : QStringLiteral("/");
        rule.remaining =
            query.hasQueryItem(QStringLiteral("count")) ? field(query, QStringLiteral("count")).toInt() : 1;
        rule.faults = Faults::from_query(query);
        if (!rule.faults.any() || rule.remaining == 0)
            return json_answer({{QStringLiteral("error"), QStringLiteral("no fault given")}}, 400);
        rules_.push_back(rule);
        return json_answer({{QStringLiteral("ok"), true}, {QStringLiteral("rules"), int(rules_.size())}});
    }
    if (what == QLatin1String("clear_faults")) {
        rules_.clear();
        return json_answer({{QStringLiteral("ok"), true}});
    }
    // Only the fields given are changed. Sending an empty checksum or address sets it to empty,
    // which still replaces the installer's own value.
    if (what == QLatin1String("manifest")) {
        if (query.hasQueryItem(QStringLiteral("latest_version")))
            manifest_.latest_version = field(query, QStringLiteral("latest_version"));
        if (query.hasQueryItem(QStringLiteral("changelog")))
            manifest_.changelog = field(query, QStringLiteral("changelog"));
        if (query.hasQueryItem(QStringLiteral("critical_update")))
            manifest_.critical_update = field(query, QStringLiteral("critical_update")) == QLatin1String("true");
        if (query.hasQueryItem(QStringLiteral("checksum")))
            manifest_.checksum = field(query, QStringLiteral("checksum"));
        if (query.hasQueryItem(QStringLiteral("download_url")))
            manifest_.download_url = field(query, QStringLiteral("download_url"));
        return json_answer({{QStringLiteral("ok"), true}});
    }
    return not_found();
}

// Writes the reply straight to the socket instead of through a response object, since faults such
// as a wrong length need control over each byte. The steps build on each other: status first, then
// content type, then emptying the body, and the length is worked out from the result.
void StandInServer::send(QTcpSocket* socket, bool head, Answer answer, const Faults& faults)
{
    QPointer<QTcpSocket> target(socket);
    // The closure owns the answer and its own copy of the faults because a delayed reply runs
    // after send() has returned. The guarded pointer turns null if the client's socket is
    // destroyed in the meantime.
    auto write = [target, head, answer = std::move(answer), faults]() mutable {
        if (!target)
            return;
        if (faults.status) {
            answer.status = faults.status;
            // Error codes swap the body for a JSON error; an injected code below 400 keeps the
            // original body and type.
            if (faults.status >= 400) {
                answer.content_type = "application/json";
                answer.body = json({{QStringLiteral("error"), QStringLiteral("injected status")}});
            }
        }
        if (!faults.content_type.isEmpty())
            answer.content_type = faults.content_type;
        if (faults.empty)
            answer.body.clear();

        QByteArray head_block = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) + "\r\n";
        head_block += "Content-Type: " + answer.content_type + "\r\n";
        // Counted before any cut, so a cut reply promises more than it delivers and the client can
        // notice. HEAD also states the full size. Without the line, only the closing connection
        // marks the end of the body.
        if (!faults.no_length)
            head_block += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        for (const auto& [name, value] : answer.headers)
            head_block += name + ": " + value + "\r\n";
        head_block += "Connection: close\r\n\r\n";
        target->write(head_block);

        // The head goes out, the body never does, and the connection stays open for 120 seconds
        // unless the client leaves first. The flush pushes the head out at once.
        if (faults.stall) {
            target->flush();
            QTimer::singleShot(120000, target, [target] {
                if (target)
                    target->abort();
            });
            return;
        }
        if (!head) {
            if (faults.cut) {
                // At least one byte is always held back from a body that has any. For 1000 bytes,
                // -1 sends 500, 100 sends 100 and 5000 sends 999; an empty body sends nothing.
                const qint64 keep = *faults.cut < 0
                                        ? answer.body.size() / 2
                                        : std::min<qint64>(*faults.cut, std::max<qint64>(0, answer.body.size() - 1));
                target->write(answer.body.left(keep));
            } else {
                target->write(answer.body);
            }
        }
        // Closes only after the pending bytes have been written, as the "Connection: close" header
        // announced.
        target->disconnectFromHost();
    };
    if (faults.delay_ms > 0)
        QTimer::singleShot(faults.delay_ms, socket, std::move(write));
    else
        write();
}

} // namespace velloria::stand_in
