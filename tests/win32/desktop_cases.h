#pragma once

// One table of cases for the Windows desktop, run against the simulated desktop on Linux and
// against the real Win32 calls under Wine. Both answer through the same interfaces; any answer
// that differs between the two is a fault in one of them. Plain C++ and GoogleTest only.

#include "engine/desktop_embedding_steps.h"
#include "platform/desktop_window_tree.h"
#include "platform/windows_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace velloria::desktop_cases {

// Window style bits the embedding changes.
inline constexpr std::intptr_t kCaption = 0x00C00000;
inline constexpr std::intptr_t kThickFrame = 0x00040000;
inline constexpr std::intptr_t kExAppWindow = 0x00040000;
inline constexpr std::intptr_t kExToolWindow = 0x00000080;

// A window to build. `parent` indexes an earlier window of the same list (-1: top level);
// `rect` is the position inside the parent and the size. The list order is the stacking order
// (EnumWindows order for top-level windows, sibling order for children).
struct WindowSpec {
    std::u16string class_name;
    std::u16string title;
    int parent = -1;
    ScreenRect rect;
};

// What a case needs of a desktop, beyond the shared interfaces.
class CaseDesktop {
public:
    virtual ~CaseDesktop() = default;
    // SPI_SETDESKWALLPAPER with SPIF_UPDATEINIFILE | SPIF_SENDCHANGE; the file is made first
    // where the system checks it.
    virtual bool set_wallpaper(const std::u16string& file_name, std::u16string* full_path) = 0;
    // SPI_GETDESKWALLPAPER into a MAX_PATH buffer; no value when the call fails.
    virtual std::optional<std::u16string> get_wallpaper() = 0;
    virtual bool registry_set(const std::u16string& key, const std::u16string& name, const std::u16string& value) = 0;
    virtual std::optional<std::u16string> registry_get(const std::u16string& key, const std::u16string& name) = 0;
    virtual bool registry_delete(const std::u16string& key, const std::u16string& name) = 0;
    virtual bool register_url_protocol(const std::u16string& executable) = 0;
    virtual std::vector<DisplayMonitor> monitors() = 0;
    virtual MonitorHandle monitor_from_point(int x, int y, std::uint32_t flags) = 0;
    virtual std::optional<std::pair<unsigned, unsigned>> dpi(MonitorHandle monitor) = 0;

    virtual DesktopWindowTree& tree() = 0;
    virtual WindowHandle create_window(const WindowSpec& spec, WindowHandle parent) = 0;
    // The player's window: a framed top-level window that shows in the taskbar.
    virtual WindowHandle create_player_window(const ScreenRect& rect) = 0;
    virtual void destroy_window(WindowHandle window) = 0;
    // The real parent (not the owner); 0 for a top-level window.
    virtual WindowHandle parent_of(WindowHandle window) = 0;

    std::vector<WindowHandle> build(const std::vector<WindowSpec>& specs)
    {
        std::vector<WindowHandle> handles;
        for (const WindowSpec& spec : specs) {
            handles.push_back(create_window(spec, spec.parent >= 0 ? handles.at(spec.parent) : 0));
            if (handles.back() == 0)
                ADD_FAILURE() << "window " << handles.size() - 1 << " was not made";
        }
        return handles;
    }
};

inline std::string utf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline std::string hex(WindowHandle handle)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(handle));
    return text;
}

// ---- Wallpaper ----------------------------------------------------------------------------

// File names of the wallpaper bitmap: characters of several scripts inside the Basic
// Multilingual Plane, blanks, and a name near the end of the MAX_PATH buffer.
inline const std::vector<std::u16string> kWallpaperNames = {
    u"wallpaper_stitched.bmp",
    u"Zdj\u0119cie \u015bwi\u0105teczne.bmp",
    u"\u58c1\u7eb8 \u0397\u03bb\u03b9\u03bf\u03c2 \u0416\u0443\u043a.bmp",
    u"Caf\u00e9 na\u00efve \u00c5ngstr\u00f6m \u20ac.bmp",
};

inline void run_wallpaper_cases(CaseDesktop& desktop)
{
    for (const std::u16string& name : kWallpaperNames) {
        SCOPED_TRACE(utf8(name));
        std::u16string path;
        ASSERT_TRUE(desktop.set_wallpaper(name, &path));
        EXPECT_EQ(desktop.get_wallpaper(), std::optional(path));
    }
}

