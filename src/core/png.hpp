#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"

// PNG writing for RGBA images (colour type 6, depth 8) around the build's deflate library.
// An image can be compressed in bands of rows, each independently (on different threads, for
// example) and then joined into one file.
namespace glow::png {

// Where the channels sit in a pixel of the source, read as a 32-bit little-endian word. Captures
// come in the screen's own layout and are converted row by row inside the filter pass, while the
// row is in cache, instead of into a whole second copy of the image first.
struct PixelLayout {
    std::uint8_t red_shift = 0;
    std::uint8_t green_shift = 8;
    std::uint8_t blue_shift = 16;
    std::int8_t alpha_shift = 24;  // negative: the source has no alpha, every pixel is opaque (255)
    friend bool operator==(const PixelLayout&, const PixelLayout&) = default;
};
inline constexpr PixelLayout rgba_bytes{};

struct ImageView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> pixels;  // 4 bytes a pixel, rows top to bottom, `stride` bytes apart
    PixelLayout layout = rgba_bytes;
    std::size_t stride = 0;  // 0: rows without padding (width * 4)
};

// One row of `layout` pixels as RGBA bytes.
void convert_row(const std::uint8_t* source, std::size_t pixels, const PixelLayout& layout,
                 std::uint8_t* out);

// Rows [first_row, end_row) filtered and deflated. `adler` and `raw_length` describe the filtered
// bytes, so that the pieces' checksums can be joined.
struct Band {
    std::vector<std::uint8_t> deflate;
    std::uint32_t adler = 1;
    std::uint64_t raw_length = 0;
};

// Compresses one band. `last` marks the band that ends the image (it closes the deflate stream).
Result<Band> compress_band(const ImageView& image, std::uint32_t first_row, std::uint32_t end_row, bool last);
// The same into `band`, whose buffer is used again (callers that encode often keep their bands).
Status compress_band(const ImageView& image, std::uint32_t first_row, std::uint32_t end_row, bool last,
                     Band& band);

// The PNG file for bands that cover all rows in order.
Result<std::vector<std::uint8_t>> assemble(const ImageView& image, std::span<const Band> bands);
// The same into `out`, replacing its contents; its buffer is used again.
Status assemble(const ImageView& image, std::span<const Band> bands, std::vector<std::uint8_t>& out);

// The whole image in one band.
Result<std::vector<std::uint8_t>> encode(const ImageView& image);

// The row filter applied to a row (None, Sub or Up), chosen per row by the smallest sum of
// absolute residuals over a sample of the row.
// Exposed for tests: writes the filter type byte and the filtered row into `out`.
void filter_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> previous, std::uint8_t* out);

}  // namespace glow::png
