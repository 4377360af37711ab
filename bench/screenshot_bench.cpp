// Screenshot micro-benchmark (run it through bench/screenshot.sh, which starts one Xvfb per screen
// size): puts a mixed frame the size of the screen on it (left half photographic, right half flat
// UI with text), then times
//   - take_screenshot, from the call to the finished data URL (worker pool of 2, as in the shell),
//   - its stages: the X capture alone, the PNG encoding alone (one thread), Base64,
//   - libpng at its default settings on the same pixels,
//   - ImageMagick's `import -window root png:-` on the same display,
// and prints Markdown table rows (min / median / max, with the load average before and after).
//   screenshot_bench [runs] [--header]
// Measured here only, never asserted in tests.
#include <png.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "core/base64.hpp"
#include "core/png.hpp"
#include "platform/screen_capture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// main overwrites both before the frame is built; the buffer size, the pixel offsets and the
// window all depend on them, so they must not change after that.
int width = 1920, height = 1080;  // the screen's, read at start

// Mixes the bits with wrapping unsigned arithmetic and no state, so every run draws the same
// frame. Zero maps to zero.
std::uint32_t hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// A repeatable value from 0 to 1 for one grid point: the low 16 bits of the hash divided by 65535,
// so both ends can occur. The casts let the products wrap without signed overflow.
double lattice(int x, int y, std::uint32_t seed) {
    return (hash(static_cast<std::uint32_t>(x) * 73856093U ^ static_cast<std::uint32_t>(y) * 19349663U ^
                 seed) &
            0xFFFF) /
           65535.0;
}