// ---- Registry -----------------------------------------------------------------------------

struct RegistryCase {
    const char* what;
    std::u16string set_key, set_name, set_value;
    bool set_succeeds;
    // Read back under these spellings (registry names are not case-sensitive).
    std::u16string get_key, get_name;
    std::optional<std::u16string> expected;
};

inline const std::vector<RegistryCase> kRegistryCases = {
    {"span style", u"Control Panel\\Desktop", u"WallpaperStyle", u"22", true, u"Control Panel\\Desktop",
     u"WallpaperStyle", u"22"},
    {"no tiling", u"Control Panel\\Desktop", u"TileWallpaper", u"0", true, u"control panel\\DESKTOP", u"tilewallpaper",
     u"0"},
    {"non-ASCII value", u"Control Panel\\Desktop", u"VelloriaCaseText", u"\u015bwi\u0105t \u58c1\u7eb8", true,
     u"Control Panel\\Desktop", u"VELLORIACASETEXT", u"\u015bwi\u0105t \u58c1\u7eb8"},
    {"empty value", u"Control Panel\\Desktop", u"VelloriaCaseEmpty", u"", true, u"Control Panel\\Desktop",
     u"VelloriaCaseEmpty", u""},
    // Setting opens the key, it does not create it.
    {"missing key", u"Software\\VelloriaCaseMissing\\Key", u"Value", u"1", false, u"Software\\VelloriaCaseMissing\\Key",
     u"Value", std::nullopt},
    {"missing value", u"Control Panel\\Desktop", u"VelloriaCaseProbe", u"x", true, u"Control Panel\\Desktop",
     u"VelloriaCaseNeverSet", std::nullopt},
};

inline void run_registry_cases(CaseDesktop& desktop)
{
    for (const RegistryCase& c : kRegistryCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(desktop.registry_set(c.set_key, c.set_name, c.set_value), c.set_succeeds);
        EXPECT_EQ(desktop.registry_get(c.get_key, c.get_name), c.expected);
    }
}

// Deleting is done when the value is gone: deleting one that is absent (or whose key is
// absent) succeeds as well, since the start-at-login switch relies on it.
inline void run_registry_delete_cases(CaseDesktop& desktop)
{
    const std::u16string key = u"Control Panel\\Desktop";
    ASSERT_TRUE(desktop.registry_set(key, u"VelloriaCaseDeleteProbe", u"1"));
    EXPECT_TRUE(desktop.registry_delete(key, u"VelloriaCaseDeleteProbe"));
    EXPECT_EQ(desktop.registry_get(key, u"VelloriaCaseDeleteProbe"), std::nullopt);
    EXPECT_TRUE(desktop.registry_delete(key, u"VelloriaCaseDeleteProbe")) << "deleted twice";
    EXPECT_TRUE(desktop.registry_delete(key, u"VelloriaCaseNeverSet"));
    EXPECT_TRUE(desktop.registry_delete(u"Software\\VelloriaCaseNoSuchKey", u"VelloriaCaseNeverSet"));
}

// ---- Link scheme registration -------------------------------------------------------------

inline const std::vector<std::u16string> kProtocolExecutables = {
    u"C:\\Program Files\\Velloria\\velloria.exe",
    u"C:\\Users\\Zo\u00eb \u015awi\u0105tek\\AppData\\Local\\Velloria\\velloria.exe",
};

inline void run_url_protocol_cases(CaseDesktop& desktop)
{
    for (const std::u16string& exe : kProtocolExecutables) {
        SCOPED_TRACE(utf8(exe));
        ASSERT_TRUE(desktop.register_url_protocol(exe));
        EXPECT_EQ(desktop.registry_get(u"Software\\Classes\\velloria", u""),
                  std::optional<std::u16string>(u"URL:Velloria Protocol"));
        EXPECT_EQ(desktop.registry_get(u"Software\\Classes\\velloria", u"URL Protocol"),
                  std::optional<std::u16string>(u""));
        EXPECT_EQ(desktop.registry_get(u"Software\\Classes\\velloria\\shell\\open\\command", u""),
                  std::optional<std::u16string>(u"\"" + exe + u"\" \"%1\""));
    }
}

