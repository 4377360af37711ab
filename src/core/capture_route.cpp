/*
 * Chooses the capture method from the session's display server and the compositor's offers, then
 * works out the geometry of the result. For a captured buffer, picture_size gives the upright size
 * and walk the start and steps for reading its pixels, both from the same Transform. For a portal
 * picture, display_area finds the part that belongs to one display. Everything here is computed
 * from the arguments alone, with no shared state.
 */
#include "core/capture_route.hpp"

namespace glow::capture {

DisplayClient client_from_environment(std::string_view wayland_display, std::string_view gdk_backend) {
    if (wayland_display.empty()) return DisplayClient::x11;
    // GDK_BACKEND is a comma-separated preference list; "*" or an empty value leaves GDK's own order,
    // which puts Wayland first.
    const std::string_view first = gdk_backend.substr(0, gdk_backend.find(','));
    // Only the first entry counts: "wayland,x11" gives wayland, "x11,wayland" gives x11. Any other
    // backend name is also taken as x11.
    if (first.empty() || first == "*" || first == "wayland") return DisplayClient::wayland;
    return DisplayClient::x11;
}

Method choose(DisplayClient client, const WaylandOffers& offers) {
    switch (client) {
        case DisplayClient::x11:
        case DisplayClient::unknown:
            return Method::x11_shm;
        case DisplayClient::wayland:
            // The order of these checks is the order of preference; the portal is used only when
            // neither direct protocol is offered.
            if (offers.ext_image_copy_capture) return Method::ext_image_copy_capture;
            if (offers.wlr_screencopy) return Method::wlr_screencopy;
            if (offers.desktop_portal) return Method::desktop_portal;
            return Method::none;
    }
    return Method::none;
}

Transform transform_from_wire(std::int32_t value) {
    // The check must come before the cast. A value such as 8 would match no case in source_of, and
    // every picture pixel would then be read from the same buffer pixel.
    if (value < 0 || value > 7) return Transform::normal;
    return static_cast<Transform>(value);
}

bool portal_grants(const std::vector<std::string>& permissions) {
    return !permissions.empty() && permissions.front() == "yes";
}

Area display_area(Size picture, std::int32_t x, std::int32_t y, Size display) {
    const Area whole{0, 0, picture};
    if (x < 0 || y < 0 || display.width == 0 || display.height == 0) return whole;
    // Summed in 64 bits, since x plus width can exceed 32 bits and wrap to a small value that
    // seems to fit. In a 3840 x 1080 picture, a 1920 x 1080 display at x = 1920 ends at exactly
    // 3840 and is cut out; at x = 1921 the whole picture is returned.
    const std::uint64_t right = std::uint64_t{static_cast<std::uint32_t>(x)} + display.width;
    const std::uint64_t bottom = std::uint64_t{static_cast<std::uint32_t>(y)} + display.height;
    if (right > picture.width || bottom > picture.height) return whole;
    return Area{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), display};
}

namespace {

// Relies on the numbering of Transform: the odd values 1, 3, 5 and 7 are the turns by 90 or 270
// degrees, which swap width and height.
bool quarter_turned(Transform transform) {
    return (static_cast<int>(transform) & 1) != 0;
}

}  // namespace

Size picture_size(Size buffer, Transform transform) {
    return quarter_turned(transform) ? Size{buffer.height, buffer.width} : buffer;
}

namespace {

struct Point {
    std::int64_t x;
    std::int64_t y;
};

// The buffer pixel shown at picture pixel (x, y). The compositor drew the picture into the buffer
// mirrored (around the vertical axis) first, then turned counter-clockwise; this undoes both.
Point source_of(Size buffer, Transform transform, bool y_inverted, std::int64_t x, std::int64_t y) {
    // Signed 64-bit copies, because walk also probes (1, 0) and (0, 1), which lie outside a buffer
    // one pixel wide or high; the results may then be -1 and must not wrap.
    const std::int64_t w = buffer.width;
    const std::int64_t h = buffer.height;
    Point p{};
    switch (transform) {
        case Transform::normal:
            p = {x, y};
            break;
        case Transform::rotated_90:
            p = {y, h - 1 - x};
            break;
        case Transform::rotated_180:
            p = {w - 1 - x, h - 1 - y};
            break;
        case Transform::rotated_270:
            p = {w - 1 - y, x};
            break;
        case Transform::flipped:
            p = {w - 1 - x, y};
            break;
        case Transform::flipped_90:
            p = {y, x};
            break;
        case Transform::flipped_180:
            p = {x, h - 1 - y};
            break;
        case Transform::flipped_270:
            p = {w - 1 - y, h - 1 - x};
            break;
    }
    // Comes last because it concerns the buffer's own rows, whatever the transform was. Together
    // with flipped_180 the two reversals cancel out and the walk is the identity.
    if (y_inverted) p.y = h - 1 - p.y;
    return p;
}

}  // namespace

// Each transform maps pixels linearly, so three probes describe it fully. For a 1920 x 1080 buffer
// with rotated_90 the origin is (0, 1079), a step right in the picture is (0, -1) in the buffer,
// and a step down is (1, 0).
Walk walk(Size buffer, Transform transform, bool y_inverted) {
    const Point origin = source_of(buffer, transform, y_inverted, 0, 0);
    const Point right = source_of(buffer, transform, y_inverted, 1, 0);
    const Point down = source_of(buffer, transform, y_inverted, 0, 1);
    return Walk{origin.x,
                origin.y,
                static_cast<std::int32_t>(right.x - origin.x),
                static_cast<std::int32_t>(right.y - origin.y),
                static_cast<std::int32_t>(down.x - origin.x),
                static_cast<std::int32_t>(down.y - origin.y)};
}

}  // namespace glow::capture
