#pragma once

#include "platform/pipe_types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velloria {

struct Win32PipeExchange {
    PipeOutcome outcome = PipeOutcome::Failed;
    bool written = false;    // the whole message went out
    std::string line;        // the taken line, without its line end
    std::uint32_t error = 0; // GetLastError() of the failed call
};

// Opens the named pipe (\\.\pipe\...) as a client, writes `message`, then reads lines (trimmed,
// empty ones left out) and hands each to `judge` until one is taken. The whole exchange is bound
// by timeout_ms: a server that never answers releases the caller then. A last line without its
// line end counts when the server closes the connection. While it waits for lines it asks
// `keep_waiting` (when given) at least every 100 ms.
Win32PipeExchange pipe_exchange(const std::u16string& pipe_path, std::string_view message,
                                const std::function<PipeLineVerdict(std::string_view)>& judge, int timeout_ms,
                                const std::function<bool()>& keep_waiting = {});

} // namespace velloria