// ---- Monitors -----------------------------------------------------------------------------

// The layout Wine's display gives without a real screen; the simulated desktop is set up alike.
inline const ScreenRect kMonitorLayout{0, 0, 1024, 768};

struct MonitorPointCase {
    int x, y;
    std::uint32_t flags;
    bool expects_monitor; // the one monitor, or none
};

inline const std::vector<MonitorPointCase> kMonitorPointCases = {
    {0, 0, win32::kMonitorDefaultToNull, true},
    {1023, 767, win32::kMonitorDefaultToNull, true},
    {512, 384, win32::kMonitorDefaultToNearest, true},
    {1024, 0, win32::kMonitorDefaultToNull, false}, // right and bottom edges are outside
    {0, 768, win32::kMonitorDefaultToNull, false},
    {-1, -1, win32::kMonitorDefaultToNull, false},
    {1024, 0, win32::kMonitorDefaultToNearest, true},
    {-5000, 9000, win32::kMonitorDefaultToNearest, true},
    {-5000, -5000, win32::kMonitorDefaultToPrimary, true},
};

inline void run_monitor_cases(CaseDesktop& desktop)
{
    const std::vector<DisplayMonitor> monitors = desktop.monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].rect, kMonitorLayout);
    EXPECT_NE(monitors[0].handle, 0u);
    for (const MonitorPointCase& c : kMonitorPointCases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " flags " + std::to_string(c.flags));
        EXPECT_EQ(desktop.monitor_from_point(c.x, c.y, c.flags), c.expects_monitor ? monitors[0].handle : 0u);
    }
    EXPECT_EQ(desktop.dpi(monitors[0].handle), std::optional(std::make_pair(96u, 96u)));
}

// ---- Window tree --------------------------------------------------------------------------

inline const std::vector<WindowSpec> kTreeWindows = {
    /*0*/ {u"VelloriaCaseA", u"First", -1, {10, 20, 110, 220}},
    /*1*/ {u"VelloriaCaseB", u"", -1, {0, 0, 50, 50}},
    /*2*/ {u"VelloriaCaseA", u"Second", -1, {-300, 40, -100, 140}},
    /*3*/ {u"VelloriaCaseChild", u"", 0, {5, 6, 25, 36}},
    /*4*/ {u"VelloriaCaseChild", u"Named", 0, {30, 0, 40, 10}},
    /*5*/ {u"VelloriaCaseChild", u"", 2, {1, 2, 3, 4}},
};

struct TreeQuery {
    const char* what;
    int parent;      // -1: none (the top level)
    int child_after; // -1: none
    std::optional<std::u16string> class_name;
    std::optional<std::u16string> title;
    int expected; // index into kTreeWindows, -1: no window
};

inline const std::vector<TreeQuery> kTreeQueries = {
    {"first of a class", -1, -1, u"VelloriaCaseA", std::nullopt, 0},
    {"class without case", -1, -1, u"velloriacasea", std::nullopt, 0},
    {"after the first", -1, 0, u"VelloriaCaseA", std::nullopt, 2},
    {"none after the last", -1, 2, u"VelloriaCaseA", std::nullopt, -1},
    {"title picks", -1, -1, u"VelloriaCaseA", u"Second", 2},
    {"title without case", -1, -1, u"VelloriaCaseA", u"second", 2},
    {"empty title matches only untitled", -1, -1, u"VelloriaCaseA", u"", -1},
    {"empty title, untitled window", -1, -1, u"VelloriaCaseB", u"", 1},
    {"child by class", 0, -1, u"VelloriaCaseChild", std::nullopt, 3},
    {"child untitled", 0, -1, u"VelloriaCaseChild", u"", 3},
    {"child after child", 0, 3, u"VelloriaCaseChild", std::nullopt, 4},
    {"child of the other parent", 2, -1, u"VelloriaCaseChild", u"", 5},
    {"children are not top level", -1, -1, u"VelloriaCaseChild", std::nullopt, -1},
    {"unknown class", -1, -1, u"VelloriaCaseNone", std::nullopt, -1},
};

