#include "support/stand_in.h"

#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velloria::test {

namespace {

const char* const kServiceVariables[] = {"VELLORIA_SERVICE_BASE", "VELLORIA_SERVICE_WWW_BASE", "VELLORIA_MAKER_SITE",
                                         "VELLORIA_CONNECTIVITY_HOST", "VELLORIA_CONNECTIVITY_PORT"};

bool is_loopback_host(const QString& host)
{
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

// One HTTP/1.1 exchange over a plain socket. The stand-in closes every connection after its
// answer, so the reply ends at end of stream. Loopback only.
StandIn::Reply exchange(const QUrl& url, const QByteArray& method, const QByteArray& body,
                        const QByteArray& content_type, QDeadlineTimer deadline)
{
    StandIn::Reply reply;
    reply.final_url = url.toString();
    // Checked here rather than in request(), so the target of each redirect passes through it too.
    if (url.scheme() != QLatin1String("http") || !is_loopback_host(url.host())) {
        reply.error = QStringLiteral("refusing a non-loopback address: ") + url.toString();
        return reply;
    }
    const bool v6 = url.host() == QLatin1String("::1");
    // Close-on-exec keeps the socket out of child processes started meanwhile. One that inherited
    // it would hold the connection open.
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reply.error = QStringLiteral("socket: ") + QString::fromLocal8Bit(strerror(errno));
        return reply;
    }
    sockaddr_in v4addr{};
    sockaddr_in6 v6addr{};
    int rc;
    if (v6) {
        v6addr.sin6_family = AF_INET6;
        v6addr.sin6_port = htons(quint16(url.port(80)));
        v6addr.sin6_addr = in6addr_loopback;
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&v6addr), sizeof v6addr);
    } else {
        v4addr.sin_family = AF_INET;
        v4addr.sin_port = htons(quint16(url.port(80)));
        // "localhost" ends up here as well, without a name lookup, so the result does not depend
        // on the machine's hosts file.
        v4addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&v4addr), sizeof v4addr);
    }
    if (rc != 0) {
        reply.error = QStringLiteral("connect: ") + QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        return reply;
    }
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: " + url.host().toLatin1() + ':' +
                         QByteArray::number(url.port(80)) + "\r\nConnection: close\r\n";
    if (!content_type.isEmpty())
        request += "Content-Type: " + content_type + "\r\n";
    // A POST without a body still states a length of 0, so that the server does not have to guess
    // whether one follows.
    if (!body.isEmpty() || method == "POST")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    // send() may take just part of the request, so the loop goes on from where it stopped.
    // MSG_NOSIGNAL turns a connection closed by the peer into an error instead of a SIGPIPE that
    // would end the test process.
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            reply.error = QStringLiteral("send failed");
            ::close(fd);
            return reply;
        }
        sent += n;
    }
    QByteArray raw;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Each wait gets what is left of the deadline, so a server that sends slowly cannot
        // stretch the total. With nothing left, poll() just looks once and returns.
        const int ready = ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        if (ready <= 0) {
            // What has arrived is still parsed below, so a reply can hold a status and part of a
            // body together with this error. Check error as well as status.
            reply.error = QStringLiteral("timed out");
            break;
        }
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        raw.append(buffer, n);
    }
    ::close(fd);

    // The first blank line separates the header from the body.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) {
        // Keeps the "timed out" set above, which says more.
        if (reply.error.isEmpty())
            reply.error = QStringLiteral("no complete header");
        return reply;
    }
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() removes.
    const QList<QByteArray> lines = raw.left(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    // "HTTP/1.1 200 OK" gives 200. A missing or unreadable number gives 0, as does a reply that
    // failed before this point.
    reply.status = status.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        // Header names do not depend on case, so they are stored in lower case and have to be
        // looked up that way, as request() does with "location".
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        reply.headers.insert(name, value);
        if (name == "content-type")
            reply.content_type = value;
    }
    // Skips the four bytes of the separator and takes the rest as it came, with no decoding of a
    // transfer or content encoding.
    reply.body = raw.mid(end + 4);
    return reply;
}

} // namespace

StandIn::StandIn() : StandIn(Options{}) {}

StandIn::StandIn(Options options) : options_(std::move(options)) {}

StandIn::~StandIn()
{
    stop();
}

QString StandIn::program_path()
{
    // The variable wins over the build folder, so a test run can use a program kept elsewhere.
    const QString configured = qEnvironmentVariable("VELLORIA_STAND_IN");
    if (!configured.isEmpty())
        return configured;
    return build_root() + QStringLiteral("/tools/stand_in_service/velloria_stand_in");
}

