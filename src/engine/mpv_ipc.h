#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velloria {

// The player's command line and its JSON control channel. The controller keeps the weebp path
// and the list of pipes; these functions keep no state.

// "mpv_wallpaper_{screen_index}".
QString mpv_pipe_name(int screen_index);
// Windows: "\\.\pipe\{pipe_name}". Elsewhere the full path of a socket of that name in the
// user's private runtime folder.
QString mpv_pipe_path(const QString& pipe_name);
// A socket file outlives its player and then refuses connections; removes such a leftover so a
// new player can serve under the name. Leaves a live one alone. Nothing to do on Windows.
void remove_stale_mpv_pipe(const QString& pipe_name);

// The file as the player must receive it: relative paths made absolute, so that no file name
// can be read as an option ("-...") or a stream protocol ("name://...").
QString mpv_file_argument(const QString& video_path);
// "loadfile", file, "replace".
QJsonArray mpv_loadfile_command(const QString& video_path);

// weebp "run mpv" followed by the file and the player options, ready for run_and_forget_silent.
QStringList _build_mpv_cmd(const QString& weebp_path, const QString& video_path, int screen_index);

// One message line: {"command":[...]} (and "request_id" when given), UTF-8 with every non-ASCII
// character written as a JSON escape, ending in a newline.
QByteArray mpv_message(const QJsonArray& command, std::optional<qint64> request_id = std::nullopt);

// Bound of one exchange (connect, write, read the reply) so a player that accepts a connection and
// never answers cannot hold the caller.
inline constexpr int kMpvExchangeTimeoutMs = 1000;

// Sends one command; true when it was written. Its reply is not examined, but awaited (within
// the exchange bound) before the connection closes, since mpv may drop the command of a client
// that has already gone.
bool _mpv_ipc(const QString& pipe_name, const QJsonArray& command, bool silent = false);
// Sends one command and answers its reply, told from the events the player interleaves by its
// request id. No value on any failure or when no reply came within timeout_ms.
std::optional<QJsonObject> _mpv_ipc_json(const QString& pipe_name, const QJsonArray& command, bool silent = false,
                                         int timeout_ms = kMpvExchangeTimeoutMs);
// Probes every pipe with "get_property time-pos" until all report a position, every 0.1 s up
// to `timeout` seconds. Blocks the caller; never runs more than a short exchange past the time-out.
// On the GUI thread the event loop turns meanwhile; the wait ends early once `keep_waiting`
// says no.
bool _wait_for_mpv_ready(const QStringList& pipes, double timeout = 6.0,
                         const std::function<bool()>& keep_waiting = {});

// Whether the player behind a wait still runs; a wait ends at once when it no longer does.
using PlayerAlive = std::function<bool()>;

// Waits until the player serves its control channel. False at the time-out or as soon as
// `alive` says the player has gone.
bool wait_for_mpv_channel(const QString& pipe_name, int timeout_ms, const PlayerAlive& alive = {});

// The outcome of a "loadfile", told by the player's own events for that playlist entry.
struct MpvLoadResult {
    enum class Outcome {
        Loaded,   // "file-loaded" after the entry started
        Failed,   // the entry ended ("end-file") before it loaded, or the command was refused
        NoAnswer, // no channel, the player went away, or no outcome within the time
    };
    Outcome outcome = Outcome::NoAnswer;
    // The player's reason ("loading failed", "unrecognized file format", ...), or what went wrong.
    QString reason;
};

// Loads the file in place of the current one and waits for the player to say whether it could.
MpvLoadResult mpv_load_file(const QString& pipe_name, const QString& video_path, int timeout_ms,
                            const PlayerAlive& alive = {});

// "set_property", "pause", paused. True when the player accepted it.
bool mpv_set_pause(const QString& pipe_name, bool paused);

} // namespace velloria
