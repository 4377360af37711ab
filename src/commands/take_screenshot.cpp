#include <asio/experimental/awaitable_operators.hpp>
#include <optional>

#include "commands/commands.hpp"
#include "core/base64.hpp"
#include "core/png.hpp"
#include "platform/screen_capture.hpp"

namespace glow::commands {
namespace {

using namespace asio::experimental::awaitable_operators;

// The upper and lower half of the image are filtered and compressed as two bands at once on the
// worker pool (one per core on our machines) and joined into one PNG.
asio::awaitable<std::optional<Result<png::Band>>> compress(const png::ImageView& image, std::uint32_t first,
                                                           std::uint32_t end, bool last) {
    co_return png::compress_band(image, first, end, last);
}

asio::awaitable<Result<std::vector<std::uint8_t>>> encode_png(const png::ImageView& image) {
    if (image.height < 64) co_return png::encode(image);
    const std::uint32_t middle = image.height / 2;
    // Each operand is spawned on this coroutine's executor, the worker pool, so both run at once.
    auto [upper, lower] =
        co_await (compress(image, 0, middle, false) && compress(image, middle, image.height, true));
    if (!*upper) co_return upper->error();
    if (!*lower) co_return lower->error();
    const png::Band bands[2] = {std::move(upper->value()), std::move(lower->value())};
    co_return png::assemble(image, bands);
}

}  // namespace

asio::awaitable<Result<std::string>> take_screenshot(Context /*context*/) {
    std::optional<platform::DisplayInfo> first;
    {
        auto displays = platform::list_displays();
        if (!displays) co_return make_error("Failed to get screens: " + displays.error_text());
        if (displays->empty()) co_return make_error("No screens found");
        first = displays->front();
    }
    auto capture = platform::capture_display(*first);
    if (!capture) co_return make_error("Failed to capture screen: " + capture.error_text());

    // The screen's pixels go into the filter pass as captured; the conversion to RGBA happens there,
    // a row at a time.
    const png::ImageView image = capture->image();
    auto encoded = co_await encode_png(image);
    capture->buffer.reset();  // the capture buffer is free for the next call while the text is built
    if (!encoded) co_return make_error("Failed to encode PNG: " + encoded.error_text());

    static constexpr std::string_view prefix = "data:image/png;base64,";
    std::string url;
    url.reserve(prefix.size() + (encoded->size() + 2) / 3 * 4);
    url += prefix;
    append_base64(url, *encoded);
    co_return url;
}

}  // namespace glow::commands
