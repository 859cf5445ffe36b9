#pragma once

#include "app/dispatcher.h"

namespace velloria {

// The dispatcher's hand-off to parse_uri_command, with its parameters as a variant map.
UriParser make_uri_parser();

} // namespace velloria
