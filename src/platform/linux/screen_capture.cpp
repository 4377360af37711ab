#include "platform/screen_capture.hpp"
#include "platform/linux/screen_capture_x11.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <bit>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace glow::platform {
namespace {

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

// The channel layout of the root window's pixels, which must be 32 bits each with 8-bit masks.
Result<png::PixelLayout> pixel_layout(xcb_connection_t* c, const xcb_screen_t* screen) {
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
    const auto shift_of = [](std::uint32_t mask) {
        return static_cast<std::uint8_t>(std::countr_zero(mask));
    };
    const auto byte_mask = [](std::uint32_t mask) {
        return mask != 0 && (mask >> std::countr_zero(mask)) == 0xFF;
    };
    if (bits_per_pixel != 32 || visual == nullptr || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
        !byte_mask(visual->red_mask) || !byte_mask(visual->green_mask) || !byte_mask(visual->blue_mask)) {
        return make_error("unsupported pixel format (depth " + std::to_string(screen->root_depth) + ", " +
                          std::to_string(bits_per_pixel) + " bits per pixel)");
    }
    // The root window has no alpha channel: every pixel is opaque.
    return png::PixelLayout{shift_of(visual->red_mask), shift_of(visual->green_mask),
                            shift_of(visual->blue_mask), -1};
}

// One connection to the X server and what was learnt from it once. xcb reports errors per
// request and is safe to use from several threads, so nothing process-wide (such as an Xlib error
// handler that the web engine relies on) is touched and overlapping calls share it.
struct Server {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    Result<png::PixelLayout> layout = make_error("not connected");
    bool randr_monitors = false;
    bool shm = false;

    Server() = default;
    ~Server() { xcb_disconnect(c); }  // also frees a connection in an error state
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    [[nodiscard]] bool gone() const { return xcb_connection_has_error(c) != 0; }
};

bool randr_monitors_available(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_randr_id);
    if (extension == nullptr || extension->present == 0) return false;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    return version && (version->major_version > 1 || version->minor_version >= 5);
}

Result<std::shared_ptr<Server>> connect() {
    auto server = std::make_shared<Server>();
    int screen_number = 0;
    server->c = xcb_connect(nullptr, &screen_number);
    if (const int error = xcb_connection_has_error(server->c); error != 0) {
        return make_error("cannot connect to X display \"" + display_name() + "\" (xcb error " +
                          std::to_string(error) + ")");
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(server->c));
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) return make_error("X display has no screen " + std::to_string(screen_number));
    server->root = it.data->root;
    server->layout = pixel_layout(server->c, it.data);
    server->randr_monitors = randr_monitors_available(server->c);
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(server->c, &xcb_shm_id);
    server->shm = shm != nullptr && shm->present != 0;
    return server;
}

// A shared-memory segment attached to one connection. The server writes captures straight into
// it; it is kept for the next call because the first write into fresh shared pages (page faults
// in the server) costs far more than the copy.
struct Segment {
    std::shared_ptr<Server> server;
    std::size_t size = 0;
    void* address = nullptr;
    xcb_shm_seg_t id = 0;

    Segment() = default;
    ~Segment() {
        if (id != 0 && !server->gone()) {
            xcb_shm_detach(server->c, id);
            xcb_flush(server->c);
        }
        if (address != nullptr) shmdt(address);
    }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
};

Result<std::unique_ptr<Segment>> make_segment(const std::shared_ptr<Server>& server, std::size_t size) {
    auto segment = std::make_unique<Segment>();
    segment->server = server;
    segment->size = size;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return make_error("shmget failed");
    segment->address = shmat(id, nullptr, 0);
    if (segment->address == reinterpret_cast<void*>(-1)) {  // NOLINT: shmat's failure value
        segment->address = nullptr;
        shmctl(id, IPC_RMID, nullptr);
        return make_error("shmat failed");
    }
    const xcb_shm_seg_t xid = xcb_generate_id(server->c);
    Reply<xcb_generic_error_t> error(xcb_request_check(
        server->c, xcb_shm_attach_checked(server->c, xid, static_cast<std::uint32_t>(id), 0)));
    // Marked for removal now, so that it goes away with the last detach even if we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error) return make_error("MIT-SHM attach refused");  // e.g. a server in another IPC namespace
    segment->id = xid;
    return segment;
}

