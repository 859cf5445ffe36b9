/*
 * Joins command elements with single blanks, escaping each so that the child's argument parser
 * splits the line back into the same elements.
 */
#include "platform/windows_command_line.h"

namespace velloria {

namespace {

void append_quoted(std::u16string& out, const std::u16string& argument)
{
    // An empty argument left unquoted would vanish from the child's argv.
    const bool quoted = argument.empty() || argument.find_first_of(u" \t") != std::u16string::npos;
    if (quoted)
        out += u'"';
    std::size_t backslashes = 0;
    for (const char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, pending backslashes are doubled and one more escapes the quote: a\"b
        // becomes a\\\"b. Before other characters they stay as counted.
        out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        out += c;
        backslashes = 0;
    }
    // Backslashes before the closing quote would escape it.
    out.append(quoted ? backslashes * 2 : backslashes, u'\\');
    if (quoted)
        out += u'"';
}

} // namespace

std::u16string windows_command_line(const std::vector<std::u16string>& command_parts)
{
    std::u16string line;
    for (std::size_t i = 0; i < command_parts.size(); ++i) {
        if (i > 0)
            line += u' ';
        append_quoted(line, command_parts[i]);
    }
    return line;
}

} // namespace velloria