// Smooth value noise over several octaves: soft gradients with detail, like a photograph.
double value_noise(double x, double y, std::uint32_t seed) {
    // The grid cells shrink from 256 pixels in the first octave to 8 in the sixth, as scale
    // doubles from 1/256 to 1/8, while each octave weighs 0.55 of the one before.
    double total = 0, amplitude = 1, norm = 0, scale = 1.0 / 256;
    for (int octave = 0; octave < 6; ++octave) {
        const double fx = x * scale, fy = y * scale;
        const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
        const double tx = fx - ix, ty = fy - iy;
        // Smoothstep weights: 0, 0.5 and 1 stay put, 0.25 becomes about 0.156. The slope is zero
        // at both ends, which avoids visible creases along the cell edges.
        const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        const double a = lattice(ix, iy, seed + octave), b = lattice(ix + 1, iy, seed + octave);
        const double c = lattice(ix, iy + 1, seed + octave), d = lattice(ix + 1, iy + 1, seed + octave);
        total += amplitude * ((a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy);
        norm += amplitude;
        amplitude *= 0.55;
        scale *= 2;
    }
    // Dividing by the summed weights makes this a weighted mean, so it stays within 0 to 1
    // whatever the number of octaves.
    return total / norm;
}

// B G R X rows, as the X server holds a depth-24 screen.
std::vector<std::uint8_t> mixed_frame() {
    std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const auto put = [&](int x, int y, int r, int g, int b) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;  // cards below a short screen
        // Rows are packed without padding: on a screen 1920 wide, pixel (10, 2) starts at byte (2
        // * 1920 + 10) * 4 = 15400.
        std::uint8_t* p = &bgrx[(std::size_t(y) * width + x) * 4];
        // The grain can push a channel to -3 or 258; without the clamp the cast would wrap it to
        // the opposite extreme.
        p[0] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
        p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
        p[2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
        p[3] = 0;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            // l feeds all three channels, so they brighten and darken together; warm shifts only
            // red, sky only green and blue.
            const double l = value_noise(x, y, 1), warm = value_noise(x, y, 2), sky = value_noise(x, y, 3);
            // Grain from -3 to 3, the same for the three channels of a pixel, so neighbouring
            // pixels differ even where the gradients are almost flat.
            const int grain = static_cast<int>(hash(static_cast<std::uint32_t>(y * width + x)) % 7) - 3;
            put(x, y, static_cast<int>(255 * (0.75 * l + 0.25 * warm)) + grain,
                static_cast<int>(255 * (0.6 * l + 0.4 * sky)) + grain,
                static_cast<int>(255 * (0.5 * l + 0.5 * sky * sky)) + grain);
        }
        for (int x = width / 2; x < width; ++x) put(x, y, 243, 244, 246);
    }
    const auto rect = [&](int x0, int y0, int w, int h, int r, int g, int b) {
        for (int y = y0; y < y0 + h && y < height; ++y)
            for (int x = x0; x < x0 + w && x < width; ++x) put(x, y, r, g, b);
    };
    rect(width / 2, 0, width / 2, 64, 31, 41, 55);  // title bar
    for (int card = 0; card < 4; ++card) {
        // Cards start at rows 96, 336, 576 and 816, and the last ends at 1016, so a screen 1080
        // high shows all four.
        const int top = 96 + card * 240;
        // The white rectangle is inset by one pixel on each side, which leaves this grey one
        // visible as a border.
        rect(width / 2 + 40, top, width / 2 - 80, 200, 209, 213, 219);
        rect(width / 2 + 41, top + 1, width / 2 - 82, 198, 255, 255, 255);
        rect(width / 2 + 60, top + 150, 140, 32, 37, 99, 235);  // button
        // Lines of text: glyph cells of 9 x 16 with strokes and grey anti-aliased edges.
        for (int line = 0; line < 6; ++line) {
            const int baseline = top + 20 + line * 20;
            // The sixth line ends at top + 136. A seventh would end at top + 156, inside the
            // button, and this bound would stop it.
            if (baseline + 16 > top + 145) break;
            const int chars = 40 + static_cast<int>(hash(static_cast<std::uint32_t>(card * 16 + line)) % 50);
            for (int ch = 0; ch < chars; ++ch) {
                // The key is unique for each cell: ch stays below 90, under the 128 set aside for
                // a line, and the six lines stay under the 4096 set aside for a card.
                const std::uint32_t glyph = hash(static_cast<std::uint32_t>(card * 4096 + line * 128 + ch));
                if (glyph % 7 == 0) continue;  // a space
                const int gx = width / 2 + 60 + ch * 9;
                for (int stroke = 0; stroke < 4; ++stroke) {
                    // Each stroke starts at another byte of the hash and takes its direction,
                    // offset (0 to 6) and length (4 to 12) from there.
                    const std::uint32_t s = glyph >> (stroke * 8);
                    const bool vertical = (s & 1) != 0;
                    const int off = static_cast<int>((s >> 1) % 7), len = 4 + static_cast<int>((s >> 4) % 9);
                    for (int k = 0; k < len; ++k) {
                        // Long horizontal strokes wrap after 8 pixels, and the offsets are bounded
                        // so that each stroke and its grey edge stay inside the 9 x 16 cell.
                        const int px = vertical ? gx + off : gx + k % 8,
                                  py = vertical ? baseline + 2 + k : baseline + 2 + off * 2;
                        put(px, py, 55, 65, 81);
                        put(vertical ? px + 1 : px, vertical ? py : py + 1, 160, 166, 175);
                    }
                }
            }
        }
    }
    return bgrx;
}

// A window covering the screen, showing the frame for as long as the benchmark runs.
struct FrameWindow {
    // The connection opens before the constructor body runs and owns the window. The object has to
    // outlive the measurements, because closing the connection takes the frame off the screen.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    explicit FrameWindow(const std::vector<std::uint8_t>& bgrx) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        // Override-redirect keeps a window manager from moving, resizing or framing the window, so
        // it covers the screen exactly.
        const std::uint32_t override_redirect[] = {1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                          override_redirect);
        xcb_map_window(c, window);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        // X discards drawing into a window that is not yet viewable, so a second pass, after a
        // round trip and a pause, repaints the whole frame.
        for (int pass = 0; pass < 2; ++pass) {
            // Strips keep each request under the core protocol's limit of 262,140 bytes: 16 rows
            // at a width of 3840 are 245,760 bytes plus a small header. At a height of 1080 the
            // last strip has 8 rows.
            for (int y = 0; y < height; y += 16) {
                const int rows = std::min(16, height - y);
                xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<std::uint16_t>(width),
                              static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, 24,
                              static_cast<std::uint32_t>(rows * width * 4),
                              &bgrx[std::size_t(y) * width * 4]);
            }
            // The reply itself is not used. Waiting for it flushes the queue and proves that the
            // server has handled every request sent before it; xcb leaves the reply to the caller
            // to free.
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ~FrameWindow() { xcb_disconnect(c); }
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The first field is the one-minute average. An unreadable file gives "?", so the table cell is
// not blank.
std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    file >> one;
    return one.empty() ? "?" : one;
}

