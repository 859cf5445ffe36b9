// The pipe exchange of the player's control channel against a named-pipe server that stands in
// for the player.

#include "platform/win32/native/win32_native_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace velloria {
namespace {

using Clock = std::chrono::steady_clock;

// Checks pipe_exchange, which sends one request and offers the reply lines to a callback until one
// is taken or rejected, the time is up or the pipe ends. A StandInPlayer plays the other end: its
// thread serves a single client from a script of writes while the test's thread makes the call and
// checks the outcome. Its destructor joins that thread, so once the pipe exists a client must
// connect and later let go, or the test never ends.
std::u16string unique_pipe_name()
{
    // The process id keeps runs at the same time apart and the counter keeps pipes within one run
    // apart: process 1234 gets velloria_test_1234_0, then velloria_test_1234_1.
    static std::atomic<int> counter{0};
    const std::string name =
        "\\\\.\\pipe\\velloria_test_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++);
    return std::u16string(name.begin(), name.end());
}

// One client, one request line, then the scripted writes (with a pause before each). Afterwards
// it closes at once, or holds the connection until the client goes.
class StandInPlayer {
public:
    struct Write {
        int pause_ms;
        std::string bytes;
    };

    StandInPlayer(std::vector<Write> script, bool hold) : name_(unique_pipe_name())
    {
        // The pipe is made here and not in the thread, so a client can open the name as soon as
        // the constructor returns. The limit of one instance is what makes a second client find
        // the pipe busy. Byte mode keeps no message boundaries, so the client has to find the line
        // ends itself.
        pipe_ = CreateNamedPipeW(reinterpret_cast<const wchar_t*>(name_.c_str()),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        thread_ = std::thread([this, script = std::move(script), hold] { serve(script, hold); });
    }
    ~StandInPlayer()
    {
        // The join comes first because serve uses pipe_ until its last line. With hold set, it
        // returns only after the client has closed its end.
        thread_.join();
        CloseHandle(pipe_);
    }

    const std::u16string& name() const { return name_; }
    // What the client sent, up to and with its first line end (read once the client is done).
    std::string request() const { return request_; }
    bool ready() const { return pipe_ != INVALID_HANDLE_VALUE; }

private:
    void serve(const std::vector<Write>& script, bool hold)
    {
        // A client may connect between the creation of the pipe and this call. The call then fails
        // with ERROR_PIPE_CONNECTED, which means the connection is there.
        if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            return;
        char c = 0;
        DWORD n = 0;
        // Reading single bytes stops exactly at the first line end, and the line end itself is
        // kept in request_.
        while (ReadFile(pipe_, &c, 1, &n, nullptr) && n == 1) {
            request_ += c;
            if (c == '\n')
                break;
        }
        for (const Write& w : script) {
            Sleep(w.pause_ms);
            DWORD written = 0;
            WriteFile(pipe_, w.bytes.data(), DWORD(w.bytes.size()), &written, nullptr);
        }
        if (hold) {
            // Never answers; the read ends when the client closes its end.
            while (ReadFile(pipe_, &c, 1, &n, nullptr)) {
            }
        } else {
            // Disconnecting throws away what the client has not read yet; the flush waits until it
            // has read everything, so the last scripted line is not lost.
            FlushFileBuffers(pipe_);
        }
        DisconnectNamedPipe(pipe_);
    }

    std::u16string name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::string request_;
    std::thread thread_;
};

// Takes the reply to request 7; events and other replies are passed over.
PipeLineVerdict reply_to_7(std::string_view line)
{
    // This test comes first: {"event":"idle","request_id":7} carries the right id but is still
    // passed over as an event.
    if (line.find("\"event\"") != std::string_view::npos)
        return PipeLineVerdict::Skip;
    return line.find("\"request_id\":7") != std::string_view::npos ? PipeLineVerdict::Take : PipeLineVerdict::Skip;
}

const std::string kProbe = "{\"command\":[\"get_property\",\"time-pos\"],\"request_id\":7}\n";

TEST(Win32Pipes, ReplyIsToldFromEventsAndOtherRequests)
{
    // An event, a reply to request 6 ending in \r\n, an empty line and an event with id 7 must all
    // be skipped. The wanted reply is cut inside "error" and arrives in two writes 60 ms apart, so
    // it has to be joined again; the reply to request 8 behind it must not be returned.
    StandInPlayer player({{0, "{\"event\":\"playback-restart\"}\n"},
                          {10, "{\"request_id\":6,\"error\":\"success\",\"data\":1.0}\r\n\n"},
                          {10, "{\"event\":\"idle\",\"request_id\":7}\n{\"data\":2.5,\"request_id\":7,\"err"},
                          {60, "or\":\"success\"}\n{\"request_id\":8}\n"}},
                         false);
    ASSERT_TRUE(player.ready());
    const Win32PipeExchange reply = pipe_exchange(player.name(), kProbe, reply_to_7, 3000);
    EXPECT_EQ(reply.outcome, PipeOutcome::Reply);
    EXPECT_TRUE(reply.written);
    EXPECT_EQ(reply.line, "{\"data\":2.5,\"request_id\":7,\"error\":\"success\"}");
}

TEST(Win32Pipes, RequestArrivesWhole)
{
    const std::string message = "{\"command\":[\"loadfile\",\"C:\\\\V\\u00eddeos\\\\a b.mp4\",\"replace\"]}\n";
    std::string received;
    {
        StandInPlayer player({{0, "{\"error\":\"success\"}\n"}}, false);
        const Win32PipeExchange reply = pipe_exchange(
            player.name(), message, [](std::string_view) { return PipeLineVerdict::Take; }, 3000);
        EXPECT_EQ(reply.outcome, PipeOutcome::Reply);
        EXPECT_EQ(reply.line, "{\"error\":\"success\"}");
        // The server writes its reply only after reading the request line to its end, so request_
        // is complete once the reply has arrived.
        received = player.request();
    }
    EXPECT_EQ(received, message);
}

TEST(Win32Pipes, ServerThatNeverAnswersReleasesTheCallerWithinTheBound)
{
    // Holding the connection open makes the silence end in TimedOut; a server that closed would
    // give Closed. The skipped event shows that some traffic does not count as an answer.
    StandInPlayer player({{0, "{\"event\":\"idle\"}\n"}}, true);
    const auto start = Clock::now();
    const Win32PipeExchange reply = pipe_exchange(player.name(), kProbe, reply_to_7, 400);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(reply.outcome, PipeOutcome::TimedOut);
    EXPECT_TRUE(reply.written);
    EXPECT_GE(elapsed, 350);
    EXPECT_LT(elapsed, 2500);
}

TEST(Win32Pipes, AllInstancesBusyWaitsWithinTheBound)
{
    StandInPlayer player({}, true);
    // The one instance is held by a first client.
    HANDLE first = INVALID_HANDLE_VALUE;
    // The server thread needs no head start, as the pipe already exists; the loop allows up to 100
    // tries, 10 ms apart.
    for (int i = 0; i < 100 && first == INVALID_HANDLE_VALUE; ++i) {
        first = CreateFileW(reinterpret_cast<const wchar_t*>(player.name().c_str()), GENERIC_READ | GENERIC_WRITE, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr);
        if (first == INVALID_HANDLE_VALUE)
            Sleep(10);
    }
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    const auto start = Clock::now();
    const Win32PipeExchange reply = pipe_exchange(player.name(), kProbe, reply_to_7, 300);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(reply.outcome, PipeOutcome::TimedOut);
    // The request never got a connection, which tells this timeout from the one after a sent
    // request, where written is true.
    EXPECT_FALSE(reply.written);
    EXPECT_LT(elapsed, 2500);
    DWORD n = 0;
    WriteFile(first, "\n", 1, &n, nullptr);
    // The first client must let go before player is destroyed at the end of the test, since the
    // destructor waits for serve to see the closed end.
    CloseHandle(first);
}

TEST(Win32Pipes, EndsOfTheConversation)
{
    {
        SCOPED_TRACE("nobody serves");
        const Win32PipeExchange reply = pipe_exchange(unique_pipe_name(), kProbe, reply_to_7, 2000);
        EXPECT_EQ(reply.outcome, PipeOutcome::NoPipe);
        EXPECT_FALSE(reply.written);
    }
    {
        SCOPED_TRACE("last line without its end, then closed");
        // The end of the pipe also ends a line: the text after the last \n is still offered to the
        // callback.
        StandInPlayer player({{0, "{\"event\":\"idle\"}\n{\"request_id\":7,\"data\":0}"}}, false);
        const Win32PipeExchange reply = pipe_exchange(player.name(), kProbe, reply_to_7, 3000);
        EXPECT_EQ(reply.outcome, PipeOutcome::Reply);
        EXPECT_EQ(reply.line, "{\"request_id\":7,\"data\":0}");
    }
    {
        SCOPED_TRACE("closed without a reply");
        StandInPlayer player({{0, "{\"event\":\"idle\"}\n"}}, false);
        const Win32PipeExchange reply = pipe_exchange(player.name(), kProbe, reply_to_7, 3000);
        EXPECT_EQ(reply.outcome, PipeOutcome::Closed);
        EXPECT_TRUE(reply.written);
    }
    {
        SCOPED_TRACE("a line the caller cannot read");
        StandInPlayer player({{0, "not json\n{\"request_id\":7}\n"}}, false);
        // "not json" starts with n and is rejected, which ends the exchange although the next line
        // would have been taken.
        const Win32PipeExchange reply = pipe_exchange(
            player.name(), kProbe,
            [](std::string_view line) { return line.front() == '{' ? PipeLineVerdict::Take : PipeLineVerdict::Reject; },
            3000);
        EXPECT_EQ(reply.outcome, PipeOutcome::Rejected);
    }
}

} // namespace
} // namespace velloria
