#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/capture_route.hpp"
#include "core/png.hpp"
#include "core/result.hpp"

namespace glow::platform {

// One display as the OS lists it, in device pixels.
struct DisplayInfo {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t index = 0;  // Wayland: its place among the compositor's outputs (found again by it)
};

// Pixels of a capture as the screen holds them: 32-bit words in `layout`, rows top to bottom,
// `stride` bytes apart. They live in a buffer kept between calls (the X shared-memory segment,
// the GDI DIB section); `buffer` lends it to this capture alone and hands it back when the
// capture is dropped, so drop it as soon as the pixels are encoded.
struct Capture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    png::PixelLayout layout;
    std::span<const std::uint8_t> pixels;
    std::shared_ptr<const void> buffer;

    [[nodiscard]] png::ImageView image() const { return {width, height, pixels, layout, stride}; }
    // A copy as RGBA bytes without padding.
    [[nodiscard]] std::vector<std::uint8_t> rgba() const;
};

// Where the shell's own windows live (told once the toolkit has opened its display). Captures go
// through that display server: on Linux, the X server only for an X11 client, the compositor's
// capture protocols for a Wayland one. Untold, the environment decides as the toolkit would.
#if defined(__linux__)
void set_display_client(capture::DisplayClient client);
#endif

// The displays in the OS's enumeration order (X11: the RandR monitors of the default screen;
// Wayland: the compositor's outputs in the order it announced them, sized as shown after their
// transform; Windows: EnumDisplayMonitors), sized in device pixels whatever scaling applies.
Result<std::vector<DisplayInfo>> list_displays();

// The whole display at device resolution; the screen is opaque (alpha 255). Setting up a capture
// costs far more than the copy itself (fresh shared pages fault in on first touch), so the
// connection and the buffers are kept from one call to the next and made again when the display's
// size or format changes or its server went away. Calls may overlap from any threads: each gets
// a buffer no other call uses until it is dropped.
Result<Capture> capture_display(const DisplayInfo& display);

inline std::vector<std::uint8_t> Capture::rgba() const {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        png::convert_row(pixels.data() + y * stride, width, layout, out.data() + std::size_t{y} * width * 4);
    }
    return out;
}

}  // namespace glow::platform
