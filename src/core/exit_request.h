#pragma once

namespace velloria {

// Thrown to end the process with a status; the entry's catch-all lets it through unchanged.
struct ExitRequest {
    int code = 0;
};

} // namespace velloria
