/*
 * Paints the composed canvas into a pixmap on the X server, makes it the root window's background,
 * and later tells from window properties whether it is still the one shown. Setting checks the
 * format and monitors, composes and uploads, reads the earlier pixmap's ids, switches the
 * background, publishes the new id and only then drops the earlier pixmap. The root window's
 * properties are the sole state shared between setting and reading; each call opens its own
 * connection.
 */
#include "platform/linux/x11_root_wallpaper.h"

#include "log/logging.h"
#include "platform/x11/x11_connection.h"

#include <QFileInfo>

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <stdexcept>

namespace velloria {

namespace {

// Which image of ours the root shows: the path, and the pixmap it was shown in.
constexpr const char* kImageProperty = "_VELLORIA_ROOT_IMAGE";
constexpr const char* kPixmapProperty = "_VELLORIA_ROOT_PIXMAP";

template <typename T> struct Freed {
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, Freed<T>>;

// Takes ownership of the error and frees it, so the pointer is dead afterwards; the codes are
// copied into the text first.
QString x_error(xcb_generic_error_t* error)
{
    const QString text = QStringLiteral("X error %1 (request %2)").arg(error->error_code).arg(error->major_code);
    std::free(error);
    return text;
}

struct PixelLayout {
    int bits_per_pixel = 0;
    int scanline_pad = 0;
    int red_shift = 16, green_shift = 8, blue_shift = 0;
};

// Gives a value only for 32 bits per pixel and least significant byte first, since the upload
// writes each pixel as one 32-bit word. If no visual matches the root's, the shifts keep their
// defaults of 16, 8 and 0.
std::optional<PixelLayout> pixel_layout(xcb_connection_t* c, const xcb_screen_t* screen)
{
    PixelLayout layout;
    const xcb_setup_t* setup = xcb_get_setup(c);
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == screen->root_depth) {
            layout.bits_per_pixel = it.data->bits_per_pixel;
            layout.scanline_pad = it.data->scanline_pad;
        }
    }
    if (layout.bits_per_pixel != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return std::nullopt;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem; xcb_depth_next(&depth)) {
        for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem; xcb_visualtype_next(&visual)) {
            if (visual.data->visual_id == screen->root_visual) {
                // The shift is the count of zero bits below the mask: a red mask of 0xFF0000 gives
                // 16, a green mask of 0x00FF00 gives 8.
                layout.red_shift = std::countr_zero(visual.data->red_mask);
                layout.green_shift = std::countr_zero(visual.data->green_mask);
                layout.blue_shift = std::countr_zero(visual.data->blue_mask);
            }
        }
    }
    return layout;
}

// The result points into the connection's setup data, so it must not be used after the connection
// closes.
xcb_screen_t* screen_of(xcb_connection_t* c, xcb_window_t root)
{
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
        if (it.data->root == root)
            return it.data;
    }
    return nullptr;
}

std::optional<QString> text_property(X11Connection& x, xcb_atom_t property)
{
    // The length counts 4-byte units, so up to 256 KiB come back. A property that does not exist
    // replies with format 0 and ends as no value below.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x.raw(), xcb_get_property(x.raw(), 0, x.root(), property, x.atom("UTF8_STRING"), 0, 65536), nullptr));
    if (!reply || reply->format != 8)
        return std::nullopt;
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
}

} // namespace