// One deadline covers the launch, the port line and the health checks. On failure the reason is in
// error_.
bool StandIn::start(int timeout_ms)
{
    // Makes a second start() a restart, with a new process and a new port.
    stop();
    error_.clear();
    const QString program = program_path();
    if (!QFileInfo(program).isExecutable()) {
        error_ = QStringLiteral("stand-in program not found: ") + program;
        return false;
    }
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(test::child_environment());
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    // Port 0 leaves the choice to the program, which reports it in its first line.
    QStringList args{QStringLiteral("--port"),        QStringLiteral("0"),
                     QStringLiteral("--login"),       options_.account_login,
                     QStringLiteral("--email"),       options_.account_email,
                     QStringLiteral("--password"),    options_.account_password,
                     QStringLiteral("--key"),         options_.account_key,
                     QStringLiteral("--watch-stdin"), QStringLiteral("--max-lifetime"),
                     QStringLiteral("1800")};
    // Placed last, after the fixed arguments.
    args += options_.extra_args;
    process_->start(program, args);
    const QDeadlineTimer deadline(timeout_ms);
    if (!process_->waitForStarted(int(deadline.remainingTime()))) {
        error_ = QStringLiteral("stand-in did not start: ") + process_->errorString();
        return false;
    }
    QByteArray out;
    // Output may come in pieces, so it is gathered until a full line is there. The wait also fails
    // when the process exits early, and then its error output explains why.
    while (!out.contains('\n')) {
        if (deadline.hasExpired() || !process_->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            error_ =
                QStringLiteral("stand-in printed no port: ") + QString::fromLocal8Bit(process_->readAllStandardError());
            stop();
            return false;
        }
        out += process_->readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    // "LISTENING 40123" has its number from position 10 on. toInt() answers 0 for anything that is
    // not a number, so the range check rejects that too.
    if (!line.startsWith("LISTENING ") || (port_ = line.mid(10).toInt()) <= 0) {
        error_ = QStringLiteral("unexpected first line: ") + QString::fromLatin1(line);
        stop();
        return false;
    }
    // A printed port does not yet prove that requests are answered, so the health path is asked
    // until it gives 200, with a 20 ms pause between tries.
    while (!deadline.hasExpired()) {
        if (get(url(QStringLiteral("/_control/health")), false, 2000).status == 200)
            return true;
        QThread::msleep(20);
    }
    error_ = QStringLiteral("stand-in does not answer on port %1").arg(port_);
    stop();
    return false;
}

void StandIn::stop()
{
    // Comes before the check for a process, so the environment is put back even when none is left.
    if (exported_) {
        for (const char* name : kServiceVariables) {
            const QString previous = saved_.value(QLatin1String(name));
            // Presence in saved_ decides, not the value: a variable that was set but empty is set
            // again, while one that did not exist is removed.
            if (saved_.contains(QLatin1String(name)))
                qputenv(name, previous.toLocal8Bit());
            else
                qunsetenv(name);
        }
        exported_ = false;
    }
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        // Goes from gentle to hard: end of input first, then terminate, then kill, with up to 3
        // seconds for each. A program that ignores the first two holds up the test for about 6
        // seconds.
        process_->closeWriteChannel();
        if (!process_->waitForFinished(3000)) {
            process_->terminate();
            if (!process_->waitForFinished(3000)) {
                process_->kill();
                process_->waitForFinished(3000);
            }
        }
    }
    process_.reset();
    port_ = 0;
}

bool StandIn::running() const
{
    return process_ && process_->state() == QProcess::Running;
}

QString StandIn::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

QString StandIn::www_base() const
{
    // The same server under a second host name, so that a client sees two different hosts, for
    // instance when a redirect leads from one to the other.
    return QStringLiteral("http://localhost:%1").arg(port_);
}

QString StandIn::maker_site() const
{
    return base() + QStringLiteral("/makers");
}

QStringList StandIn::hosts() const
{
    // With the port, since another server on this machine would share the bare names.
    return {QStringLiteral("127.0.0.1:%1").arg(port_), QStringLiteral("localhost:%1").arg(port_)};
}

QProcessEnvironment StandIn::service_environment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("VELLORIA_SERVICE_BASE"), base());
    env.insert(QStringLiteral("VELLORIA_SERVICE_WWW_BASE"), www_base());
    env.insert(QStringLiteral("VELLORIA_MAKER_SITE"), maker_site());
    env.insert(QStringLiteral("VELLORIA_CONNECTIVITY_HOST"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("VELLORIA_CONNECTIVITY_PORT"), QString::number(port_));
    return env;
}

void StandIn::export_to_process_environment()
{
    if (!exported_) {
        saved_.clear();
        for (const char* name : kServiceVariables)
            if (qEnvironmentVariableIsSet(name))
                saved_.insert(QLatin1String(name), qEnvironmentVariable(name));
        exported_ = true;
    }
    const QProcessEnvironment env = service_environment();
    for (const QString& name : env.keys())
        qputenv(name.toLatin1().constData(), env.value(name).toLocal8Bit());
}