// Sorts its own copy, so the row keeps its order. An even count gives the mean of the middle two:
// 1, 2, 3, 4 gives 2.5. The list must not be empty, which main checks before calling.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Finds the PNG's size from the text's length without decoding it: each 4 characters stand for 3
// bytes, less one for each padding sign. "QUI=" gives 3 - 1 = 2.
std::size_t base64_bytes(const std::string& url) {
    const std::size_t comma = url.find(',');
    const std::string_view b64 = std::string_view(url).substr(comma + 1);
    std::size_t pad = 0;
    if (!b64.empty() && b64.back() == '=') ++pad;
    if (b64.size() > 1 && b64[b64.size() - 2] == '=') ++pad;
    return b64.size() / 4 * 3 - pad;
}

// Sets only the pixel format and leaves compression level and filter choice to libpng, as the
// baseline for the size percentages. The write callback appends each chunk to out, which libpng
// hands back as its I/O pointer.
std::vector<std::uint8_t> libpng_default(const glow::platform::Capture& capture) {
    const auto rgba = capture.rgba();
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, capture.width, capture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < capture.height; ++y) {
        png_write_row(png, &rgba[std::size_t(y) * capture.width * 4]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

// Sizes and shows the frame first, then measures, and prints only at the end: the size column is a
// share of libpng's result, which is not known until late in the run.
int main(int argc, char** argv) {
    int runs = 21;
    bool header = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--header") {
            header = true;
        } else {
            // Text that is not a number reads as 0 and is raised to one run.
            runs = std::max(1, std::atoi(argv[i]));
        }
    }
    // The header is printed alone, without opening a display, so a caller can print it once ahead
    // of the rows for several screen sizes.
    if (header) {
        std::printf(
            "Screenshot of a mixed frame the size of the screen (left half photographic, right half flat UI "
            "and text), %u cores; times min / **median** / max over the runs\n\n",
            std::thread::hardware_concurrency());
        std::printf(
            "| screen | what | min | median | max | PNG size | load before → after |\n"
            "|---|---|---|---|---|---|---|\n");
        return 0;
    }
    {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        width = screen->width_in_pixels;
        height = screen->height_in_pixels;
        xcb_disconnect(c);
    }
    const auto frame = mixed_frame();
    FrameWindow window(frame);

    asio::thread_pool workers(2), blocking(1);
    // Runs the command on the workers while this thread blocks on the future, so the time covers
    // the whole call. The optional makes the result default-constructible, which co_spawn needs
    // when it has to pass on an exception instead.
    const auto take = [&] {
        auto future = asio::co_spawn(
            workers,
            [&]() -> asio::awaitable<std::optional<glow::Result<std::string>>> {
                glow::commands::Context context{blocking.get_executor()};
                co_return co_await glow::commands::take_screenshot(context);
            },
            asio::use_future);
        return std::move(*future.get());
    };

    struct Row {
        std::string what;
        std::vector<double> ms;
        std::size_t size = 0;
        std::string load_before, load_after;
    };
    std::vector<Row> rows;
    // Runs once up to count times. It returns a size to show, 0 for none, or the largest size_t
    // for a failure, which ends the row but keeps the samples already taken.
    const auto measure = [&](std::string what, int count, const auto& once) {
        Row row{std::move(what), {}, 0, load_average(), ""};
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            const std::size_t size = once();
            if (size == static_cast<std::size_t>(-1)) break;
            row.ms.push_back(ms_since(start));
            row.size = size;
        }
        row.load_after = load_average();
        rows.push_back(std::move(row));
    };

    // The first calls can include one-time set-up costs, so three results are thrown away.
    for (int i = 0; i < 3; ++i) (void)take();  // warm-up
    std::string failure;
    measure("`take_screenshot`: call to data URL (capture, 2 bands on 2 workers, Base64)", runs, [&] {
        auto url = take();
        if (!url) {
            // once can only return a size, so the error text leaves through this variable and is
            // checked after the row.
            failure = url.error_text();
            return static_cast<std::size_t>(-1);
        }
        return base64_bytes(*url);
    });
    if (!failure.empty()) {
        std::fprintf(stderr, "take_screenshot failed: %s\n", failure.c_str());
        return 1;
    }
    const auto display = glow::platform::list_displays().value().front();
    measure("  capture alone (kept XShm segment; pixels stay BGRX)", runs, [&] {
        auto capture = glow::platform::capture_display(display);
        return capture ? std::size_t{0} : static_cast<std::size_t>(-1);
    });
    // The encoders and libpng all work on this one capture, so their times and sizes compare on
    // the same pixels.
    auto capture = glow::platform::capture_display(display).value();
    const glow::png::ImageView image = capture.image();
    // The encoding as it is (BGRX converted row by row inside the filter pass) and as it was (a
    // conversion into a fresh RGBA buffer first, then the encoding), taken in turn.
    std::vector<std::uint8_t> encoded;
    // These two rows are filled by hand instead of through measure because their runs alternate; a
    // change in machine load then falls on both alike.
    Row folded{"  PNG encoding alone, one thread (BGRX to RGBA in the filter pass, igzip level 2)",
               {},
               0,
               load_average(),
               ""};
    Row separate{"  the former way: conversion into a fresh RGBA buffer, then the encoding, one thread",
                 {},
                 0,
                 load_average(),
                 ""};
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        // The last result is kept as the input of the Base64 row.
        encoded = glow::png::encode(image).value();
        folded.ms.push_back(ms_since(start));
        start = Clock::now();
        const auto rgba_copy = capture.rgba();
        (void)glow::png::encode({capture.width, capture.height, rgba_copy}).value();
        separate.ms.push_back(ms_since(start));
    }
    folded.load_after = separate.load_after = load_average();
    rows.push_back(std::move(folded));
    rows.push_back(std::move(separate));
    measure("  Base64 of the PNG", runs, [&] {
        std::string url;
        // The prefix is 22 characters, and Base64 rounds up to whole groups: 10 bytes need (10 +
        // 2) / 3 * 4 = 16. Reserving it all avoids reallocation while appending.
        url.reserve(22 + (encoded.size() + 2) / 3 * 4);
        url += "data:image/png;base64,";
        glow::append_base64(url, encoded);
        return std::size_t{0};
    });
    std::size_t libpng_size = 0;
    measure("libpng default settings, same pixels (encoding only)", 5, [&] {
        libpng_size = libpng_default(capture).size();
        return libpng_size;
    });
    measure("ImageMagick `import -window root png:-` (whole run)", 5, [&] {
        std::FILE* pipe = popen("import -window root png:- 2>/dev/null", "r");
        if (pipe == nullptr) return static_cast<std::size_t>(-1);
        std::size_t total = 0;
        char buffer[65536];
        // Reads to the end of the pipe; stopping early could leave the child blocked or killed on
        // a write.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) total += n;
        // pclose waits for the child, so its exit is part of the time. A bad status or empty
        // output counts as a failure, and with no sample at all the row says "not measured".
        if (pclose(pipe) != 0 || total == 0) return static_cast<std::size_t>(-1);
        return total;
    });

    for (const Row& row : rows) {
        std::printf("| %d × %d | %s ", width, height, row.what.c_str());
        if (row.ms.empty()) {
            std::printf("| not measured | | | | %s → %s |\n", row.load_before.c_str(),
                        row.load_after.c_str());
            continue;
        }
        std::string size = "—";
        // Rows without a size keep the dash, and so does every row if libpng gave none, which also
        // avoids dividing by zero. 512,000 bytes against 1,024,000 prints as 500 KiB (50.0 %).
        if (row.size != 0 && libpng_size != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%zu KiB (%.1f %% of libpng)", row.size / 1024,
                          100.0 * static_cast<double>(row.size) / static_cast<double>(libpng_size));
            size = text;
        }
        std::printf("| %.1f ms | **%.1f ms** | %.1f ms | %s | %s → %s |\n",
                    *std::min_element(row.ms.begin(), row.ms.end()), median(row.ms),
                    *std::max_element(row.ms.begin(), row.ms.end()), size.c_str(), row.load_before.c_str(),
                    row.load_after.c_str());
    }
    return 0;
}
