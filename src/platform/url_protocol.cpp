/*
 * Builds, without touching the registry, the values that register the link scheme; an empty name
 * means a key's default value.
 */
#include "platform/url_protocol.h"

namespace velloria {

std::vector<RegistryStringValue> url_protocol_values(const std::u16string& executable)
{
    const std::u16string key = kUrlProtocolKey;
    return {
        {key, u"", u"URL:Velloria Protocol"},
        {key, u"URL Protocol", u""},
        {key + u"\\shell\\open\\command", u"", u"\"" + executable + u"\" \"%1\""},
    };
}

} // namespace velloria