bool X11RootWallpaper::set_wallpaper(const QString& image, const CanvasComposer& compose)
{
    log_info(QStringLiteral("Applying X11 root window wallpaper"));
    X11Connection x;
    if (!x.is_open()) {
        log_error(QStringLiteral("Cannot open the X display '%1'").arg(qEnvironmentVariable("DISPLAY")));
        return false;
    }
    xcb_connection_t* c = x.raw();
    xcb_screen_t* screen = screen_of(c, x.root());
    const std::optional<PixelLayout> layout = screen ? pixel_layout(c, screen) : std::nullopt;
    if (!layout) {
        log_error(QStringLiteral("The X display's pixel format is not supported for the root background"));
        return false;
    }
    const std::vector<QRect> monitors = x.monitors();
    if (monitors.empty()) {
        log_error(QStringLiteral("No monitors detected"));
        return false;
    }
    QRect box;
    for (const QRect& m : monitors)
        box = box.united(m);
    // The canvas must match the bounding box of all monitors exactly, because the copy below finds
    // its rows and columns relative to box. A mismatch throws instead of returning false.
    const std::unique_ptr<WallpaperCanvas> canvas = compose(monitors);
    if (!canvas || canvas->width() != box.width() || canvas->height() != box.height())
        throw std::runtime_error("the composed canvas does not match the monitors");

    const int root_w = screen->width_in_pixels;
    const int root_h = screen->height_in_pixels;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (xcb_generic_error_t* e =
            xcb_request_check(c, xcb_create_pixmap_checked(c, screen->root_depth, pixmap, x.root(),
                                                           std::uint16_t(root_w), std::uint16_t(root_h)))) {
        log_error(QStringLiteral("Cannot make the root background pixmap: %1").arg(x_error(e)));
        return false;
    }
    const xcb_gcontext_t gc = xcb_generate_id(c);
    // A new pixmap has undefined contents, so it is filled with black first; parts of the root
    // outside the monitors' box keep that colour.
    const std::uint32_t black = screen->black_pixel;
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &black);
    const xcb_rectangle_t whole{0, 0, std::uint16_t(root_w), std::uint16_t(root_h)};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &whole);

    // The canvas in the root's own pixel format, sent in bands that fit one request.
    const QRect visible = box.intersected(QRect(0, 0, root_w, root_h));
    if (!visible.isEmpty()) {
        const int width = visible.width();
        const std::size_t row_bytes = std::size_t(width) * 4;
        const std::size_t max_request = std::size_t(xcb_get_maximum_request_length(c)) * 4;
        // The 64 bytes leave room for the request header. At 1920 pixels a row takes 7680 bytes;
        // with a limit of 262140 bytes, 262076 / 7680 gives bands of 34 rows. A larger limit stops
        // at 256 rows, which bounds the buffer, and a quotient of 0 becomes 1 so that the loop
        // advances.
        const int band = std::max(1, int(std::min<std::size_t>((max_request - 64) / row_bytes, 256)));
        std::vector<std::uint8_t> buffer(row_bytes * std::size_t(band));
        const int x0 = visible.x() - box.x();
        for (int top = visible.top(); top <= visible.bottom(); top += band) {
            const int rows = std::min(band, visible.bottom() + 1 - top);
            for (int r = 0; r < rows; ++r) {
                // Canvas rows count from the top of box and hold blue, green, red bytes, so src[2]
                // is red.
                const std::uint8_t* src = canvas->bgr_row(top + r - box.y()) + std::size_t(x0) * 3;
                auto* dst = reinterpret_cast<std::uint32_t*>(buffer.data() + std::size_t(r) * row_bytes);
                for (int i = 0; i < width; ++i, src += 3)
                    dst[i] = (std::uint32_t(src[2]) << layout->red_shift) |
                             (std::uint32_t(src[1]) << layout->green_shift) |
                             (std::uint32_t(src[0]) << layout->blue_shift);
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(width), std::uint16_t(rows),
                          std::int16_t(visible.x()), std::int16_t(top), 0, screen->root_depth,
                          std::uint32_t(row_bytes * std::size_t(rows)), buffer.data());
        }
    }
    xcb_free_gc(c, gc);

    const xcb_atom_t root_pmap = x.atom("_XROOTPMAP_ID");
    const xcb_atom_t esetroot = x.atom("ESETROOT_PMAP_ID");
    // Read before the properties are overwritten below, or the earlier pixmap's id would be lost
    // and it could not be released.
    const std::optional<std::uint32_t> old_root = x.cardinal(x.root(), root_pmap, XCB_ATOM_PIXMAP);
    const std::optional<std::uint32_t> old_eset = x.cardinal(x.root(), esetroot, XCB_ATOM_PIXMAP);

    if (xcb_generic_error_t* e =
            xcb_request_check(c, xcb_change_window_attributes_checked(c, x.root(), XCB_CW_BACK_PIXMAP, &pixmap))) {
        log_error(QStringLiteral("Cannot set the root window background: %1").arg(x_error(e)));
        xcb_free_pixmap(c, pixmap);
        x.flush();
        return false;
    }
    // A new background pixmap does not repaint the window by itself. Width and height 0 reach to
    // the window's edges, so the whole root is redrawn.
    xcb_clear_area(c, 0, x.root(), 0, 0, 0, 0);
    for (const xcb_atom_t property : {root_pmap, esetroot})
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, x.root(), property, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    const QByteArray path = QFileInfo(image).canonicalFilePath().toUtf8();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, x.root(), x.atom(kImageProperty), x.atom("UTF8_STRING"), 8,
                        std::uint32_t(path.size()), path.constData());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, x.root(), x.atom(kPixmapProperty), XCB_ATOM_PIXMAP, 32, 1, &pixmap);

    // A setter that left its pixmap behind marks it in both properties; its resources go with it.
    if (old_root && old_eset && *old_root == *old_eset && *old_root != pixmap && *old_root != XCB_NONE)
        xcb_kill_client(c, *old_root);
    // The pixmap must stay when this connection closes.
    xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);

    // Reading the property back waits for the server, which handles one connection's requests in
    // order, so the changes above have been processed by then. A missing property compares unequal
    // too and counts as failure.
    if (x.cardinal(x.root(), root_pmap, XCB_ATOM_PIXMAP) != pixmap) {
        log_error(QStringLiteral("The root window does not name the new background pixmap"));
        return false;
    }
    log_info(QStringLiteral("Wallpaper successfully applied (X11 root window, %1 monitors)").arg(monitors.size()));
    return true;
}

std::optional<QString> X11RootWallpaper::current_wallpaper()
{
    X11Connection x;
    if (!x.is_open())
        return std::nullopt;
    const auto shown = x.cardinal(x.root(), x.atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP);
    const auto ours = x.cardinal(x.root(), x.atom(kPixmapProperty), XCB_ATOM_PIXMAP);
    // A setter that replaces only the published id makes the two differ. The check for a value is
    // needed because two absent properties would compare equal.
    if (!shown || shown != ours) {
        log_warning(
            QStringLiteral("The root window's background was not set by this program; it cannot be read as a file"));
        return std::nullopt;
    }
    return text_property(x, x.atom(kImageProperty));
}

} // namespace velloria
