#include "platform/screen_capture.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace glow::platform {
namespace {

// One X connection per call: xcb reports errors per request, so nothing process-wide (such as
// an Xlib error handler that the web engine relies on) is touched.
struct Connection {
    xcb_connection_t* c = nullptr;
    int screen_number = 0;
    Connection() : c(xcb_connect(nullptr, &screen_number)) {}
    ~Connection() { xcb_disconnect(c); }  // also frees a connection in an error state
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }  // NOLINT: xcb replies are malloc'd
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

std::string display_name() {
    const char* name = std::getenv("DISPLAY");
    return name != nullptr ? name : "";
}

Result<xcb_screen_t*> open_screen(Connection& connection) {
    if (const int error = xcb_connection_has_error(connection.c); error != 0) {
        return make_error("cannot connect to X display \"" + display_name() + "\" (xcb error " +
                          std::to_string(error) + ")");
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection.c));
    for (int i = 0; i < connection.screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) return make_error("X display has no screen " + std::to_string(connection.screen_number));
    return it.data;
}

bool randr_monitors_available(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_randr_id);
    if (extension == nullptr || extension->present == 0) return false;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    return version && (version->major_version > 1 || version->minor_version >= 5);
}

// Shared memory the server writes the image into; detached and removed on every path.
struct SharedImage {
    xcb_connection_t* c;
    int id = -1;
    void* address = nullptr;
    xcb_shm_seg_t segment = 0;
    bool attached = false;
    ~SharedImage() {
        if (attached) xcb_shm_detach(c, segment);
        if (address != nullptr) shmdt(address);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
};

Result<Reply<xcb_shm_get_image_reply_t>> shm_get(SharedImage& shared, xcb_window_t root, const DisplayInfo& d,
                                                 std::size_t size) {
    xcb_connection_t* c = shared.c;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_shm_id);
    if (extension == nullptr || extension->present == 0) return make_error("MIT-SHM absent");
    shared.id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shared.id < 0) return make_error("shmget failed");
    shared.address = shmat(shared.id, nullptr, 0);
    if (shared.address == reinterpret_cast<void*>(-1)) {  // NOLINT: shmat's failure value
        shared.address = nullptr;
        return make_error("shmat failed");
    }
    shared.segment = xcb_generate_id(c);
    Reply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_shm_attach_checked(c, shared.segment, static_cast<std::uint32_t>(shared.id), 0)));
    if (error) return make_error("MIT-SHM attach refused");  // e.g. a server in another IPC namespace
    shared.attached = true;
    // Marked for removal now, so that it goes away with the last detach even if we crash.
    shmctl(shared.id, IPC_RMID, nullptr);
    shared.id = -1;
    xcb_generic_error_t* raw_error = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, root, static_cast<std::int16_t>(d.x), static_cast<std::int16_t>(d.y),
                          static_cast<std::uint16_t>(d.width), static_cast<std::uint16_t>(d.height), ~0U,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, shared.segment, 0),
        &raw_error));
    Reply<xcb_generic_error_t> get_error(raw_error);
    if (!reply) return make_error("MIT-SHM GetImage failed");
    return reply;
}

// The channel layout of the root window's pixels, which must be 32 bits each with 8-bit masks.
struct PixelLayout {
    int red_shift = 16, green_shift = 8, blue_shift = 0;
};

Result<PixelLayout> pixel_layout(xcb_connection_t* c, const xcb_screen_t* screen) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    int bits_per_pixel = 0;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == screen->root_depth) bits_per_pixel = it.data->bits_per_pixel;
    }
    const xcb_visualtype_t* visual = nullptr;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0 && visual == nullptr;
         xcb_depth_next(&depths)) {
        for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual) {
                visual = v.data;
                break;
            }
        }
    }
    const auto shift_of = [](std::uint32_t mask) { return std::countr_zero(mask); };
    const auto byte_mask = [](std::uint32_t mask) {
        return mask != 0 && (mask >> std::countr_zero(mask)) == 0xFF;
    };
    if (bits_per_pixel != 32 || visual == nullptr || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
        !byte_mask(visual->red_mask) || !byte_mask(visual->green_mask) || !byte_mask(visual->blue_mask)) {
        return make_error("unsupported pixel format (depth " + std::to_string(screen->root_depth) + ", " +
                          std::to_string(bits_per_pixel) + " bits per pixel)");
    }
    return PixelLayout{shift_of(visual->red_mask), shift_of(visual->green_mask), shift_of(visual->blue_mask)};
}

