/*
 * Checks the decisions around taking a screenshot, from the environment to the order in which
 * pixels are read. First the display client is worked out, then a capture method is chosen from
 * what the compositor offers, then the display's part of a portal picture is found. The last tests
 * map a transformed buffer to an upright picture through picture_size() and walk(). The functions
 * under test take plain values, so no display server is needed.
 */
#include "core/capture_route.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glow::capture {
namespace {

// An empty WAYLAND_DISPLAY means X11 whatever GDK_BACKEND says. Otherwise the first entry of the
// comma-separated list decides in these rows: "x11,wayland" gives X11 and "wayland,x11" gives
// Wayland. An empty list, "*" and an empty first entry, as in ",x11", give Wayland.
TEST(CaptureRoute, ClientFromEnvironmentFollowsGdksOrder) {
    struct Case {
        std::string_view wayland_display;
        std::string_view gdk_backend;
        DisplayClient expected;
    };
    const std::vector<Case> cases{
        {"", "", DisplayClient::x11},
        {"", "wayland", DisplayClient::x11},  // nothing to connect to
        {"wayland-1", "", DisplayClient::wayland},
        {"wayland-1", "*", DisplayClient::wayland},
        {"wayland-1", "wayland", DisplayClient::wayland},
        {"wayland-1", "wayland,x11", DisplayClient::wayland},
        {"wayland-1", "x11", DisplayClient::x11},
        {"wayland-1", "x11,wayland", DisplayClient::x11},
        {"/run/user/1000/wayland-0", ",x11", DisplayClient::wayland},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client_from_environment(c.wayland_display, c.gdk_backend), c.expected)
            << "WAYLAND_DISPLAY=" << c.wayland_display << " GDK_BACKEND=" << c.gdk_backend;
    }
}

// The client is judged before the offers, so an X11 or unknown client gets x11_shm even when the
// compositor offers more. For Wayland the order is ext_image_copy_capture, wlr_screencopy,
// desktop_portal, then none.
TEST(CaptureRoute, MethodByClientAndOffers) {
    struct Case {
        DisplayClient client;
        // Written as ext_image_copy_capture, wlr_screencopy, portal. Rows that leave out the last
        // one rely on it being false by default: {false, false} expects Method::none.
        WaylandOffers offers;
        Method expected;
    };
    const std::vector<Case> cases{
        {DisplayClient::x11, {}, Method::x11_shm},
        {DisplayClient::x11, {true, true}, Method::x11_shm},  // an X11 shell never asks the compositor
        {DisplayClient::unknown, {true, true}, Method::x11_shm},
        {DisplayClient::wayland, {true, true}, Method::ext_image_copy_capture},
        {DisplayClient::wayland, {true, false}, Method::ext_image_copy_capture},
        {DisplayClient::wayland, {false, true}, Method::wlr_screencopy},
        {DisplayClient::wayland, {false, false}, Method::none},  // never falls back to XWayland
        {DisplayClient::wayland, {false, false, true}, Method::desktop_portal},
        {DisplayClient::wayland, {false, true, true}, Method::wlr_screencopy},  // no portal round trip
        {DisplayClient::wayland, {true, false, true}, Method::ext_image_copy_capture},
        {DisplayClient::x11, {false, false, true}, Method::x11_shm},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose(c.client, c.offers), c.expected)
            << static_cast<int>(c.client) << " " << c.offers.ext_image_copy_capture
            << c.offers.wlr_screencopy;
    }
}

// The comparison is exact and looks at the first entry alone: "YES" is refused, and so is a "yes"
// in second place. An empty list grants nothing.
TEST(CaptureRoute, PortalGrantIsTheFirstAnswerYes) {
    struct Case {
        std::vector<std::string> permissions;
        bool granted;
    };
    const std::vector<Case> cases{
        {{}, false},      {{"yes"}, true},        {{"no"}, false},       {{"ask"}, false},
        {{"YES"}, false}, {{"no", "yes"}, false}, {{"yes", "no"}, true}, {{""}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(portal_grants(c.permissions), c.granted) << c.permissions.size();
    }
}

// The display's rectangle is cut out when it lies wholly inside the picture; otherwise the whole
// picture is taken. At x = 1921 the right edge would be 1921 + 1920 = 3841, one more than 3840. In
// the last row a 32-bit sum of 2147483647 and 4294967295 would wrap to 2147483646 and seem to fit,
// so the check needs wider arithmetic.
TEST(CaptureRoute, DisplayAreaInThePortalsPicture) {
    struct Case {
        Size picture;
        std::int32_t x;
        std::int32_t y;
        Size display;
        Area expected;
    };
    const std::vector<Case> cases{
        {{1920, 1080}, 0, 0, {1920, 1080}, {0, 0, {1920, 1080}}},
        {{3840, 1080}, 0, 0, {1920, 1080}, {0, 0, {1920, 1080}}},        // two side by side
        {{3840, 1080}, 1920, 0, {1920, 1080}, {1920, 0, {1920, 1080}}},  // the first is on the right
        {{1920, 2160}, 0, 1080, {1920, 1080}, {0, 1080, {1920, 1080}}},
        {{1920, 1080}, 0, 0, {3840, 2160}, {0, 0, {1920, 1080}}},     // scaled down: taken whole
        {{3840, 1080}, 1921, 0, {1920, 1080}, {0, 0, {3840, 1080}}},  // one column past the edge
        {{3840, 1080}, -1, 0, {1920, 1080}, {0, 0, {3840, 1080}}},
        {{1920, 1080}, 0, 0, {0, 0}, {0, 0, {1920, 1080}}},
        {{4294967295U, 1}, 2147483647, 0, {4294967295U, 1}, {0, 0, {4294967295U, 1}}},  // no wrap
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_area(c.picture, c.x, c.y, c.display), c.expected)
            << c.picture.width << "x" << c.picture.height << " at " << c.x << "," << c.y;
    }
}

