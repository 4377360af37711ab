// Screen capture as a Wayland client: the compositor copies an output into our shared-memory
// buffer (ext-image-copy-capture-v1 where offered, else wlr-screencopy-unstable-v1). A connection of our own,
// apart from the toolkit's, so its events are read and dispatched only here, on the calling (worker) thread,
// never by the GTK loop.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"
#include "platform/linux/errno_text.hpp"
#include "platform/linux/screen_capture_x11.hpp"
#include "platform/linux/unique_fd.hpp"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace glow::platform {
namespace {

using namespace std::chrono_literals;

// A compositor that stops answering must not hold a page call forever.
constexpr auto kAnswerLimit = 5s;

// One proxy, destroyed with the function that its interface names for it.
template <class T, void (*Destroy)(T*)>
struct ProxyDeleter {
    void operator()(T* proxy) const { Destroy(proxy); }
};
template <class T, void (*Destroy)(T*)>
using Proxy = std::unique_ptr<T, ProxyDeleter<T, Destroy>>;

using Registry = Proxy<wl_registry, wl_registry_destroy>;
using Shm = Proxy<wl_shm, wl_shm_destroy>;
using Output = Proxy<wl_output, wl_output_destroy>;
using ShmPool = Proxy<wl_shm_pool, wl_shm_pool_destroy>;
using Buffer = Proxy<wl_buffer, wl_buffer_destroy>;
using ScreencopyManager = Proxy<zwlr_screencopy_manager_v1, zwlr_screencopy_manager_v1_destroy>;
using ScreencopyFrame = Proxy<zwlr_screencopy_frame_v1, zwlr_screencopy_frame_v1_destroy>;
using OutputSourceManager =
    Proxy<ext_output_image_capture_source_manager_v1, ext_output_image_capture_source_manager_v1_destroy>;
using CaptureSource = Proxy<ext_image_capture_source_v1, ext_image_capture_source_v1_destroy>;
using CopyCaptureManager =
    Proxy<ext_image_copy_capture_manager_v1, ext_image_copy_capture_manager_v1_destroy>;
using CopyCaptureSession =
    Proxy<ext_image_copy_capture_session_v1, ext_image_copy_capture_session_v1_destroy>;
using CopyCaptureFrame = Proxy<ext_image_copy_capture_frame_v1, ext_image_copy_capture_frame_v1_destroy>;

struct DisplayDeleter {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
using DisplayConnection = std::unique_ptr<wl_display, DisplayDeleter>;

// An output as the compositor describes it; `done` once a full description has arrived.
struct OutputState {
    std::uint32_t name = 0;
    Output output;
    std::int32_t transform = 0;
    std::int32_t scale = 1;
    // Zero until the compositor has sent the current mode; described_outputs and capture_on both
    // skip an output while either side is zero.
    std::uint32_t mode_width = 0;
    std::uint32_t mode_height = 0;
    bool described = false;
};

// One connection and the globals learnt from it. Members are destroyed in reverse order: every
// proxy before the connection itself.
struct Connection {
    DisplayConnection display;
    Registry registry;
    Shm shm;
    ScreencopyManager screencopy;
    OutputSourceManager output_sources;
    CopyCaptureManager image_copy;
    std::vector<std::unique_ptr<OutputState>> outputs;  // in the order the compositor announced them

