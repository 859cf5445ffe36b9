#pragma once

#include <QString>

namespace velloria {

// Makes a name taken from outside (an address, a server's reply) safe to create inside a
// folder on every platform: the characters Windows forbids, both path separators and control
// characters become "_", a name of dots only cannot climb out of the folder, and the device
// names Windows reserves (CON, NUL, COM1, ... also with an extension) get a "_" in front.
// Overlong names are shortened, keeping the extension. Files are often copied to Windows
// later, so the rules apply on every platform.
QString safe_file_name(const QString& name);

// True when `name` would pass through safe_file_name unchanged.
bool is_safe_file_name(const QString& name);

} // namespace velloria
