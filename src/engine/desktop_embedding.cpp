#include "engine/desktop_embedding.h"

#include "core/log/logging.h"

#include <QRegularExpression>

namespace velloria {

namespace {

constexpr std::intptr_t kCaption = 0x00C00000;
constexpr std::intptr_t kThickFrame = 0x00040000;
constexpr std::intptr_t kExAppWindow = 0x00040000;
constexpr std::intptr_t kExToolWindow = 0x00000080;

QString hex(WindowHandle handle)
{
    return QString::number(static_cast<qulonglong>(handle), 16).toUpper();
}

bool remove_frame(DesktopWindowTree& tree, WindowHandle hwnd)
{
    const auto style = tree.get_window_long(hwnd, win32::GWL_STYLE);
    const auto ex_style = tree.get_window_long(hwnd, win32::GWL_EXSTYLE);
    if (!style || !ex_style)
        return false;
    const std::intptr_t new_style = *style & ~(kCaption | kThickFrame);
    const std::intptr_t new_ex_style = (*ex_style & ~kExAppWindow) | kExToolWindow;
    if (!tree.set_window_long(hwnd, win32::GWL_STYLE, new_style) ||
        !tree.set_window_long(hwnd, win32::GWL_EXSTYLE, new_ex_style))
        return false;
    return tree.set_window_pos(hwnd, 0, 0, 0, 0, 0,
                               win32::SWP_NOMOVE | win32::SWP_NOSIZE | win32::SWP_NOZORDER | win32::SWP_FRAMECHANGED);
}

bool place_over(DesktopWindowTree& tree, WindowHandle hwnd, WindowHandle worker)
{
    const auto rect = tree.get_window_rect(worker);
    if (!rect)
        return false;
    // Screen coordinates used as positions inside the new parent, as the layer expects.
    return tree.set_window_pos(hwnd, 0, rect->left, rect->top, rect->width(), rect->height(), win32::SWP_NOZORDER);
}

}  // namespace

std::optional<WindowHandle> find_worker_w(DesktopWindowTree& tree)
{
    const QString empty = QStringLiteral("");
    for (const WindowHandle window : tree.enum_windows()) {
        if (tree.find_window_ex(window, 0, QStringLiteral("SHELLDLL_DefView"), empty) == 0)
            continue;
        const WindowHandle worker = tree.find_window_ex(0, window, QStringLiteral("WorkerW"), empty);
        if (worker != 0) {
            log_info(QStringLiteral("WorkerW found: 0x%1").arg(hex(worker)));
            return worker;
        }
    }
    const WindowHandle progman = tree.find_window(QStringLiteral("Progman"), std::nullopt);
    if (progman != 0) {
        const WindowHandle worker = tree.find_window_ex(progman, 0, QStringLiteral("WorkerW"), empty);
        if (worker != 0) {
            log_info(QStringLiteral("WorkerW found via Progman fallback: 0x%1").arg(hex(worker)));
            return worker;
        }
    }
    log_error(QStringLiteral("WorkerW window not found"));
    return std::nullopt;
}

bool attach_window_to_desktop(DesktopWindowTree& tree, WindowHandle hwnd)
{
    log_info(QStringLiteral("Attaching hwnd=0x%1 to desktop").arg(hex(hwnd)));
    if (hwnd == 0) {
        log_error(QStringLiteral("Invalid hwnd: 0"));
        return false;
    }
    if (!tree.is_window(hwnd)) {
        log_error(QStringLiteral("Invalid or inaccessible window handle: 0x%1").arg(hex(hwnd)));
        return false;
    }
    const auto worker = find_worker_w(tree);
    if (!worker) {
        log_error(QStringLiteral("Cannot attach window \u2014 WorkerW not found"));
        return false;
    }
    tree.set_parent(hwnd, *worker);

    bool failed = false;
    if (!remove_frame(tree, hwnd)) {
        log_error(QStringLiteral("Failed to remove window borders for hwnd=0x%1").arg(hex(hwnd)));
        failed = true;
    }
    if (!place_over(tree, hwnd, *worker)) {
        log_error(QStringLiteral("Failed to resize/move hwnd=0x%1 to WorkerW").arg(hex(hwnd)));
        failed = true;
    }
    if (failed) {
        log_error(QStringLiteral("Failed during post-parent configuration for hwnd=0x%1").arg(hex(hwnd)));
        return false;
    }
    log_info(QStringLiteral("Window 0x%1 successfully attached to desktop").arg(hex(hwnd)));
    return true;
}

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

}  // namespace velloria
