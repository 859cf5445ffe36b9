// libFuzzer target: velloria: links and typed addresses, as the web site or the user may send
// them. Each input is read three ways (UTF-8, Latin-1, raw UTF-16 with lone surrogates) and fed
// to the link parser and to every validator that only looks at text. Nothing here may touch the
// network: the parser's reachability check is replaced by a pure function.

#include "core/config.h"
#include "core/service_config.h"
#include "log/logging.h"
#include "sources/uri_parser.h"
#include "sources/validators.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace velloria;

namespace {

// Lines are formatted (the logging code runs) and dropped.
class DiscardLog : public LogOutput {
public:
    void write(LogLevel, const QString& message, const std::source_location&) override { sink += message.size(); }
    qsizetype sink = 0;
};

void fail(const char* what, const QString& input)
{
    std::fprintf(stderr, "invariant broken: %s\ninput: %s\n", what, input.toUtf8().constData());
    std::abort();
}

// A private home, so the settings the validators read never touch the user's own.
void isolate()
{
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/velloria-fuzz-XXXXXX"));
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a private home for the fuzz run\n");
        std::exit(1);
    }
    const QByteArray base = root.path().toUtf8();
    for (const char* sub : {"/home", "/config", "/data", "/cache", "/state", "/runtime"})
        QDir().mkpath(QString::fromUtf8(base + sub));
    qputenv("HOME", base + "/home");
    qputenv("XDG_CONFIG_HOME", base + "/config");
    qputenv("XDG_DATA_HOME", base + "/data");
    qputenv("XDG_CACHE_HOME", base + "/cache");
    qputenv("XDG_STATE_HOME", base + "/state");
    qputenv("XDG_RUNTIME_DIR", base + "/runtime");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velloria-fuzz-bus");
    qunsetenv("VELLORIA_SERVICE_BASE");
    qunsetenv("VELLORIA_SERVICE_WWW_BASE");
    qunsetenv("VELLORIA_MAKER_SITE");
}

bool pure_reachability(const QString& url)
{
    return (url.size() % 3) != 0;
}

void check_parse(const QString& input)
{
    const UriCommand command = parse_uri_command(input, pure_reachability);
    if (command.refused() && command.params)
        fail("a refused link carries parameters", input);
    if (command.action == URIActions::UNREACHABLE && command.params)
        fail("an unreachable link carries parameters", input);
    if (!command.refused() && command.action != URIActions::UNREACHABLE && !command.params)
        fail("an accepted link has no parameter map", input);
    // Every address the parser lets through is on an allowed domain, or is the service's own
    // rewrite address for a foreign one.
    if (command.params && command.params->contains(QStringLiteral("url"))) {
        const QString url = command.params->value(QStringLiteral("url"));
        if (!url.startsWith(service_config().foreign_address_prefix()) && !_is_allowed_domain(url))
            fail("a link let an address through that is not on an allowed domain", input);
    }
    (void)command.variant_params();
}

void check_validators(const QString& input)
{
    (void)_is_allowed_domain(input);
    (void)is_image_url_or_path(input);
    (void)is_video_url_or_path(input);
    const std::optional<QString> kind = get_media_type(input);
    if (kind && *kind != QLatin1String("image") && *kind != QLatin1String("video"))
        fail("a media type other than image or video", input);

    (void)validate_url_or_path(input);
    if (const std::optional<QString> address = validate_velloria_url(input)) {
        if (*address != input.trimmed())
            fail("validate_velloria_url changed the address", input);
    }
    if (const std::optional<VelloriaRedirect> redirect = is_velloria_redirect_url(input)) {
        if (redirect->id < 0 || redirect->url != input)
            fail("a redirect record with a negative id or another address", input);
    }
    const FileIdPair pair = extract_file_id_from_url(input);
    if (pair.type.has_value() != pair.id.has_value())
        fail("a file id pair with only one half", input);
}

void run(const QString& input)
{
    check_parse(input);
    check_validators(input);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    isolate();
    static std::unique_ptr<QCoreApplication> app = std::make_unique<QCoreApplication>(*argc, *argv);
    logging::set_outputs({std::make_shared<DiscardLog>()});
    logging::set_threshold(LogLevel::Debug);
    get_config();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const auto length = static_cast<qsizetype>(size);
    run(QString::fromUtf8(bytes, length));
    run(QString::fromLatin1(bytes, length));
    std::u16string units(size / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    run(QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())));
    return 0;
}