    // libwayland keeps a fatal error for the life of the connection, so once this is true it stays
    // true and with_connection must reconnect. A timeout in dispatch_until sets no such error and
    // leaves the connection in use.
    [[nodiscard]] bool gone() const { return wl_display_get_error(display.get()) != 0; }
};

// Reads and dispatches events until `finished` holds, the connection fails or the compositor
// stays silent past the limit.
Status dispatch_until(Connection& connection, const std::function<bool()>& finished) {
    wl_display* display = connection.display.get();
    // The limit covers the whole call, not each wait: unrelated events do not extend it, and each
    // poll gets only what is left, so after 2 s of such events the next wait lasts 3 s at most.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    for (;;) {
        // prepare_read refuses while events are queued, so those are dispatched first. Once it
        // succeeds this thread has announced a read, and each way out of the loop body must either
        // read the events or cancel, or another reader of the display would wait forever.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) return make_error("the Wayland connection failed");
        }
        // Tested after the queue is empty and before waiting: the awaited event may have been
        // among those just dispatched, and poll would then wait for bytes that never come.
        if (finished()) {
            wl_display_cancel_read(display);
            return ok_status();
        }
        // Requests only sit in libwayland's buffer until flushed, and the compositor cannot answer
        // what it has not received. EAGAIN means the socket is full for now; the rest goes out on
        // a later pass.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return make_error("the Wayland connection failed (" + posix::system_text(errno) + ")");
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&fd, 1, static_cast<int>(left.count())) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR) continue;
            return make_error("the Wayland compositor did not answer");
        }
        if (wl_display_read_events(display) < 0) return make_error("the Wayland connection failed");
        if (wl_display_dispatch_pending(display) < 0) return make_error("the Wayland connection failed");
    }
}

Status roundtrip(Connection& connection) {
    // The compositor answers sync only after handling the requests sent before it, so when the
    // callback fires the events those requests caused have been dispatched too. Unlike
    // wl_display_roundtrip, this wait ends at kAnswerLimit.
    bool answered = false;
    wl_callback* callback = wl_display_sync(connection.display.get());
    static const wl_callback_listener listener{
        [](void* data, wl_callback* /*callback*/, std::uint32_t /*serial*/) {
            *static_cast<bool*>(data) = true;
        }};
    wl_callback_add_listener(callback, &listener, &answered);
    Status status = dispatch_until(connection, [&] { return answered; });
    // Destroyed on failure as well: the listener writes to the local `answered`, which must not be
    // reached after return.
    wl_callback_destroy(callback);
    return status;
}

// The entries follow the order of wl_output's events: geometry, mode, done, scale, name,
// description. Outputs are bound at version 2 at most, and the last two belong to version 4, so
// they are empty fillers.
const wl_output_listener output_listener{
    [](void* data, wl_output* /*output*/, std::int32_t /*x*/, std::int32_t /*y*/, std::int32_t /*mm_w*/,
       std::int32_t /*mm_h*/, std::int32_t /*subpixel*/, const char* /*make*/, const char* /*model*/,
       std::int32_t transform) { static_cast<OutputState*>(data)->transform = transform; },
    [](void* data, wl_output* /*output*/, std::uint32_t flags, std::int32_t width, std::int32_t height,
       std::int32_t /*refresh*/) {
        // An output may announce several modes. An unmarked 1280x720 is passed over and the
        // 1920x1080 marked current is stored.
        if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
        auto* state = static_cast<OutputState*>(data);
        state->mode_width = static_cast<std::uint32_t>(width);
        state->mode_height = static_cast<std::uint32_t>(height);
    },
    [](void* data, wl_output* /*output*/) { static_cast<OutputState*>(data)->described = true; },
    [](void* data, wl_output* /*output*/, std::int32_t factor) {
        static_cast<OutputState*>(data)->scale = factor;
    },
    [](void* /*data*/, wl_output* /*output*/, const char* /*name*/) {},
    [](void* /*data*/, wl_output* /*output*/, const char* /*description*/) {},
};