TEST(CaptureRoute, TransformFromWire) {
    // The enumerators must keep the wire values 0 to 7, as the number is compared after a round
    // trip through the enum.
    for (std::int32_t value = 0; value < 8; ++value) {
        EXPECT_EQ(static_cast<std::int32_t>(transform_from_wire(value)), value);
    }
    // Values on either side of the range fall back to normal instead of becoming an enumerator
    // that does not exist.
    EXPECT_EQ(transform_from_wire(-1), Transform::normal);
    EXPECT_EQ(transform_from_wire(8), Transform::normal);
}

// The picture read from a 3 x 2 buffer whose pixels are the letters
//   a b c
//   d e f
std::vector<std::string> picture(Transform transform, bool y_inverted) {
    const Size buffer{3, 2};
    const char* const pixels = "abcdef";
    // A quarter turn swaps the sides, so the 3 x 2 buffer yields a picture 2 wide and 3 high.
    const Size size = picture_size(buffer, transform);
    const Walk w = walk(buffer, transform, y_inverted);
    std::vector<std::string> rows;
    for (std::int64_t y = 0; y < size.height; ++y) {
        std::string row;
        for (std::int64_t x = 0; x < size.width; ++x) {
            // The walk gives a start pixel plus one step per picture column and one per row, in
            // buffer coordinates. For rotated_90 the expected rows imply start (0, 1), column step
            // (0, -1) and row step (1, 0); picture pixel (1, 2) then reads buffer (2, 0), the
            // letter c.
            const std::int64_t sx = w.origin_x + x * w.column_x + y * w.row_x;
            const std::int64_t sy = w.origin_y + x * w.column_y + y * w.row_y;
            // Tested before indexing, so a wrong walk gives a row that matches no expectation
            // instead of a read past the letters.
            if (sx < 0 || sy < 0 || sx >= buffer.width || sy >= buffer.height) return {"outside the buffer"};
            row += pixels[sy * buffer.width + sx];
        }
        rows.push_back(row);
    }
    return rows;
}

// Inversion is undone in the buffer before the transform is applied. For rotated_90 the buffer is
// first taken as "def", "abc", and turning that gives "ad", "be", "cf". Turning first and
// reversing the rows afterwards would give "fc", "eb", "da".
TEST(CaptureRoute, PictureOfEachTransform) {
    struct Case {
        Transform transform;
        bool y_inverted;
        std::vector<std::string> expected;
    };
    using enum Transform;
    const std::vector<Case> cases{
        {normal, false, {"abc", "def"}},      {rotated_90, false, {"da", "eb", "fc"}},
        {rotated_180, false, {"fed", "cba"}}, {rotated_270, false, {"cf", "be", "ad"}},
        {flipped, false, {"cba", "fed"}},     {flipped_90, false, {"ad", "be", "cf"}},
        {flipped_180, false, {"def", "abc"}}, {flipped_270, false, {"fc", "eb", "da"}},
        {normal, true, {"def", "abc"}},       {rotated_90, true, {"ad", "be", "cf"}},
        {rotated_180, true, {"cba", "fed"}},  {flipped, true, {"fed", "cba"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(picture(c.transform, c.y_inverted), c.expected)
            << static_cast<int>(c.transform) << (c.y_inverted ? " y-inverted" : "");
    }
}

// A walk that counts as identity lets the buffer be used without rearranging. Size alone cannot
// tell: flipped_180 keeps 1920 x 1080 and still moves pixels.
TEST(CaptureRoute, OnlyTheUntransformedBufferIsUsedInPlace) {
    EXPECT_TRUE(walk({1920, 1080}, Transform::normal, false).identity());
    EXPECT_FALSE(walk({1920, 1080}, Transform::normal, true).identity());
    for (int t = 1; t < 8; ++t)
        EXPECT_FALSE(walk({1920, 1080}, static_cast<Transform>(t), false).identity()) << t;
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(picture_size({1920, 1080}, Transform::rotated_90), (Size{1080, 1920}));
    EXPECT_EQ(picture_size({1920, 1080}, Transform::flipped_180), (Size{1920, 1080}));
}

}  // namespace
}  // namespace glow::capture
