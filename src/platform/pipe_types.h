#pragma once

// Plain types of the one-line pipe exchange (the player's control channel).

namespace velloria {

// What the caller makes of one reply line: skip it (an event, a reply to another request),
// take it as the answer, or give up on the exchange (a line it cannot read).
enum class PipeLineVerdict { Skip, Take, Reject };

enum class PipeOutcome {
    Reply,     // a line was taken
    NoPipe,    // nobody serves under the name
    Failed,    // connecting, writing or reading failed
    TimedOut,  // the bound ran out before a line was taken
    Closed,    // the server closed the connection before a line was taken
    Rejected,  // the caller rejected a line
    Abandoned, // the caller's keep-waiting check said to stop
};

} // namespace velloria