// Runs for each global the compositor announces, at connection and again when one appears later,
// such as a monitor being plugged in. Outputs are all collected; of the other interfaces used here
// the first announcement is bound and repeats are ignored. Unknown interfaces are left alone.
void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    auto* connection = static_cast<Connection*>(data);
    const std::string_view offered = interface;
    if (offered == wl_output_interface.name) {
        auto state = std::make_unique<OutputState>();
        state->name = name;
        // Version 2 brings the scale and the end of each description.
        const std::uint32_t bound = std::min<std::uint32_t>(version, 2);
        state->output.reset(
            static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, bound)));
        if (bound < 2) state->described = true;  // nothing more will come
        // The listener gets the OutputState's own address. It is held by unique_ptr, so the
        // address stays the same when the vector grows and moves its elements.
        wl_output_add_listener(state->output.get(), &output_listener, state.get());
        connection->outputs.push_back(std::move(state));
    } else if (offered == wl_shm_interface.name && !connection->shm) {
        connection->shm.reset(static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1)));
    } else if (offered == zwlr_screencopy_manager_v1_interface.name && !connection->screencopy) {
        // Bound at version 1, where one buffer event describes the frame. Later versions add
        // events that frame_listener has no entries for.
        connection->screencopy.reset(static_cast<zwlr_screencopy_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1)));
    } else if (offered == ext_output_image_capture_source_manager_v1_interface.name &&
               !connection->output_sources) {
        connection->output_sources.reset(static_cast<ext_output_image_capture_source_manager_v1*>(
            wl_registry_bind(registry, name, &ext_output_image_capture_source_manager_v1_interface, 1)));
    } else if (offered == ext_image_copy_capture_manager_v1_interface.name && !connection->image_copy) {
        connection->image_copy.reset(static_cast<ext_image_copy_capture_manager_v1*>(
            wl_registry_bind(registry, name, &ext_image_copy_capture_manager_v1_interface, 1)));
    }
}

void on_global_remove(void* data, wl_registry* /*registry*/, std::uint32_t name) {
    // Erasing the entry also destroys its wl_output proxy. The outputs behind it move up: with A,
    // B and C, losing A makes B the first, so an index is good only for the list as it stands.
    std::erase_if(static_cast<Connection*>(data)->outputs,
                  [name](const std::unique_ptr<OutputState>& output) { return output->name == name; });
}

const wl_registry_listener registry_listener{on_global, on_global_remove};

Result<std::shared_ptr<Connection>> connect() {
    // Shared because each ShmBuffer keeps its connection alive. The registry listener holds this
    // object's plain address, so a Connection must stay where it was made and not be moved.
    auto connection = std::make_shared<Connection>();
    connection->display.reset(wl_display_connect(nullptr));
    if (!connection->display) {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        return make_error(std::string("cannot connect to Wayland display \"") +
                          (name != nullptr ? name : "") + "\" (" + posix::system_text(errno) + ")");
    }
    connection->registry.reset(wl_display_get_registry(connection->display.get()));
    wl_registry_add_listener(connection->registry.get(), &registry_listener, connection.get());
    // The globals, then the outputs' descriptions that binding them asked for.
    for (int i = 0; i < 2; ++i) {
        if (auto status = roundtrip(*connection); !status) return status.error();
    }
    return connection;
}

// The channel layout of a wl_shm format read as a little-endian 32-bit word. The screen is
// opaque: an alpha channel, where the format has one, is not kept.
Result<png::PixelLayout> layout_of(std::uint32_t format) {
    switch (format) {
        case WL_SHM_FORMAT_ARGB8888:
        case WL_SHM_FORMAT_XRGB8888:
            // XRGB8888 is the word 0xXXRRGGBB, so red sits at bit 16, green at 8 and blue at 0,
            // and the bytes in memory run B, G, R, X. The ABGR and XBGR case swaps red and blue.
            // The -1 stands for no alpha.
            return png::PixelLayout{16, 8, 0, -1};
        case WL_SHM_FORMAT_ABGR8888:
        case WL_SHM_FORMAT_XBGR8888:
            return png::PixelLayout{0, 8, 16, -1};
        default:
            return make_error("unsupported pixel format (wl_shm format " + std::to_string(format) + ")");
    }
}

// What a frame asks its buffer to be.
struct BufferShape {
    std::uint32_t format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    friend bool operator==(const BufferShape&, const BufferShape&) = default;
    [[nodiscard]] std::size_t bytes() const { return std::size_t{stride} * height; }
};

