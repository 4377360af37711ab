#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Which way a screen capture goes, decided from what the session offers, and how a captured
// buffer maps onto the picture a person sees on that output.
namespace glow::capture {

// The display server the shell's own windows are clients of.
enum class DisplayClient { unknown, x11, wayland };

// What the Wayland compositor advertises to clients.
struct WaylandOffers {
    bool ext_image_copy_capture = false;  // ext-image-copy-capture-v1 with an output source
    bool wlr_screencopy = false;          // wlr-screencopy-unstable-v1
    // A session bus where the desktop portal may answer (GNOME's compositor lends its screen to
    // clients only through the portal's Screenshot call).
    bool desktop_portal = false;
};

enum class Method { x11_shm, ext_image_copy_capture, wlr_screencopy, desktop_portal, none };

// A shell that is not told where its windows live decides as GDK would: Wayland when a Wayland
// display is named and GDK_BACKEND does not put another backend first.
DisplayClient client_from_environment(std::string_view wayland_display, std::string_view gdk_backend);

// The X server is only asked when the shell itself is an X11 client: under Wayland, an X capture
// (through XWayland) sees X clients only, not the screen.
Method choose(DisplayClient client, const WaylandOffers& offers);

// wl_output's transform: the rotation (counter-clockwise, in quarter turns) and the mirroring
// the compositor applied to what is shown when it drew the output's buffer.
enum class Transform : std::uint8_t {
    normal = 0,
    rotated_90,
    rotated_180,
    rotated_270,
    flipped,
    flipped_90,
    flipped_180,
    flipped_270,
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The picture's size for a buffer of `buffer` pixels on an output with `transform`.
Size picture_size(Size buffer, Transform transform);

// Where the picture's pixels are read in the captured buffer: pixel (x, y) of the picture is the
// buffer's pixel (origin_x + x * column_x + y * row_x, origin_y + x * column_y + y * row_y).
// `y_inverted`: the compositor delivered the buffer bottom row first.
struct Walk {
    std::int64_t origin_x = 0;
    std::int64_t origin_y = 0;
    std::int32_t column_x = 1;  // one step right in the picture
    std::int32_t column_y = 0;
    std::int32_t row_x = 0;  // one step down in the picture
    std::int32_t row_y = 1;
    friend bool operator==(const Walk&, const Walk&) = default;

    // The buffer is already the picture, row for row: it can be encoded where it lies.
    [[nodiscard]] bool identity() const { return *this == Walk{}; }
};

Walk walk(Size buffer, Transform transform, bool y_inverted);

// A wl_output transform value as sent by the compositor; values outside the enumeration are
// taken as no transform.
Transform transform_from_wire(std::int32_t value);

// The portal's permission store lists, per application, the answers it keeps for one use; the
// screenshot is the player's only when the first is "yes" (anything else would make the portal
// ask on the kiosk's screen).
bool portal_grants(const std::vector<std::string>& permissions);

struct Area {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    Size size;
    friend bool operator==(const Area&, const Area&) = default;
};

// The portal's picture covers every monitor; the part shown on the display at (x, y) sized
// `display` is taken when it lies wholly inside. A picture that does not hold it (another scale,
// a layout changed meanwhile) is taken whole.
Area display_area(Size picture, std::int32_t x, std::int32_t y, Size display);

}  // namespace glow::capture
