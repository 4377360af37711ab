#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/png.hpp"
#include "png_decode.hpp"

#ifdef GLOW_TEST_HAVE_LIBPNG
#include <png.h>
#endif

namespace glow {
namespace {

struct Frame {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> rgba;
    [[nodiscard]] png::ImageView view() const { return {width, height, rgba}; }
};

// Flat areas (None/Sub/Up territory), gradients and noise (Paeth), alpha varying too, so that
// every filter shows up and a wrong predictor shows as wrong pixels.
Frame mixed_frame(std::uint32_t width, std::uint32_t height, unsigned seed) {
    Frame f{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    std::mt19937 random(seed);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &f.rgba[(std::size_t{y} * width + x) * 4];
            const unsigned band = (y / 7) % 4;
            if (band == 0) {
                p[0] = 30, p[1] = 60, p[2] = 90, p[3] = 255;
            } else if (band == 1) {
                p[0] = static_cast<std::uint8_t>(x * 3), p[1] = static_cast<std::uint8_t>(y * 5);
                p[2] = static_cast<std::uint8_t>(x + y), p[3] = static_cast<std::uint8_t>(255 - x);
            } else if (band == 2) {
                for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(random());
            } else {
                const auto base = static_cast<std::uint8_t>((x * y) / 3);
                for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(base + (random() % 9));
                p[3] = 255;
            }
        }
    }
    return f;
}

void expect_round_trip(const Frame& frame, const std::vector<std::uint8_t>& file) {
    const auto decoded = test::decode_png(file);
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.width, frame.width);
    EXPECT_EQ(decoded.height, frame.height);
    EXPECT_EQ(decoded.bit_depth, 8);
    EXPECT_EQ(decoded.colour_type, 6);
    EXPECT_TRUE(decoded.rgba == frame.rgba);
}

TEST(Png, SingleBandRoundTrips) {
    for (const auto& [w, h] :
         std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {3, 2}, {17, 33}, {640, 97}}) {
        const Frame frame = mixed_frame(w, h, w * 31 + h);
        auto file = png::encode(frame.view());
        ASSERT_TRUE(file.ok()) << file.error_text();
        expect_round_trip(frame, *file);
    }
}

TEST(Png, BandsJoinIntoOneStream) {
    const Frame frame = mixed_frame(301, 250, 7);
    // Uneven cuts, a one-row band and more bands than two: the sync-flushed pieces and the
    // combined checksum must still make one valid zlib stream.
    const std::vector<std::vector<std::uint32_t>> cuts = {{0, 125, 250}, {0, 1, 250}, {0, 17, 18, 200, 250}};
    for (const auto& cut : cuts) {
        std::vector<png::Band> bands;
        for (std::size_t i = 0; i + 1 < cut.size(); ++i) {
            auto band = png::compress_band(frame.view(), cut[i], cut[i + 1], i + 2 == cut.size());
            ASSERT_TRUE(band.ok()) << band.error_text();
            bands.push_back(std::move(band.value()));
        }
        auto file = png::assemble(frame.view(), bands);
        ASSERT_TRUE(file.ok());
        expect_round_trip(frame, *file);
    }
}

TEST(Png, LargeImageSpansSeveralDataChunks) {
    const Frame frame = mixed_frame(1200, 900, 3);  // noise rows do not compress: > 1 MiB of IDAT
    auto file = png::encode(frame.view());
    ASSERT_TRUE(file.ok());
    EXPECT_GT(file->size(), std::size_t{1} << 20);
    expect_round_trip(frame, *file);
}

// Bands and a file buffer used again from one image to the next, as the screenshot command keeps
// them: what an earlier, larger image left in them must not reach the next file. Each file is the
// same as one made with fresh buffers, and the large image's bands cross IDAT chunk boundaries.
TEST(Png, KeptBuffersMakeTheSameFilesAsFreshOnes) {
    const std::vector<Frame> frames = {mixed_frame(1200, 900, 3), mixed_frame(17, 33, 4),
                                       mixed_frame(301, 250, 7), mixed_frame(1200, 900, 8)};
    std::vector<png::Band> kept(3);
    std::vector<std::uint8_t> file;
    for (const Frame& frame : frames) {
        const std::uint32_t cut[4] = {0, frame.height / 3, frame.height * 2 / 3, frame.height};
        std::vector<png::Band> fresh;
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(png::compress_band(frame.view(), cut[i], cut[i + 1], i == 2, kept[i]).ok());
            fresh.push_back(png::compress_band(frame.view(), cut[i], cut[i + 1], i == 2).value());
        }
        ASSERT_TRUE(png::assemble(frame.view(), kept, file).ok());
        EXPECT_TRUE(file == png::assemble(frame.view(), fresh).value()) << frame.width << "x" << frame.height;
        expect_round_trip(frame, file);
    }
}