QProcessEnvironment StandIn::child_environment() const
{
    QProcessEnvironment env = test::child_environment();
    env.insert(service_environment());
    return env;
}

namespace {

QString with_faults(const QString& address, const QUrlQuery& faults)
{
    QUrl url(address);
    // Starts from the query the address already has: "/a?x=1" with the fault y=2 becomes
    // "/a?x=1&y=2". Items are passed on in encoded form, so an encoded "&" inside a value does not
    // split it.
    QUrlQuery query(url);
    for (const auto& [key, value] : faults.queryItems(QUrl::FullyEncoded))
        query.addQueryItem(key, value);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

QString StandIn::url(const QString& path_and_query, const QUrlQuery& faults) const
{
    return with_faults(base() + path_and_query, faults);
}

QString StandIn::www_url(const QString& path_and_query, const QUrlQuery& faults) const
{
    return with_faults(www_base() + path_and_query, faults);
}

QJsonObject StandIn::records() const
{
    return QJsonDocument::fromJson(get(url(QStringLiteral("/_control/records"))).body).object();
}

QJsonArray StandIn::login_attempts() const
{
    return records().value(QStringLiteral("login_attempts")).toArray();
}

QJsonArray StandIn::error_reports() const
{
    return records().value(QStringLiteral("error_reports")).toArray();
}

QJsonArray StandIn::requests() const
{
    return records().value(QStringLiteral("requests")).toArray();
}

bool StandIn::reset_records() const
{
    return post(url(QStringLiteral("/_control/reset")), {}, {}).status == 200;
}

bool StandIn::set_faults(const QString& path_prefix, const QUrlQuery& faults, int count) const
{
    QUrlQuery query;
    // Encoded by hand because addQueryItem() does not escape separators: "/a&b" has to travel as
    // "%2Fa%26b" to stay one value.
    query.addQueryItem(QStringLiteral("prefix"), QString::fromLatin1(QUrl::toPercentEncoding(path_prefix)));
    query.addQueryItem(QStringLiteral("count"), QString::number(count));
    // The address has a query by now, with prefix and count, so the faults can be joined on with
    // "&" as further items.
    return post(url(QStringLiteral("/_control/faults"), query).append(QLatin1Char('&')) +
                    faults.toString(QUrl::FullyEncoded),
                {}, {})
               .status == 200;
}

bool StandIn::clear_faults() const
{
    return post(url(QStringLiteral("/_control/clear_faults")), {}, {}).status == 200;
}

bool StandIn::set_manifest(const QUrlQuery& fields) const
{
    return post(url(QStringLiteral("/_control/manifest"), fields), {}, {}).status == 200;
}

QJsonObject StandIn::info() const
{
    return QJsonDocument::fromJson(get(url(QStringLiteral("/_control/info"))).body).object();
}

QString StandIn::file_url(const QString& name) const
{
    return base() + QStringLiteral("/files/") + name;
}

QString StandIn::installer_url() const
{
    return file_url(QStringLiteral("velloria-setup.exe"));
}

QString StandIn::installer_sha256() const
{
    return info().value(QStringLiteral("installer")).toObject().value(QStringLiteral("sha256")).toString();
}

StandIn::Reply StandIn::get(const QString& address, bool follow_redirects, int timeout_ms) const
{
    return request("GET", address, {}, {}, follow_redirects, timeout_ms);
}

StandIn::Reply StandIn::head(const QString& address, bool follow_redirects, int timeout_ms) const
{
    return request("HEAD", address, {}, {}, follow_redirects, timeout_ms);
}

StandIn::Reply StandIn::post(const QString& address, const QByteArray& body, const QByteArray& content_type,
                             int timeout_ms) const
{
    // Redirects are not followed, so a test sees the 3xx answer to a POST itself.
    return request("POST", address, body, content_type, false, timeout_ms);
}

StandIn::Reply StandIn::request(const QByteArray& method, const QString& address, const QByteArray& body,
                                const QByteArray& content_type, bool follow_redirects, int timeout_ms) const
{
    // Shared by all hops, so a chain of redirects gets no more time than a single request.
    const QDeadlineTimer deadline(timeout_ms);
    QUrl current(address);
    Reply reply;
    // The first pass is hop 0, the request itself, so a limit of n allows n + 1 exchanges. Method
    // and body are sent again unchanged on each hop.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        reply = exchange(current, method, body, content_type, deadline);
        reply.redirects = hop;
        const QByteArray location = reply.headers.value("location");
        // A failed or refused exchange has status 0 and so returns here with its error. A 3xx
        // without a Location is handed back as the final answer.
        if (!follow_redirects || reply.status < 300 || reply.status >= 400 || location.isEmpty())
            return reply;
        current = current.resolved(QUrl::fromEncoded(location));
    }
    // The last redirect's status and headers stay in the reply beside the error.
    reply.error = QStringLiteral("too many redirects");
    return reply;
}

} // namespace velloria::test