// What is kept between calls: the connection and the segments not lent out. A segment is lent to
// one capture at a time; overlapping calls get one each (a new one when none is free).
class Session {
public:
    // The current connection, made (again) when there is none or the server went away.
    Result<std::shared_ptr<Server>> server() {
        std::lock_guard lock(mutex_);
        if (server_ && !server_->gone()) return server_;
        idle_.clear();
        server_.reset();
        auto made = connect();
        if (!made) return made.error();
        server_ = std::move(made.value());
        return server_;
    }

    // After a failed request: if the server went away, the next call connects anew.
    void forget_if_gone(const std::shared_ptr<Server>& server) {
        std::vector<std::unique_ptr<Segment>> dropped;
        std::lock_guard lock(mutex_);
        if (server_ != server || !server->gone()) return;
        dropped.swap(idle_);
        server_.reset();
    }

    // A segment of `size` bytes on `server`, lent to the caller alone.
    Result<std::unique_ptr<Segment>> take(const std::shared_ptr<Server>& server, std::size_t size) {
        {
            std::vector<std::unique_ptr<Segment>> dropped;
            std::lock_guard lock(mutex_);
            wanted_size_ = size;
            for (auto& segment : idle_) {
                if (segment->server == server && segment->size == size) {
                    std::swap(segment, idle_.back());
                    auto found = std::move(idle_.back());
                    idle_.pop_back();
                    return found;
                }
            }
            // The display's size changed (or the server did): the kept segments fit nothing now.
            dropped.swap(idle_);
        }
        return make_segment(server, size);
    }

    void give_back(std::unique_ptr<Segment> segment) {
        std::lock_guard lock(mutex_);
        // Kept only while it fits what is captured now; a short pool bounds the memory that a
        // burst of overlapping calls leaves behind.
        if (segment->server == server_ && segment->size == wanted_size_ && idle_.size() < max_idle) {
            idle_.push_back(std::move(segment));
        }
    }  // a segment not kept is detached here, after the lock is released

private:
    static constexpr std::size_t max_idle = 2;
    std::mutex mutex_;
    std::shared_ptr<Server> server_;
    std::vector<std::unique_ptr<Segment>> idle_;
    std::size_t wanted_size_ = 0;
};

Session& session() {
    static auto* kept = new Session;  // never destroyed: captures may still be returned at exit
    return *kept;
}

// A segment lent to one capture; back to the session on every path that does not hand it on.
struct Lent {
    std::unique_ptr<Segment> segment;
    ~Lent() {
        if (segment) session().give_back(std::move(segment));
    }
};

}  // namespace

namespace {

Result<std::vector<DisplayInfo>> list_displays_once(const std::shared_ptr<Server>& server) {
    xcb_connection_t* c = server->c;
    if (!server->randr_monitors) {
        // Without RandR 1.5 the X screen is the one display (its size as of now, not as of the
        // connection's start).
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, server->root), nullptr));
        if (!geometry) return make_error("the X screen's size cannot be read");
        return std::vector<DisplayInfo>{{0, 0, geometry->width, geometry->height}};
    }
    xcb_generic_error_t* raw_error = nullptr;
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, server->root, 1), &raw_error));
    Reply<xcb_generic_error_t> error(raw_error);
    if (!reply) {
        return make_error("RandR GetMonitors failed (X error " +
                          std::to_string(error ? error->error_code : 0) + ")");
    }
    std::vector<DisplayInfo> displays;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        displays.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
    }
    return displays;
}

}  // namespace

Result<std::vector<DisplayInfo>> x11_list_displays() {
    for (int attempt = 0;; ++attempt) {
        auto server = session().server();
        if (!server) return server.error();
        auto displays = list_displays_once(server.value());
        // A kept connection to a server that has since gone away: connect again once.
        if (displays || attempt > 0 || !server.value()->gone()) return displays;
        session().forget_if_gone(server.value());
    }
}