inline void run_tree_cases(CaseDesktop& desktop)
{
    const std::vector<WindowHandle> h = desktop.build(kTreeWindows);
    DesktopWindowTree& tree = desktop.tree();
    const auto at = [&](int i) { return i < 0 ? WindowHandle{0} : h.at(i); };

    for (const TreeQuery& q : kTreeQueries) {
        SCOPED_TRACE(q.what);
        const WindowHandle found = q.parent < 0 && q.child_after < 0
                                       ? tree.find_window(q.class_name, q.title)
                                       : tree.find_window_ex(at(q.parent), at(q.child_after), q.class_name, q.title);
        EXPECT_EQ(found, at(q.expected));
        if (q.parent < 0) {
            EXPECT_EQ(tree.find_window_ex(0, at(q.child_after), q.class_name, q.title), at(q.expected));
        }
    }

    std::vector<WindowHandle> listed;
    for (const WindowHandle w : tree.enum_windows()) {
        for (const WindowHandle mine : h) {
            if (w == mine)
                listed.push_back(w);
        }
    }
    EXPECT_EQ(listed, (std::vector<WindowHandle>{h[0], h[1], h[2]}));

    // Children are placed inside their parent; the rectangle is on the screen.
    EXPECT_EQ(tree.get_window_rect(h[0]), std::optional(ScreenRect{10, 20, 110, 220}));
    EXPECT_EQ(tree.get_window_rect(h[3]), std::optional(ScreenRect{15, 26, 35, 56}));
    EXPECT_EQ(tree.get_window_rect(h[5]), std::optional(ScreenRect{-299, 42, -297, 44}));
    EXPECT_EQ(desktop.parent_of(h[3]), h[0]);
    EXPECT_EQ(desktop.parent_of(h[0]), 0u);
    EXPECT_TRUE(tree.is_window(h[4]));

    // Moving a child to another parent keeps its place inside the parent.
    EXPECT_NE(tree.set_parent(h[4], h[2]), 0u);
    EXPECT_EQ(desktop.parent_of(h[4]), h[2]);
    EXPECT_EQ(tree.find_window_ex(h[0], 0, u"VelloriaCaseChild", u"Named"), 0u);
    EXPECT_EQ(tree.find_window_ex(h[2], 0, u"VelloriaCaseChild", u"Named"), h[4]);
    EXPECT_EQ(tree.get_window_rect(h[4]), std::optional(ScreenRect{-270, 40, -260, 50}));
    // and puts it first among its new siblings.
    EXPECT_EQ(tree.find_window_ex(h[2], 0, u"VelloriaCaseChild", std::nullopt), h[4]);

    // Destroying a parent takes its children with it.
    desktop.destroy_window(h[2]);
    EXPECT_FALSE(tree.is_window(h[2]));
    EXPECT_FALSE(tree.is_window(h[5]));
    EXPECT_FALSE(tree.get_window_rect(h[2]).has_value());
    EXPECT_TRUE(tree.is_window(h[3]));
    desktop.destroy_window(h[0]);
    desktop.destroy_window(h[1]);
}

// ---- Desktop embedding --------------------------------------------------------------------

struct EmbedCase {
    const char* name;
    std::vector<WindowSpec> windows;
    int worker; // the window that receives the player; -1: none
    bool via_fallback;
    // Where the attached player ends up on the screen.
    ScreenRect player_screen_rect;
};

