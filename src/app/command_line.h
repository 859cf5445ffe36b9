#pragma once

#include <optional>

namespace velloria {

// The informational options (--help, -h, --version, -v). When the command line asks for one,
// prints the answer on standard output and answers the exit status; the program itself must
// then not start: no display, no settings, no relay to a running instance. Any other command
// line (links, "open", file paths, --autostart) answers no value and is left as it is.
std::optional<int> answer_informational_options(int argc, char** argv);

} // namespace velloria
