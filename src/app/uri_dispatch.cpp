/*
 * Wraps parse_uri_command in a stateless lambda that splits each parsed command into action and
 * variant parameters.
 */
#include "app/uri_dispatch.h"

#include "sources/uri_parser.h"

namespace velloria {

UriParser make_uri_parser()
{
    return [](const QString& uri) {
        const UriCommand command = parse_uri_command(uri);
        return std::pair<QString, QVariantMap>{command.action, command.variant_params()};
    };
}

} // namespace velloria