inline std::vector<EmbedCase> embed_cases()
{
    // Within the virtual screen of the monitor layout: Windows limits a window without WS_CHILD to
    // the virtual screen (plus a frame), and the WorkerW never exceeds it.
    const ScreenRect full{0, 0, 1024, 768};
    const ScreenRect wide{-512, 0, 512, 768}; // a monitor left of the main one
    return {
        {"WorkerW after the icon host",
         {{u"WorkerW", u"", -1, full},
          {u"SHELLDLL_DefView", u"", 0, {0, 0, 1024, 768}},
          {u"WorkerW", u"", -1, full},
          {u"Progman", u"Program Manager", -1, full}},
         2,
         false,
         {0, 0, 1024, 768}},
        {"Progman's own WorkerW",
         {{u"Progman", u"Program Manager", -1, full},
          {u"SHELLDLL_DefView", u"", 0, {0, 0, 1024, 768}},
          {u"WorkerW", u"", 0, {0, 0, 1024, 768}}},
         2,
         true,
         {0, 0, 1024, 768}},
        {"a WorkerW before the icon host does not count",
         {{u"WorkerW", u"", -1, {0, 0, 640, 480}},
          {u"WorkerW", u"", -1, full},
          {u"SHELLDLL_DefView", u"", 1, {0, 0, 1024, 768}},
          {u"Progman", u"Program Manager", -1, full},
          {u"WorkerW", u"", 3, {0, 0, 800, 600}}},
         4,
         true,
         {0, 0, 800, 600}},
        {"negative left edge",
         {{u"WorkerW", u"", -1, wide},
          {u"SHELLDLL_DefView", u"", 0, {0, 0, 1024, 768}},
          {u"WorkerW", u"", -1, wide},
          {u"Progman", u"Program Manager", -1, wide}},
         // Screen coordinates used as positions inside the WorkerW: the player lands one more
         // monitor width to the left.
         2,
         false,
         {-1024, 0, 0, 768}},
        {"no WorkerW at all",
         {{u"Progman", u"Program Manager", -1, full}, {u"SHELLDLL_DefView", u"", 0, {0, 0, 1024, 768}}},
         -1,
         false,
         {}},
    };
}

inline void run_embedding_cases(CaseDesktop& desktop)
{
    for (const EmbedCase& c : embed_cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<WindowHandle> h = desktop.build(c.windows);
        const WindowHandle player = desktop.create_player_window({100, 100, 740, 580});
        DesktopWindowTree& tree = desktop.tree();
        std::vector<std::string> lines;
        const EmbeddingLog log = [&](EmbeddingLogLevel, const std::string& line) { lines.push_back(line); };

        const auto found = find_worker_w(tree, log);
        const bool attached = attach_window_to_desktop(tree, player, log);
        const auto has_line = [&](const std::string& text) {
            for (const std::string& line : lines) {
                if (line == text)
                    return true;
            }
            return false;
        };

        if (c.worker < 0) {
            EXPECT_FALSE(found.has_value());
            EXPECT_FALSE(attached);
            EXPECT_TRUE(has_line("Cannot attach window \u2014 WorkerW not found"));
            EXPECT_EQ(desktop.parent_of(player), 0u);
        } else {
            const WindowHandle worker = h.at(c.worker);
            EXPECT_EQ(found, std::optional(worker));
            EXPECT_TRUE(attached);
            EXPECT_TRUE(
                has_line((c.via_fallback ? "WorkerW found via Progman fallback: " : "WorkerW found: ") + hex(worker)));
            EXPECT_TRUE(has_line("Window " + hex(player) + " successfully attached to desktop"));
            EXPECT_EQ(desktop.parent_of(player), worker);
            EXPECT_EQ(tree.get_window_rect(player), std::optional(c.player_screen_rect));
            const auto style = tree.get_window_long(player, win32::GWL_STYLE);
            const auto ex_style = tree.get_window_long(player, win32::GWL_EXSTYLE);
            ASSERT_TRUE(style && ex_style);
            EXPECT_EQ(*style & (kCaption | kThickFrame), 0);
            EXPECT_EQ(*ex_style & kExAppWindow, 0);
            EXPECT_EQ(*ex_style & kExToolWindow, kExToolWindow);
        }
        desktop.destroy_window(player);
        for (auto it = h.rbegin(); it != h.rend(); ++it) {
            if (tree.is_window(*it))
                desktop.destroy_window(*it);
        }
    }

    // Handles that name no window.
    std::vector<std::string> lines;
    const EmbeddingLog log = [&](EmbeddingLogLevel, const std::string& line) { lines.push_back(line); };
    EXPECT_FALSE(attach_window_to_desktop(desktop.tree(), 0, log));
    EXPECT_EQ(lines.back(), "Invalid hwnd: 0");
    const WindowHandle gone = desktop.create_player_window({0, 0, 10, 10});
    desktop.destroy_window(gone);
    EXPECT_FALSE(attach_window_to_desktop(desktop.tree(), gone, log));
    EXPECT_EQ(lines.back(), "Invalid or inaccessible window handle: " + hex(gone));
}

} // namespace velloria::desktop_cases
