#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/commands.hpp"
#include "core/base64.hpp"
#include "core/png.hpp"
#include "platform/blocking.hpp"
#include "platform/screen_capture.hpp"

namespace glow::commands {
namespace {

using namespace asio::experimental::awaitable_operators;

// The encoding's own buffers: the two bands' compressed data and the PNG file. They are kept from
// one call to the next, as the capture keeps its segment: megabytes mapped afresh on two workers
// at once (first-touch page faults, and unmaps that interrupt the other worker) cost more than
// the compression itself.
struct EncodeBuffers {
    png::Band bands[2];
    std::vector<std::uint8_t> png;
};

// One set is kept; a call that overlaps another works with a fresh set, and the first set given
// back is kept.
class KeptBuffers {
public:
    struct Lease {
        std::unique_ptr<EncodeBuffers> buffers;
        ~Lease() { instance().give_back(std::move(buffers)); }
        Lease(std::unique_ptr<EncodeBuffers> taken) : buffers(std::move(taken)) {}  // NOLINT
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
    };

    static Lease take() {
        auto& self = instance();
        std::lock_guard lock(self.mutex_);
        return self.kept_ ? std::move(self.kept_) : std::make_unique<EncodeBuffers>();
    }

private:
    static KeptBuffers& instance() {
        static KeptBuffers kept;
        return kept;
    }
    void give_back(std::unique_ptr<EncodeBuffers> buffers) {
        std::lock_guard lock(mutex_);
        if (!kept_) kept_ = std::move(buffers);
    }

    std::mutex mutex_;
    std::unique_ptr<EncodeBuffers> kept_;
};

// The upper and lower half of the image are filtered and compressed as two bands at once on the
// worker pool (one per core on our machines) and joined into one PNG.
// (The result is optional: the operators need a default-constructible one.)
asio::awaitable<std::optional<Status>> compress(const png::ImageView& image, std::uint32_t first,
                                                std::uint32_t end, bool last, png::Band& band) {
    // A band would start inline on the thread that spawns it, and the second only after the first
    // had ended; queued, both start at once.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return png::compress_band(image, first, end, last, band);
}

asio::awaitable<Status> encode_png(const png::ImageView& image, EncodeBuffers& buffers) {
    if (image.height < 64) {
        auto file = png::encode(image);
        if (!file) co_return file.error();
        buffers.png = std::move(file).value();
        co_return ok_status();
    }
    const std::uint32_t middle = image.height / 2;
    // Each operand is spawned on this coroutine's executor, the worker pool.
    auto [upper, lower] = co_await (compress(image, 0, middle, false, buffers.bands[0]) &&
                                    compress(image, middle, image.height, true, buffers.bands[1]));
    if (!*upper) co_return *upper;
    if (!*lower) co_return *lower;
    co_return png::assemble(image, buffers.bands, buffers.png);
}

// The first display's pixels. Listing and capturing wait for the display server (on a Wayland
// desktop, for the portal's answer too, up to seconds), so this runs on the pool for blocking work.
Result<platform::Capture> capture_first_display() {
    auto displays = platform::list_displays();
    if (!displays) return make_error("Failed to get screens: " + displays.error_text());
    if (displays->empty()) return make_error("No screens found");
    auto capture = platform::capture_display(displays->front());
    if (!capture) return make_error("Failed to capture screen: " + capture.error_text());
    return capture;
}

}  // namespace

asio::awaitable<Result<std::string>> take_screenshot(Context context) {
    // Each awaited operation is a statement of its own (GCC 12 and lambda temporaries inside
    // co_await). The encoding is computation: it stays on the worker pool.
    auto capturing = platform::run_blocking(context.blocking, [] { return capture_first_display(); });
    auto capture = std::move(*co_await std::move(capturing));
    if (!capture) co_return capture.error();

    // The screen's pixels go into the filter pass as captured; the conversion to RGBA happens there,
    // a row at a time.
    const png::ImageView image = capture->image();
    auto buffers = KeptBuffers::take();
    auto encoded = co_await encode_png(image, *buffers.buffers);
    capture->buffer.reset();  // the capture buffer is free for the next call while the text is built
    if (!encoded) co_return make_error("Failed to encode PNG: " + encoded.error_text());

    static constexpr std::string_view prefix = "data:image/png;base64,";
    const auto& file = buffers.buffers->png;
    std::string url;
    url.reserve(prefix.size() + (file.size() + 2) / 3 * 4);
    url += prefix;
    append_base64(url, file);
    co_return url;
}

}  // namespace glow::commands