void convert(const std::uint8_t* source, std::size_t pixels, const PixelLayout& layout, std::uint8_t* out) {
    // Whole pixels as 32-bit words (both sides little-endian), which the compiler vectorises.
    const int r = layout.red_shift, g = layout.green_shift, b = layout.blue_shift;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t v = 0;
        std::memcpy(&v, source + 4 * i, 4);
        const std::uint32_t rgba =
            ((v >> r) & 0xFF) | (((v >> g) & 0xFF) << 8) | (((v >> b) & 0xFF) << 16) | 0xFF000000U;
        std::memcpy(out + 4 * i, &rgba, 4);
    }
}

}  // namespace

Result<std::vector<DisplayInfo>> list_displays() {
    Connection connection;
    auto screen = open_screen(connection);
    if (!screen) return screen.error();
    const xcb_window_t root = screen.value()->root;
    if (!randr_monitors_available(connection.c)) {
        // Without RandR 1.5 the X screen is the one display.
        return std::vector<DisplayInfo>{
            {0, 0, screen.value()->width_in_pixels, screen.value()->height_in_pixels}};
    }
    xcb_generic_error_t* raw_error = nullptr;
    Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        connection.c, xcb_randr_get_monitors(connection.c, root, 1), &raw_error));
    Reply<xcb_generic_error_t> error(raw_error);
    if (!reply)
        return make_error("RandR GetMonitors failed (X error " +
                          std::to_string(error ? error->error_code : 0) + ")");
    std::vector<DisplayInfo> displays;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        displays.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
    }
    return displays;
}

Result<Capture> capture_display(const DisplayInfo& display) {
    Connection connection;
    auto screen = open_screen(connection);
    if (!screen) return screen.error();
    xcb_connection_t* c = connection.c;
    const xcb_screen_t* s = screen.value();
    // A monitor reaching past the screen (RandR allows it) is clipped by the server's rules
    // anyway; ask only for what exists.
    if (display.width == 0 || display.height == 0 || display.x < 0 || display.y < 0 ||
        display.x + static_cast<std::int64_t>(display.width) > s->width_in_pixels ||
        display.y + static_cast<std::int64_t>(display.height) > s->height_in_pixels) {
        return make_error("display area lies outside the X screen");
    }
    auto layout = pixel_layout(c, s);
    if (!layout) return layout.error();

    Capture capture;
    capture.width = display.width;
    capture.height = display.height;
    const std::size_t pixels = std::size_t{display.width} * display.height;
    capture.rgba.resize(pixels * 4);

    SharedImage shared{c};
    if (auto shm = shm_get(shared, s->root, display, pixels * 4)) {
        convert(static_cast<const std::uint8_t*>(shared.address), pixels, layout.value(),
                capture.rgba.data());
        return capture;
    }
    // No shared memory with this server: the image comes over the socket.
    xcb_generic_error_t* raw_error = nullptr;
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, static_cast<std::int16_t>(display.x),
                      static_cast<std::int16_t>(display.y), static_cast<std::uint16_t>(display.width),
                      static_cast<std::uint16_t>(display.height), ~0U),
        &raw_error));
    Reply<xcb_generic_error_t> error(raw_error);
    if (!reply)
        return make_error("GetImage failed (X error " + std::to_string(error ? error->error_code : 0) + ")");
    if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < pixels * 4) {
        return make_error("GetImage returned a short image");
    }
    convert(xcb_get_image_data(reply.get()), pixels, layout.value(), capture.rgba.data());
    return capture;
}

}  // namespace glow::platform
