// Screenshot micro-benchmark (run it through bench/screenshot.sh, inside a 1920x1080 Xvfb): puts a
// mixed frame on screen (left half photographic, right half flat UI with text), then times
//   - take_screenshot, from the call to the finished data URL (worker pool of 2, as in the shell),
//   - its two stages: the X capture alone, and the PNG encoding alone,
//   - libpng at its default settings on the same pixels,
//   - ImageMagick's `import -window root png:-` on the same display,
// and prints one Markdown table. Measured here only, never asserted in tests.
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "core/png.hpp"
#include "platform/screen_capture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int width = 1920, height = 1080;

std::uint32_t hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

double lattice(int x, int y, std::uint32_t seed) {
    return (hash(static_cast<std::uint32_t>(x) * 73856093U ^ static_cast<std::uint32_t>(y) * 19349663U ^
                 seed) &
            0xFFFF) /
           65535.0;
}

// Smooth value noise over several octaves: soft gradients with detail, like a photograph.
double value_noise(double x, double y, std::uint32_t seed) {
    double total = 0, amplitude = 1, norm = 0, scale = 1.0 / 256;
    for (int octave = 0; octave < 6; ++octave) {
        const double fx = x * scale, fy = y * scale;
        const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
        const double tx = fx - ix, ty = fy - iy;
        const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        const double a = lattice(ix, iy, seed + octave), b = lattice(ix + 1, iy, seed + octave);
        const double c = lattice(ix, iy + 1, seed + octave), d = lattice(ix + 1, iy + 1, seed + octave);
        total += amplitude * ((a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy);
        norm += amplitude;
        amplitude *= 0.55;
        scale *= 2;
    }
    return total / norm;
}

// B G R X rows, as the X server holds a depth-24 screen.
std::vector<std::uint8_t> mixed_frame() {
    std::vector<std::uint8_t> bgrx(std::size_t{width} * height * 4);
    const auto put = [&](int x, int y, int r, int g, int b) {
        std::uint8_t* p = &bgrx[(std::size_t(y) * width + x) * 4];
        p[0] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
        p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
        p[2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
        p[3] = 0;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            const double l = value_noise(x, y, 1), warm = value_noise(x, y, 2), sky = value_noise(x, y, 3);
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
        const int top = 96 + card * 240;
        rect(width / 2 + 40, top, width / 2 - 80, 200, 209, 213, 219);
        rect(width / 2 + 41, top + 1, width / 2 - 82, 198, 255, 255, 255);
        rect(width / 2 + 60, top + 150, 140, 32, 37, 99, 235);  // button
        // Lines of text: glyph cells of 9 x 16 with strokes and grey anti-aliased edges.
        for (int line = 0; line < 6; ++line) {
            const int baseline = top + 20 + line * 20;
            if (baseline + 16 > top + 145) break;
            const int chars = 40 + static_cast<int>(hash(static_cast<std::uint32_t>(card * 16 + line)) % 50);
            for (int ch = 0; ch < chars; ++ch) {
                const std::uint32_t glyph = hash(static_cast<std::uint32_t>(card * 4096 + line * 128 + ch));
                if (glyph % 7 == 0) continue;  // a space
                const int gx = width / 2 + 60 + ch * 9;
                for (int stroke = 0; stroke < 4; ++stroke) {
                    const std::uint32_t s = glyph >> (stroke * 8);
                    const bool vertical = (s & 1) != 0;
                    const int off = static_cast<int>((s >> 1) % 7), len = 4 + static_cast<int>((s >> 4) % 9);
                    for (int k = 0; k < len; ++k) {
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
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    explicit FrameWindow(const std::vector<std::uint8_t>& bgrx) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t override_redirect[] = {1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                          override_redirect);
        xcb_map_window(c, window);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        for (int pass = 0; pass < 2; ++pass) {
            for (int y = 0; y < height; y += 16) {
                const int rows = std::min(16, height - y);
                xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, width,
                              static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, 24,
                              static_cast<std::uint32_t>(rows * width * 4),
                              &bgrx[std::size_t(y) * width * 4]);
            }
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ~FrameWindow() { xcb_disconnect(c); }
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::size_t base64_bytes(const std::string& url) {
    const std::size_t comma = url.find(',');
    const std::string_view b64 = std::string_view(url).substr(comma + 1);
    std::size_t pad = 0;
    if (!b64.empty() && b64.back() == '=') ++pad;
    if (b64.size() > 1 && b64[b64.size() - 2] == '=') ++pad;
    return b64.size() / 4 * 3 - pad;
}

std::vector<std::uint8_t> libpng_default(const glow::platform::Capture& capture) {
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
        png_write_row(png, &capture.rgba[std::size_t(y) * capture.width * 4]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
    const auto frame = mixed_frame();
    FrameWindow window(frame);

    asio::thread_pool workers(2), blocking(1);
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

    std::vector<double> call_ms, capture_ms, encode_ms, libpng_ms, import_ms;
    std::size_t ours = 0, libpng_size = 0, import_size = 0;
    for (int i = 0; i < 3; ++i) (void)take();  // warm-up
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto url = take();
        call_ms.push_back(ms_since(start));
        if (!url) {
            std::fprintf(stderr, "take_screenshot failed: %s\n", url.error_text().c_str());
            return 1;
        }
        ours = base64_bytes(*url);
    }
    const auto display = glow::platform::list_displays().value().front();
    glow::platform::Capture capture;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        capture = glow::platform::capture_display(display).value();
        capture_ms.push_back(ms_since(start));
    }
    const glow::png::ImageView image{capture.width, capture.height, capture.rgba};
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        (void)glow::png::encode(image);
        encode_ms.push_back(ms_since(start));
    }
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        libpng_size = libpng_default(capture).size();
        libpng_ms.push_back(ms_since(start));
    }
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        std::FILE* pipe = popen("import -window root png:- 2>/dev/null", "r");
        if (pipe == nullptr) break;
        std::size_t total = 0;
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) total += n;
        if (pclose(pipe) != 0 || total == 0) break;
        import_ms.push_back(ms_since(start));
        import_size = total;
    }

    const auto percent_text = [&](std::size_t size) {
        char text[64];
        std::snprintf(text, sizeof text, "%zu KiB (%.1f %% of libpng)", size / 1024,
                      100.0 * static_cast<double>(size) / static_cast<double>(libpng_size));
        return std::string(text);
    };
    const auto row = [&](const char* what, const std::vector<double>& times, std::size_t size) {
        if (times.empty()) {
            std::printf("| %s | not measured | — | — |\n", what);
            return;
        }
        std::printf("| %s | %.1f ms | %.0f–%.0f ms | %s |\n", what, median(times),
                    *std::min_element(times.begin(), times.end()),
                    *std::max_element(times.begin(), times.end()),
                    size == 0 ? "—" : percent_text(size).c_str());
    };
    std::printf(
        "Screenshot of a %dx%d mixed frame (left half photographic, right half flat UI and text), %u "
        "cores\n\n",
        width, height, std::thread::hardware_concurrency());
    std::printf("| what | median | range | PNG size |\n|---|---|---|---|\n");
    row("take_screenshot: call to data URL (capture, 2 bands on 2 workers, Base64)", call_ms, ours);
    row("  capture alone (XShm, BGRX to RGBA)", capture_ms, 0);
    row("  PNG encoding alone, one thread (igzip level 2, per-row filter)", encode_ms, 0);
    row("libpng default settings, same pixels (encoding only)", libpng_ms, libpng_size);
    row("ImageMagick `import -window root png:-` (whole run)", import_ms, import_size);
    std::printf("\ntargets: median <= 40 ms; size <= 115 %% of libpng default\n");
    return 0;
}