// Pixels as a screen holds them (32-bit words with the channels elsewhere, no alpha, rows with
// padding) are converted inside the filter pass: the file must be the same as from RGBA bytes,
// whatever the bands' cuts (a band starting on an odd row needs its previous row converted too).
TEST(Png, ScreenLayoutsConvertInTheFilterPass) {
    const Frame frame = mixed_frame(97, 61, 5);
    struct Case {
        const char* name;
        png::PixelLayout layout;
        std::size_t padding;  // bytes after each row
    };
    const Case cases[] = {
        {"BGRX, no padding", {16, 8, 0, -1}, 0},
        {"BGRX, padded rows", {16, 8, 0, -1}, 12},
        {"XRGB with alpha at the low byte", {24, 16, 8, 0}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t stride = std::size_t{frame.width} * 4 + c.padding;
        std::vector<std::uint8_t> screen(stride * frame.height, 0xEE);
        Frame expected = frame;
        for (std::uint32_t y = 0; y < frame.height; ++y) {
            for (std::uint32_t x = 0; x < frame.width; ++x) {
                const std::uint8_t* p = &frame.rgba[(std::size_t{y} * frame.width + x) * 4];
                std::uint32_t word = (std::uint32_t{p[0]} << c.layout.red_shift) |
                                     (std::uint32_t{p[1]} << c.layout.green_shift) |
                                     (std::uint32_t{p[2]} << c.layout.blue_shift);
                if (c.layout.alpha_shift >= 0) {
                    word |= std::uint32_t{p[3]} << c.layout.alpha_shift;
                } else {
                    expected.rgba[(std::size_t{y} * frame.width + x) * 4 + 3] = 255;
                    // What the screen leaves in the unused byte must not show.
                    word |= std::uint32_t{static_cast<std::uint8_t>(x * 7 + y)} << 24;
                }
                for (int k = 0; k < 4; ++k) {
                    screen[y * stride + x * 4 + static_cast<std::size_t>(k)] =
                        static_cast<std::uint8_t>(word >> (8 * k));
                }
            }
        }
        const png::ImageView view{frame.width, frame.height, screen, c.layout, stride};
        const std::vector<std::vector<std::uint32_t>> cuts = {{0, 61}, {0, 30, 61}, {0, 7, 8, 33, 61}};
        for (const auto& cut : cuts) {
            std::vector<png::Band> bands;
            for (std::size_t i = 0; i + 1 < cut.size(); ++i) {
                auto band = png::compress_band(view, cut[i], cut[i + 1], i + 2 == cut.size());
                ASSERT_TRUE(band.ok()) << band.error_text();
                bands.push_back(std::move(band.value()));
            }
            auto file = png::assemble(view, bands);
            ASSERT_TRUE(file.ok());
            expect_round_trip(expected, *file);
        }
    }
}

TEST(Png, RejectsWhatItCannotWrite) {
    const std::vector<std::uint8_t> short_buffer(10);
    EXPECT_FALSE(png::encode({4, 4, short_buffer}).ok());
    EXPECT_FALSE(png::encode({0, 0, {}}).ok());
    // Rows further apart than the buffer holds.
    const std::vector<std::uint8_t> four_rows(4 * 4 * 4);
    EXPECT_FALSE(png::encode({4, 4, four_rows, png::rgba_bytes, 20}).ok());
    EXPECT_TRUE(png::encode({4, 4, four_rows, png::rgba_bytes, 16}).ok());
}

#ifdef GLOW_TEST_HAVE_LIBPNG
// A second, independent reader: what libpng reads must be the same pixels.
TEST(Png, LibpngReadsTheSamePixels) {
    const Frame frame = mixed_frame(333, 120, 11);
    const png::Band bands[2] = {png::compress_band(frame.view(), 0, 60, false).value(),
                                png::compress_band(frame.view(), 60, 120, true).value()};
    auto file = png::assemble(frame.view(), bands);
    ASSERT_TRUE(file.ok());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_memory(&image, file->data(), file->size()), 0) << image.message;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
    EXPECT_EQ(image.width, frame.width);
    EXPECT_EQ(image.height, frame.height);
    EXPECT_TRUE(pixels == frame.rgba);
}
#endif

}  // namespace
}  // namespace glow
