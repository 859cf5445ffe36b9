#pragma once

#include <string>
#include <vector>

namespace velloria {

// One Windows command line from a command (program first), quoted by the C runtime's rules so
// that the child's argv holds exactly the same elements: an element that is empty or holds a
// blank or a tab is enclosed in double quotes, and backslashes are doubled only where a double
// quote follows them.
std::u16string windows_command_line(const std::vector<std::u16string>& command_parts);

} // namespace velloria
