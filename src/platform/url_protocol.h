#pragma once

#include "platform/windows_types.h"

#include <string>
#include <vector>

namespace velloria {

// The per-user registration of the "velloria:" link scheme under HKEY_CURRENT_USER: the scheme's
// key marked as a URL protocol, and the command that opens a link with `executable`, the link
// passed as one quoted argument.
inline constexpr char16_t kUrlProtocolKey[] = u"Software\\Classes\\velloria";

std::vector<RegistryStringValue> url_protocol_values(const std::u16string& executable);

} // namespace velloria
