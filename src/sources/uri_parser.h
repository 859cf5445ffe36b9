#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace velloria {

// The actions of velloria: links that the main window carries out, by their text values.
struct URIActions {
    static inline const QString ID = QStringLiteral("id");
    static inline const QString IMG_ID = QStringLiteral("id-img");
    static inline const QString IMG = QStringLiteral("img");
    static inline const QString MP4_ID = QStringLiteral("id-mp4");
    static inline const QString MP4 = QStringLiteral("mp4");
    static inline const QString DIRECT_URL_IMG = QStringLiteral("direct-url-img");
    static inline const QString DIRECT_URL_MP4 = QStringLiteral("direct-url-mp4");
    static inline const QString UNREACHABLE = QStringLiteral("unreachable");

    static const QSet<QString>& allowed();
};

using UriParams = QMap<QString, QString>;

// What a link asks for: an action with its parameters, "unreachable" with null parameters, or
// a null action and null parameters when the link was refused. The action of the free-text
// forms need not be one of URIActions.
struct UriCommand {
    QString action;
    std::optional<UriParams> params;

    bool refused() const { return action.isNull(); }
    QVariantMap variant_params() const;
};

// Answers whether an address answers; the parser asks at most once per link.
using ReachabilityCheck = std::function<bool(const QString& url)>;

// Never fails: every internal failure gives a refused command. Reads the allowed domains on
// every call and checks reachability with is_url_reachable on the calling thread.
UriCommand parse_uri_command(const QString& uri);
// The same with another reachability check, so a parse can run without the network.
UriCommand parse_uri_command(const QString& uri, const ReachabilityCheck& is_reachable);

// True when the address's whole authority is an allowed domain or a sub-domain of one; an
// authority with a port or a user part never matches.
bool _is_allowed_domain(const QString& address);

} // namespace velloria
