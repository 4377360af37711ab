#pragma once

#include <cstdint>
#include <vector>

#include "core/result.hpp"

namespace glow::platform {

// One display as the OS lists it, in device pixels.
struct DisplayInfo {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Pixels of a capture: RGBA, 8 bits a channel, rows top to bottom without padding.
struct Capture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The displays in the OS's enumeration order (X11: the RandR monitors of the default screen;
// Windows: EnumDisplayMonitors), sized in device pixels whatever scaling applies.
Result<std::vector<DisplayInfo>> list_displays();

// The whole display at device resolution; opaque pixels get alpha 255. Each call opens what it
// needs and closes it, so calls on different threads do not share anything.
Result<Capture> capture_display(const DisplayInfo& display);

}  // namespace glow::platform