struct Mapping {
    // MAP_FAILED, not null, marks "nothing mapped", as it is what mmap returns on failure; the
    // destructor can thus run at any stage of make_buffer.
    void* address = MAP_FAILED;
    std::size_t size = 0;
    Mapping() = default;
    ~Mapping() {
        if (address != MAP_FAILED) ::munmap(address, size);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    Mapping(Mapping&&) = delete;
    Mapping& operator=(Mapping&&) = delete;
};

// A shared-memory buffer the compositor copies into, with its pixels mapped here, and the
// picture turned upright when the output is rotated, mirrored or delivered upside down. Kept for
// the next call: fresh shared pages fault in on first touch, which costs more than the copy.
struct ShmBuffer {
    std::shared_ptr<Connection> connection;  // outlives the proxies below
    BufferShape shape;
    Mapping mapping;
    ShmPool pool;
    Buffer buffer;
    std::vector<std::uint8_t> upright;
};

Result<std::unique_ptr<ShmBuffer>> make_buffer(const std::shared_ptr<Connection>& connection,
                                               const BufferShape& shape) {
    auto made = std::make_unique<ShmBuffer>();
    made->connection = connection;
    made->shape = shape;
    posix::UniqueFd fd(::memfd_create("glowmere-capture", MFD_CLOEXEC));
    if (!fd) return make_error("memfd_create failed (" + posix::system_text(errno) + ")");
    // A new memfd is empty. It gets its full length before it is mapped or shared, as touching a
    // mapped page past the end of the file raises SIGBUS.
    if (::ftruncate(fd.get(), static_cast<off_t>(shape.bytes())) != 0) {
        return make_error("the capture buffer cannot be sized (" + posix::system_text(errno) + ")");
    }
    made->mapping.size = shape.bytes();
    made->mapping.address = ::mmap(nullptr, shape.bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (made->mapping.address == MAP_FAILED)
        return make_error("mmap failed (" + posix::system_text(errno) + ")");
    // libwayland duplicates the descriptor to send it and the mapping does not need it, so fd may
    // close on return. Both creation calls are requests without a reply: a refusal shows up as a
    // connection error in a later dispatch_until.
    made->pool.reset(
        wl_shm_create_pool(connection->shm.get(), fd.get(), static_cast<std::int32_t>(shape.bytes())));
    made->buffer.reset(wl_shm_pool_create_buffer(made->pool.get(), 0, static_cast<std::int32_t>(shape.width),
                                                 static_cast<std::int32_t>(shape.height),
                                                 static_cast<std::int32_t>(shape.stride), shape.format));
    return made;
}

// The connection and the buffers not lent out. One capture at a time talks to the compositor;
// a buffer is lent to one capture until its pixels are encoded, so overlapping calls get one each.
class Session {
public:
    // Runs `work` on the current connection, made (again) when there is none or it failed.
    template <class Work>
    auto with_connection(Work&& work) -> decltype(work(std::declval<const std::shared_ptr<Connection>&>())) {
        // talk_ is held for all of `work`, so `work` must not call with_connection again, which
        // would deadlock. Where both locks are held, talk_ is taken before mutex_. give_back needs
        // mutex_ alone, so a finished capture can be returned while another is still talking to
        // the compositor.
        std::lock_guard lock(talk_);
        std::shared_ptr<Connection> connection;
        {
            std::lock_guard kept(mutex_);
            if (!connection_ || connection_->gone()) {
                // Idle buffers belong to the failed connection and go with it. Buffers still lent
                // hold their own reference, so the old connection is closed when the last of them
                // is dropped. If connect fails, connection_ stays empty and the next call tries
                // again.
                idle_.clear();
                connection_.reset();
                auto made = connect();
                if (!made) return made.error();
                connection_ = std::move(made.value());
            }
            connection = connection_;
        }
        return work(connection);
    }

    // A buffer of `shape`, lent to the caller alone.
    Result<std::unique_ptr<ShmBuffer>> take(const std::shared_ptr<Connection>& connection,
                                            const BufferShape& shape) {
        {
            // Declared before the lock so that it is destroyed after it: unmapping the discarded
            // buffers happens with mutex_ already free.
            std::vector<std::unique_ptr<ShmBuffer>> dropped;
            std::lock_guard lock(mutex_);
            // give_back keeps only buffers of the shape asked for last.
            wanted_ = shape;
            for (auto& buffer : idle_) {
                if (buffer->connection == connection && buffer->shape == shape) {
                    std::swap(buffer, idle_.back());
                    auto found = std::move(idle_.back());
                    idle_.pop_back();
                    return found;
                }
            }
            // The output's size or format changed: the kept buffers fit nothing now.
            dropped.swap(idle_);
        }
        return make_buffer(connection, shape);
    }

    void give_back(std::unique_ptr<ShmBuffer> buffer) {
        std::lock_guard lock(mutex_);
        // A buffer from an earlier connection, of a shape no longer asked for, or beyond the two
        // kept is not stored; it is freed as the parameter goes away, after the lock is released.
        if (buffer->connection == connection_ && buffer->shape == wanted_ && idle_.size() < max_idle) {
            idle_.push_back(std::move(buffer));
        }
    }

private:
    static constexpr std::size_t max_idle = 2;
    std::mutex talk_;   // one exchange with the compositor at a time
    std::mutex mutex_;  // what is kept
    std::shared_ptr<Connection> connection_;
    std::vector<std::unique_ptr<ShmBuffer>> idle_;
    BufferShape wanted_;
};

Session& session() {
    static auto* kept = new Session;  // never destroyed: captures may still be returned at exit
    return *kept;
}

capture::Size picture_size_of(const OutputState& output) {
    // The mode is given as the hardware scans it, before the transform: a 1920x1080 panel turned
    // by 90 degrees is seen as 1080x1920.
    return capture::picture_size({output.mode_width, output.mode_height},
                                 capture::transform_from_wire(output.transform));
}

std::vector<DisplayInfo> described_outputs(const Connection& connection) {
    std::vector<DisplayInfo> displays;
    for (const auto& output : connection.outputs) {
        if (!output->described || output->mode_width == 0 || output->mode_height == 0) continue;
        const capture::Size size = picture_size_of(*output);
        // The index counts just the outputs that pass the test above; capture_on counts with the
        // same test, and the two must stay alike or an index would name another monitor. The first
        // two fields are 0 for each output, since the geometry event's x and y are not kept.
        displays.push_back({0, 0, size.width, size.height, static_cast<std::uint32_t>(displays.size())});
    }
    return displays;
}

// One frame's progress, filled in by its events.
struct FrameState {
    BufferShape shape;
    bool buffer_offered = false;
    std::uint32_t flags = 0;
    bool ready = false;
    bool failed = false;
};

const zwlr_screencopy_frame_v1_listener frame_listener{
    [](void* data, zwlr_screencopy_frame_v1* /*frame*/, std::uint32_t format, std::uint32_t width,
       std::uint32_t height, std::uint32_t stride) {
        auto* state = static_cast<FrameState*>(data);
        state->shape = {format, width, height, stride};
        state->buffer_offered = true;
    },
    [](void* data, zwlr_screencopy_frame_v1* /*frame*/, std::uint32_t flags) {
        static_cast<FrameState*>(data)->flags = flags;
    },
    [](void* data, zwlr_screencopy_frame_v1* /*frame*/, std::uint32_t /*sec_hi*/, std::uint32_t /*sec_lo*/,
       std::uint32_t /*nsec*/) { static_cast<FrameState*>(data)->ready = true; },
    [](void* data, zwlr_screencopy_frame_v1* /*frame*/) { static_cast<FrameState*>(data)->failed = true; },
};

// The buffer's pixels as the picture a person sees, into `out` (rows of width * 4 bytes).
void turn_upright(const std::uint8_t* source, std::size_t stride, const capture::Walk& walk,
                  capture::Size picture, std::uint8_t* out) {
    const auto row_bytes = static_cast<std::int64_t>(stride);
    // Byte distances in the buffer for one pixel right and one row down in the picture, signed
    // because a walk may run backwards. For 3x2 pixels with stride 16, a walk with origin (2,1),
    // column_x -1 and row_y -1 (a half turn) starts at byte 16 + 8 = 24 and steps by -4 and -16:
    // it reads bytes 24, 20, 16, then 8, 4, 0.
    const std::int64_t column_step = walk.column_y * row_bytes + std::int64_t{walk.column_x} * 4;
    const std::int64_t row_step = walk.row_y * row_bytes + std::int64_t{walk.row_x} * 4;
    const std::uint8_t* row_start =
        source + walk.origin_y * static_cast<std::int64_t>(stride) + walk.origin_x * 4;
    for (std::uint32_t y = 0; y < picture.height; ++y, row_start += row_step) {
        const std::uint8_t* pixel = row_start;
        auto* target = out + std::size_t{y} * picture.width * std::size_t{4};
        // Neighbours in the picture are neighbours in the buffer too, as when it is only upside
        // down, so a whole row is copied at once.
        if (column_step == 4) {
            std::memcpy(target, pixel, std::size_t{picture.width} * 4);
            continue;
        }
        // Each pixel's four bytes move without being reordered, so the buffer's channel layout
        // still holds for the turned picture.
        for (std::uint32_t x = 0; x < picture.width; ++x, pixel += column_step)
            std::memcpy(target + std::size_t{x} * 4, pixel, 4);
    }
}

using LentBuffer = std::shared_ptr<ShmBuffer>;

// A buffer of `shape` lent to one capture; back to the session when the last holder drops it.
Result<LentBuffer> lend(const std::shared_ptr<Connection>& connection, const BufferShape& shape) {
    auto taken = session().take(connection, shape);
    if (!taken) return taken.error();
    // The raw pointer leaves its unique_ptr and the deleter puts it back into one, so dropping the
    // last reference, on whatever thread, hands the buffer to give_back. Early returns in the copy
    // functions give it back the same way.
    return LentBuffer(taken.value().release(),
                      [](ShmBuffer* returned) { session().give_back(std::unique_ptr<ShmBuffer>(returned)); });
}

// An output's pixels as the compositor copied them, and how they lie in the buffer.
struct Copied {
    LentBuffer buffer;
    capture::Transform transform = capture::Transform::normal;
    bool y_inverted = false;
};

bool usable(const BufferShape& shape) {
    // The code that reads the pixels assumes four bytes for each, so a row of 1920 pixels needs a
    // stride of at least 7680; a longer one means padding at the end of the row.
    return shape.width != 0 && shape.height != 0 && shape.stride >= std::size_t{shape.width} * 4 &&
           layout_of(shape.format);
}

Result<Copied> copy_with_screencopy(const std::shared_ptr<Connection>& connection,
                                    const OutputState& output) {
    // Declared before the frame, so the frame is destroyed first and no event can reach a state
    // that is gone.
    FrameState state;
    // The 0 leaves the mouse pointer out of the picture.
    ScreencopyFrame frame(
        zwlr_screencopy_manager_v1_capture_output(connection->screencopy.get(), 0, output.output.get()));
    zwlr_screencopy_frame_v1_add_listener(frame.get(), &frame_listener, &state);
    if (auto status = dispatch_until(*connection, [&] { return state.buffer_offered || state.failed; });
        !status) {
        return status.error();
    }
    if (state.failed) return make_error("the Wayland compositor refused to copy the output");
    if (auto layout = layout_of(state.shape.format); !layout) return layout.error();
    if (!usable(state.shape)) return make_error("the Wayland compositor asked for an unusable buffer");
    auto lent = lend(connection, state.shape);
    if (!lent) return lent.error();
    // The copy is asked for only now, as the buffer must match the format, size and stride
    // announced by the buffer event.
    zwlr_screencopy_frame_v1_copy(frame.get(), lent.value()->buffer.get());
    if (auto status = dispatch_until(*connection, [&] { return state.ready || state.failed; }); !status) {
        return status.error();
    }
    if (state.failed) return make_error("the Wayland compositor could not copy the output");
    // This protocol reports no transform with the frame, so the output's own is used; the y-invert
    // flag is a separate matter and is passed on beside it.
    return Copied{std::move(lent.value()), capture::transform_from_wire(output.transform),
                  (state.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0};
}

// What an image copy session says its buffers must be.
struct CopySessionState {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> formats;
    bool described = false;
    bool stopped = false;
};

// The entries are buffer_size, shm_format, dmabuf_device, dmabuf_format, done and stopped. The
// dmabuf ones are ignored because the buffers here are shared memory. Formats add up, one event
// each, until done.
const ext_image_copy_capture_session_v1_listener copy_session_listener{
    [](void* data, ext_image_copy_capture_session_v1* /*session*/, std::uint32_t width,
       std::uint32_t height) {
        auto* state = static_cast<CopySessionState*>(data);
        state->width = width;
        state->height = height;
    },
    [](void* data, ext_image_copy_capture_session_v1* /*session*/, std::uint32_t format) {
        static_cast<CopySessionState*>(data)->formats.push_back(format);
    },
    [](void* /*data*/, ext_image_copy_capture_session_v1* /*session*/, wl_array* /*device*/) {},
    [](void* /*data*/, ext_image_copy_capture_session_v1* /*session*/, std::uint32_t /*format*/,
       wl_array* /*modifiers*/) {},
    [](void* data, ext_image_copy_capture_session_v1* /*session*/) {
        static_cast<CopySessionState*>(data)->described = true;
    },
    [](void* data, ext_image_copy_capture_session_v1* /*session*/) {
        static_cast<CopySessionState*>(data)->stopped = true;
    },
};

struct CopyFrameState {
    std::uint32_t transform = 0;
    bool ready = false;
    bool failed = false;
    std::uint32_t reason = 0;
};

const ext_image_copy_capture_frame_v1_listener copy_frame_listener{
    [](void* data, ext_image_copy_capture_frame_v1* /*frame*/, std::uint32_t transform) {
        static_cast<CopyFrameState*>(data)->transform = transform;
    },
    [](void* /*data*/, ext_image_copy_capture_frame_v1* /*frame*/, std::int32_t /*x*/, std::int32_t /*y*/,
       std::int32_t /*width*/, std::int32_t /*height*/) {},
    [](void* /*data*/, ext_image_copy_capture_frame_v1* /*frame*/, std::uint32_t /*sec_hi*/,
       std::uint32_t /*sec_lo*/, std::uint32_t /*nsec*/) {},
    [](void* data, ext_image_copy_capture_frame_v1* /*frame*/) {
        static_cast<CopyFrameState*>(data)->ready = true;
    },
    [](void* data, ext_image_copy_capture_frame_v1* /*frame*/, std::uint32_t reason) {
        auto* state = static_cast<CopyFrameState*>(data);
        state->failed = true;
        state->reason = reason;
    },
};

Result<Copied> copy_with_image_copy(const std::shared_ptr<Connection>& connection,
                                    const OutputState& output) {
    CaptureSource source(ext_output_image_capture_source_manager_v1_create_source(
        connection->output_sources.get(), output.output.get()));
    CopySessionState described;
    // No options are set, so the pointer is not painted in. The state is declared before the
    // session for the same reason as in copy_with_screencopy.
    CopyCaptureSession copy_session(
        ext_image_copy_capture_manager_v1_create_session(connection->image_copy.get(), source.get(), 0));
    ext_image_copy_capture_session_v1_add_listener(copy_session.get(), &copy_session_listener, &described);
    if (auto status = dispatch_until(*connection, [&] { return described.described || described.stopped; });
        !status) {
        return status.error();
    }
    if (described.stopped) return make_error("the Wayland compositor refused to copy the output");
    // The session names a size and formats but no stride, so rows are packed: 1920 pixels give
    // 7680 bytes.
    BufferShape shape{0, described.width, described.height, described.width * 4};
    for (const std::uint32_t format : described.formats) {
        if (layout_of(format)) {
            shape.format = format;
            break;
        }
    }
    if (!usable(shape))
        return make_error("the Wayland compositor offers no buffer format the player can encode");
    auto lent = lend(connection, shape);
    if (!lent) return lent.error();
    CopyFrameState state;
    // A frame serves one capture: the buffer is attached and damaged first, then capture is sent,
    // and the compositor answers with ready or failed.
    CopyCaptureFrame frame(ext_image_copy_capture_session_v1_create_frame(copy_session.get()));
    ext_image_copy_capture_frame_v1_add_listener(frame.get(), &copy_frame_listener, &state);
    ext_image_copy_capture_frame_v1_attach_buffer(frame.get(), lent.value()->buffer.get());
    // The whole area is declared out of date, as the buffer is fresh or holds an earlier picture;
    // otherwise the compositor could leave old pixels in place.
    ext_image_copy_capture_frame_v1_damage_buffer(frame.get(), 0, 0, static_cast<std::int32_t>(shape.width),
                                                  static_cast<std::int32_t>(shape.height));
    ext_image_copy_capture_frame_v1_capture(frame.get());
    if (auto status = dispatch_until(*connection, [&] { return state.ready || state.failed; }); !status) {
        return status.error();
    }
    if (state.failed) {
        return make_error("the Wayland compositor could not copy the output (reason " +
                          std::to_string(state.reason) + ")");
    }
    // Here the frame itself tells its transform, so the output's is not used. The protocol has no
    // upside-down flag, hence false.
    return Copied{std::move(lent.value()),
                  capture::transform_from_wire(static_cast<std::int32_t>(state.transform)), false};
}

Result<Capture> capture_on(const std::shared_ptr<Connection>& connection, const DisplayInfo& display) {
    // Outputs come and go: a fresh look at them before the frame is asked for.
    if (auto status = roundtrip(*connection); !status) return status.error();
    const capture::WaylandOffers offers{connection->image_copy && connection->output_sources,
                                        static_cast<bool>(connection->screencopy), portal_reachable()};
    const capture::Method method = capture::choose(capture::DisplayClient::wayland, offers);
    if (method == capture::Method::desktop_portal) return portal_capture_display(display);
    if (method == capture::Method::none) {
        return make_error(
            "the Wayland compositor offers no screen capture to its clients "
            "(neither ext-image-copy-capture-v1 nor wlr-screencopy-unstable-v1)");
    }
    if (!connection->shm) return make_error("the Wayland compositor offers no shared memory (wl_shm)");
    const OutputState* output = nullptr;
    std::uint32_t seen = 0;
    for (const auto& candidate : connection->outputs) {
        if (!candidate->described || candidate->mode_width == 0 || candidate->mode_height == 0) continue;
        if (seen++ == display.index) {
            output = candidate.get();
            break;
        }
    }
    if (output == nullptr) return make_error("the display is gone");

    auto copied = method == capture::Method::ext_image_copy_capture
                      ? copy_with_image_copy(connection, *output)
                      : copy_with_screencopy(connection, *output);
    if (!copied) return copied.error();
    ShmBuffer& lent = *copied->buffer;
    const BufferShape& shape = lent.shape;
    const capture::Size buffer_size{shape.width, shape.height};
    const capture::Walk walk = capture::walk(buffer_size, copied->transform, copied->y_inverted);
    const capture::Size picture = capture::picture_size(buffer_size, copied->transform);
    const auto* pixels = static_cast<const std::uint8_t*>(lent.mapping.address);

    Capture capture;
    capture.width = picture.width;
    capture.height = picture.height;
    capture.layout = layout_of(shape.format).value();
    if (walk.identity()) {
        // Encoded where the compositor put it.
        capture.stride = shape.stride;
        capture.pixels = {pixels, shape.bytes()};
    } else {
        // Turned the way the output shows it: the one pass over the pixels this needs.
        capture.stride = std::size_t{picture.width} * 4;
        // A reused buffer keeps this vector's memory, so later turned captures of the same shape
        // need no new allocation.
        lent.upright.resize(capture.stride * picture.height);
        turn_upright(pixels, shape.stride, walk, picture, lent.upright.data());
        capture.pixels = lent.upright;
    }
    // capture.pixels only points into the mapping or `upright`. This reference keeps both alive
    // and off the idle list until the caller drops the capture.
    capture.buffer = std::move(copied->buffer);
    return capture;
}

}  // namespace

Result<std::vector<DisplayInfo>> wayland_list_displays() {
    return session().with_connection(
        [](const std::shared_ptr<Connection>& connection) -> Result<std::vector<DisplayInfo>> {
            // Picks up monitors added or removed since the last call, as events are read only
            // while some call is waiting here.
            if (auto status = roundtrip(*connection); !status) return status.error();
            return described_outputs(*connection);
        });
}

Result<Capture> wayland_capture_display(const DisplayInfo& display) {
    // talk_ is released on return, so the caller can encode the pixels while the next capture
    // already runs on another buffer.
    return session().with_connection(
        [&](const std::shared_ptr<Connection>& connection) { return capture_on(connection, display); });
}

}  // namespace glow::platform