namespace {

enum class Outcome { done, failed, retry };

// One attempt on the current connection; `retry` when the server went away under it.
Outcome capture_once(const DisplayInfo& display, Result<Capture>& result) {
    auto connected = session().server();
    if (!connected) {
        result = connected.error();
        return Outcome::failed;
    }
    const std::shared_ptr<Server> server = std::move(connected.value());
    if (!server->layout) {
        result = server->layout.error();
        return Outcome::failed;
    }
    xcb_connection_t* c = server->c;
    // Errors of requests whose replies were discarded (and of unchecked ones such as a detach)
    // arrive as events; nobody else reads this connection's events, so they are dropped here
    // rather than piling up over the life of a kept connection.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);  // NOLINT: malloc'd
    const std::size_t stride = std::size_t{display.width} * 4;
    const std::size_t bytes = stride * display.height;
    const auto gone = [&] {
        if (!server->gone()) return false;
        session().forget_if_gone(server);
        return true;
    };

    Lent lent;
    std::unique_ptr<Segment>& segment = lent.segment;
    if (server->shm) {
        auto taken = session().take(server, bytes);
        if (taken) segment = std::move(taken.value());
        if (!taken && gone()) return Outcome::retry;
        // Otherwise no shared memory with this server: the image comes over the socket.
    }

    // The screen's size as of now (it can change under a kept connection) asked together with
    // the image, in one round trip.
    const auto geometry_cookie = xcb_get_geometry(c, server->root);
    const auto x = static_cast<std::int16_t>(display.x), y = static_cast<std::int16_t>(display.y);
    const auto w = static_cast<std::uint16_t>(display.width), h = static_cast<std::uint16_t>(display.height);
    xcb_shm_get_image_cookie_t shm_cookie{};
    xcb_get_image_cookie_t socket_cookie{};
    if (segment) {
        shm_cookie =
            xcb_shm_get_image(c, server->root, x, y, w, h, ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id, 0);
    } else {
        socket_cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, server->root, x, y, w, h, ~0U);
    }
    const auto discard_image = [&] {
        xcb_discard_reply(c, segment ? shm_cookie.sequence : socket_cookie.sequence);
    };

    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometry_cookie, nullptr));
    if (!geometry) {
        discard_image();
        if (gone()) return Outcome::retry;
        result = make_error("the X screen's size cannot be read");
        return Outcome::failed;
    }
    // A monitor reaching past the screen (RandR allows it) is clipped by the server's rules
    // anyway; ask only for what exists.
    if (display.x + static_cast<std::int64_t>(display.width) > geometry->width ||
        display.y + static_cast<std::int64_t>(display.height) > geometry->height) {
        discard_image();
        result = make_error("display area lies outside the X screen");
        return Outcome::failed;
    }

    Capture capture;
    capture.width = display.width;
    capture.height = display.height;
    capture.stride = stride;
    capture.layout = server->layout.value();
    xcb_generic_error_t* raw_error = nullptr;
    if (segment) {
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, shm_cookie, &raw_error));
        Reply<xcb_generic_error_t> error(raw_error);
        if (!reply) {
            if (gone()) return Outcome::retry;
            result = make_error("MIT-SHM GetImage failed (X error " +
                                std::to_string(error ? error->error_code : 0) + ")");
            return Outcome::failed;
        }
        capture.pixels = {static_cast<const std::uint8_t*>(segment->address), bytes};
        // The segment goes back to the session when the capture is dropped.
        capture.buffer = std::shared_ptr<const void>(segment.release(), [](const void* returned) {
            session().give_back(std::unique_ptr<Segment>(static_cast<Segment*>(const_cast<void*>(returned))));
        });
        result = std::move(capture);
        return Outcome::done;
    }
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, socket_cookie, &raw_error));
    Reply<xcb_generic_error_t> error(raw_error);
    if (!reply) {
        if (gone()) return Outcome::retry;
        result =
            make_error("GetImage failed (X error " + std::to_string(error ? error->error_code : 0) + ")");
        return Outcome::failed;
    }
    if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes) {
        result = make_error("GetImage returned a short image");
        return Outcome::failed;
    }
    capture.pixels = {xcb_get_image_data(reply.get()), bytes};
    capture.buffer = std::shared_ptr<const void>(reply.release(), [](const void* p) {
        std::free(const_cast<void*>(p));  // NOLINT: xcb replies are malloc'd
    });
    result = std::move(capture);
    return Outcome::done;
}

}  // namespace

Result<Capture> x11_capture_display(const DisplayInfo& display) {
    if (display.width == 0 || display.height == 0 || display.x < 0 || display.y < 0 ||
        display.width > 0xFFFF || display.height > 0xFFFF || display.x > 0x7FFF || display.y > 0x7FFF) {
        return make_error("display area lies outside the X screen");
    }
    Result<Capture> result = make_error("no capture");
    // A server that went away since the last call is noticed on the first request: connect
    // again once (a restarted X server on the same display).
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (capture_once(display, result) != Outcome::retry) return result;
    }
    return make_error("the X server closed the connection");
}

}  // namespace glow::platform
