#include "platform/win32/native/win32_native_pipe.h"

#include "platform/win32/native/wide_text.h"

#include <algorithm>
#include <chrono>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/win32/native/win32_handle.h"

namespace velloria {

namespace {

using Clock = std::chrono::steady_clock;

// A fixed end point on the steady clock, so a change of the system time does not stretch or
// shorten the wait. A timeout of zero or less counts as 1 ms.
class Deadline {
public:
    explicit Deadline(int timeout_ms) : end_(Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 1))) {}
    DWORD remaining() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        // Past the end this is 0 and not negative: -1 cast to DWORD would be 0xFFFFFFFF, which is
        // INFINITE to the wait calls.
        return static_cast<DWORD>(std::max<long long>(0, left));
    }

private:
    Clock::time_point end_;
};

using win32::Handle;

enum class Io { Done, TimedOut, Closed, Failed, Abandoned };

// One overlapped read or write, waited for within the deadline; a late one is cancelled so the
// buffer is no longer in use when this returns.
Io overlapped_io(HANDLE pipe, HANDLE event, bool write, void* buffer, DWORD size, DWORD* moved,
                 const Deadline& deadline, DWORD* error, const std::function<bool()>& keep_waiting)
{
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    const BOOL started =
        write ? WriteFile(pipe, buffer, size, nullptr, &ov) : ReadFile(pipe, buffer, size, nullptr, &ov);
    if (!started) {
        const DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA || e == ERROR_PIPE_NOT_CONNECTED)
            return Io::Closed;
        if (e != ERROR_IO_PENDING) {
            *error = e;
            return Io::Failed;
        }
        Io late = Io::Done;
        for (;;) {
            const DWORD left = deadline.remaining();
            const DWORD slice = keep_waiting ? std::min<DWORD>(left, 100) : left;
            if (WaitForSingleObject(event, slice) == WAIT_OBJECT_0)
                break;
            if (deadline.remaining() == 0) {
                late = Io::TimedOut;
                break;
            }
            if (keep_waiting && !keep_waiting()) {
                late = Io::Abandoned;
                break;
            }
        }
        if (late != Io::Done) {
            CancelIoEx(pipe, &ov);
            GetOverlappedResult(pipe, &ov, moved, TRUE);
            return late;
        }
    }
    if (!GetOverlappedResult(pipe, &ov, moved, TRUE)) {
        const DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA || e == ERROR_PIPE_NOT_CONNECTED)
            return Io::Closed;
        if (e == ERROR_MORE_DATA) // a message-mode pipe: the rest follows in the next read
            return Io::Done;
        *error = e;
        return Io::Failed;
    }
    return Io::Done;
}

// Gives a view into the argument's text, which must outlive it. A line of only blanks gives an
// empty view; " ok\r" gives "ok".
std::string_view trimmed(std::string_view line)
{
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = line.find_last_not_of(" \t\r\n");
    return line.substr(first, last - first + 1);
}

} // namespace

Win32PipeExchange pipe_exchange(const std::u16string& pipe_path, std::string_view message,
                                const std::function<PipeLineVerdict(std::string_view)>& judge, int timeout_ms,
                                const std::function<bool()>& keep_waiting)
{
    const Deadline deadline(timeout_ms);
    Win32PipeExchange result;
    HANDLE opened = INVALID_HANDLE_VALUE;
    for (;;) {
        opened = CreateFileW(win32::wide(pipe_path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
        if (opened != INVALID_HANDLE_VALUE)
            break;
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
            result.outcome = PipeOutcome::NoPipe;
            return result;
        }
        if (e != ERROR_PIPE_BUSY) {
            result.error = e;
            return result;
        }
        // Every instance is taken: wait for one to be free, within the bound.
        const DWORD left = deadline.remaining();
        if (left == 0 || !WaitNamedPipeW(win32::wide(pipe_path), left)) {
            result.outcome = PipeOutcome::TimedOut;
            return result;
        }
    }
    Handle pipe(opened);
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        result.error = GetLastError();
        return result;
    }

    std::string out(message);
    for (std::size_t written = 0; written < out.size();) {
        DWORD moved = 0;
        DWORD error = 0;
        switch (overlapped_io(pipe.get(), event.get(), true, out.data() + written, DWORD(out.size() - written), &moved,
                              deadline, &error, {})) {
        case Io::Done: written += moved; break;
        case Io::TimedOut:
        case Io::Abandoned: result.outcome = PipeOutcome::TimedOut; return result;
        case Io::Closed: result.outcome = PipeOutcome::Closed; return result;
        case Io::Failed: result.error = error; return result;
        }
    }

    result.written = true;

    std::string pending;
    char buffer[4096];
    // Hands the complete lines (and, once closed, the rest) to the judge; true when it decided.
    const auto judge_lines = [&](bool closed) {
        for (;;) {
            const auto end = pending.find('\n');
            if (end == std::string::npos && !(closed && !pending.empty()))
                return false;
            const std::string raw = end == std::string::npos ? pending : pending.substr(0, end);
            pending.erase(0, end == std::string::npos ? pending.size() : end + 1);
            const std::string_view line = trimmed(raw);
            if (line.empty())
                continue;
            switch (judge(line)) {
            case PipeLineVerdict::Skip: continue;
            case PipeLineVerdict::Take:
                result.outcome = PipeOutcome::Reply;
                result.line = std::string(line);
                return true;
            case PipeLineVerdict::Reject: result.outcome = PipeOutcome::Rejected; return true;
            }
        }
    };
    for (;;) {
        DWORD moved = 0;
        DWORD error = 0;
        const Io io = overlapped_io(pipe.get(), event.get(), false, buffer, sizeof buffer, &moved, deadline, &error,
                                    keep_waiting);
        if (io == Io::Done)
            pending.append(buffer, moved);
        if (judge_lines(io == Io::Closed))
            return result;
        switch (io) {
        case Io::Done: break;
        case Io::TimedOut: result.outcome = PipeOutcome::TimedOut; return result;
        case Io::Abandoned: result.outcome = PipeOutcome::Abandoned; return result;
        case Io::Closed: result.outcome = PipeOutcome::Closed; return result;
        case Io::Failed: result.error = error; return result;
        }
        if (deadline.remaining() == 0) {
            result.outcome = PipeOutcome::TimedOut;
            return result;
        }
    }
}

} // namespace velloria
