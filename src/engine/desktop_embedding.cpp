/*
 * Connects the embedding steps to the program's log and pulls player window ids out of a text
 * listing. The two window functions only add to_log as the sink.
 */
#include "engine/desktop_embedding.h"

#include "engine/desktop_embedding_steps.h"
#include "log/logging.h"

#include <QRegularExpression>

namespace velloria {

namespace {

void to_log(EmbeddingLogLevel level, const std::string& line)
{
    const QString text = QString::fromStdString(line);
    if (level == EmbeddingLogLevel::Error)
        log_error(text);
    else
        log_info(text);
}

} // namespace

std::optional<WindowHandle> find_worker_w(DesktopWindowTree& tree)
{
    // Three arguments pick the overload in the steps header, so this does not recurse.
    return find_worker_w(tree, to_log);
}

bool attach_window_to_desktop(DesktopWindowTree& tree, WindowHandle hwnd)
{
    return attach_window_to_desktop(tree, hwnd, to_log);
}

// A line "[000A01F2] clip - mpv" yields "000A01F2", without brackets; repeated ids are kept, and
// no match gives an empty list.
QStringList parse_view_ids(const QString& listing)
{
    // "." stays on its line; the lazy tail stops at the first "mpv" after the brackets.
    static const QRegularExpression pattern(QStringLiteral(R"(\[([0-9A-Fa-f]{8})\].*?mpv)"));
    QStringList ids;
    auto it = pattern.globalMatch(listing);
    while (it.hasNext())
        ids << it.next().captured(1);
    return ids;
}

} // namespace velloria
