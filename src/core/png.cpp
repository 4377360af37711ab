#include "core/png.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/deflate.hpp"

namespace glow::png {
namespace {

constexpr std::size_t bytes_per_pixel = 4;
// Rows are filtered into a small buffer and handed to the compressor in batches that stay in cache.
constexpr std::uint32_t rows_per_batch = 16;

enum Filter : std::uint8_t { none = 0, sub = 1, up = 2 };
// Every how many pixels the filter choice looks at.
constexpr std::size_t sample_step = 8;

inline unsigned magnitude(std::uint8_t residual) {
    // Residuals are taken as signed bytes: 0xFF is as cheap as 0x01.
    return residual < 128 ? residual : 256U - residual;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto covered = std::span<const std::uint8_t>(out).subspan(type_at);
    put_u32(out, deflate::crc32(0, covered));
}

std::size_t row_stride(const ImageView& image) {
    return image.stride != 0 ? image.stride : std::size_t{image.width} * bytes_per_pixel;
}

}  // namespace

void convert_row(const std::uint8_t* source, std::size_t pixels, const PixelLayout& layout,
                 std::uint8_t* out) {
    // Whole pixels as 32-bit words (both sides little-endian), which the compiler vectorises.
    const unsigned r = layout.red_shift, g = layout.green_shift, b = layout.blue_shift;
    const auto colour = [r, g, b](std::uint32_t v) {
        return ((v >> r) & 0xFF) | (((v >> g) & 0xFF) << 8) | (((v >> b) & 0xFF) << 16);
    };
    if (layout == PixelLayout{16, 8, 0, -1}) {
        // B G R x, what X servers and GDI hold: constant shifts let the compiler use byte shuffles.
        for (std::size_t i = 0; i < pixels; ++i) {
            std::uint32_t v = 0;
            std::memcpy(&v, source + 4 * i, 4);
            const std::uint32_t rgba =
                ((v >> 16) & 0xFFU) | (v & 0xFF00U) | ((v & 0xFFU) << 16) | 0xFF000000U;
            std::memcpy(out + 4 * i, &rgba, 4);
        }
        return;
    }
    if (layout.alpha_shift < 0) {
        for (std::size_t i = 0; i < pixels; ++i) {
            std::uint32_t v = 0;
            std::memcpy(&v, source + 4 * i, 4);
            const std::uint32_t rgba = colour(v) | 0xFF000000U;
            std::memcpy(out + 4 * i, &rgba, 4);
        }
        return;
    }
    const unsigned a = static_cast<unsigned>(layout.alpha_shift);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t v = 0;
        std::memcpy(&v, source + 4 * i, 4);
        const std::uint32_t rgba = colour(v) | (((v >> a) & 0xFF) << 24);
        std::memcpy(out + 4 * i, &rgba, 4);
    }
}

void filter_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> previous,
                std::uint8_t* out) {
    const std::size_t n = row.size();
    const std::uint8_t* x = row.data();
    const std::uint8_t* b = previous.empty() ? nullptr : previous.data();
    // Residual sums of None, Sub and Up over every `sample_step`-th pixel: screen rows are either
    // uniform enough or noisy enough that a sample picks the same filter as the whole row would,
    // at a fraction of the cost. Paeth and Average lost to these on screen content once deflated,
    // so they are not tried.
    unsigned cost_none = 0, cost_sub = 0, cost_up = 0;
    for (std::size_t pixel = 1; pixel * bytes_per_pixel < n; pixel += sample_step) {
        for (std::size_t k = 0; k < bytes_per_pixel; ++k) {
            const std::size_t i = pixel * bytes_per_pixel + k;
            cost_none += magnitude(x[i]);
            cost_sub += magnitude(static_cast<std::uint8_t>(x[i] - x[i - bytes_per_pixel]));
            if (b != nullptr) cost_up += magnitude(static_cast<std::uint8_t>(x[i] - b[i]));
        }
    }
    Filter best = cost_sub < cost_none ? sub : none;
    // Up gets a 15 % head start: rows of a screen repeat the row above in long runs, which deflate
    // finds as matches even where the residual sums come out a little higher.
    if (b != nullptr && cost_up * 20 <= std::min(cost_sub, cost_none) * 23) best = up;

    out[0] = best;
    std::uint8_t* o = out + 1;
    switch (best) {
        case sub:
            std::copy(x, x + std::min(n, bytes_per_pixel), o);
            for (std::size_t i = bytes_per_pixel; i < n; ++i) {
                o[i] = static_cast<std::uint8_t>(x[i] - x[i - bytes_per_pixel]);
            }
            break;
        case up:
            for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(x[i] - b[i]);
            break;
        case none:
            std::copy(x, x + n, o);
            break;
    }
}

Result<Band> compress_band(const ImageView& image, std::uint32_t first_row, std::uint32_t end_row,
                           bool last) {
    Band band;
    if (auto status = compress_band(image, first_row, end_row, last, band); !status) return status.error();
    return band;
}

Status compress_band(const ImageView& image, std::uint32_t first_row, std::uint32_t end_row, bool last,
                     Band& band) {
    const std::size_t stride = std::size_t{image.width} * bytes_per_pixel;
    const std::size_t source_stride = row_stride(image);
    if (source_stride < stride || image.height == 0 ||
        image.pixels.size() < source_stride * (image.height - 1) + stride || first_row >= end_row ||
        end_row > image.height) {
        return make_error("pixel buffer does not match the image size");
    }
    band.deflate.clear();
    band.adler = 1;
    band.raw_length = 0;
    const std::size_t filtered_stride = stride + 1;
    band.deflate.reserve((end_row - first_row) * filtered_stride / 3 + 1024);
    std::vector<std::uint8_t> batch(filtered_stride * rows_per_batch);
    // Rows in another layout are converted one at a time into two alternating row buffers, so the
    // previous row is at hand for the Up filter.
    const bool convert = image.layout != rgba_bytes;
    std::vector<std::uint8_t> converted(convert ? 2 * stride : 0);
    const auto source_row = [&](std::uint32_t y) { return image.pixels.data() + y * source_stride; };
    std::span<const std::uint8_t> previous;
    if (first_row > 0) {
        if (convert) {
            std::uint8_t* into = converted.data() + ((first_row - 1) % 2) * stride;
            convert_row(source_row(first_row - 1), image.width, image.layout, into);
            previous = std::span<const std::uint8_t>(into, stride);
        } else {
            previous = std::span<const std::uint8_t>(source_row(first_row - 1), stride);
        }
    }
    deflate::Stream stream(last);
    std::uint32_t row = first_row;
    do {
        const std::uint32_t batch_end = std::min(end_row, row + rows_per_batch);
        std::size_t filled = 0;
        for (; row < batch_end; ++row) {
            std::span<const std::uint8_t> current;
            if (convert) {
                std::uint8_t* into = converted.data() + (row % 2) * stride;
                convert_row(source_row(row), image.width, image.layout, into);
                current = std::span<const std::uint8_t>(into, stride);
            } else {
                current = std::span<const std::uint8_t>(source_row(row), stride);
            }
            filter_row(current, previous, batch.data() + filled);
            previous = current;
            filled += filtered_stride;
        }
        const auto filtered = std::span<const std::uint8_t>(batch).first(filled);
        band.adler = deflate::adler32(band.adler, filtered);
        band.raw_length += filled;
        if (auto status = stream.add(filtered, row == end_row, band.deflate); !status) return status;
    } while (row < end_row);
    return ok_status();
}

Result<std::vector<std::uint8_t>> assemble(const ImageView& image, std::span<const Band> bands) {
    std::vector<std::uint8_t> out;
    if (auto status = assemble(image, bands, out); !status) return status.error();
    return out;
}

Status assemble(const ImageView& image, std::span<const Band> bands, std::vector<std::uint8_t>& out) {
    if (image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFF || image.height > 0x7FFFFFFF) {
        return make_error("image size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                          " cannot be written as PNG");
    }
    std::size_t total = 0;
    std::uint32_t adler = 1;
    for (const Band& band : bands) {
        total += band.deflate.size();
        adler = deflate::adler32_combine(adler, band.adler, band.raw_length);
    }
    // The zlib stream: header, the bands' deflate data back to back, Adler-32. It is written
    // straight into IDAT chunks of at most 1 MiB, so that no chunk length comes near the format's
    // limit.
    const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler >> 24),
                                     static_cast<std::uint8_t>(adler >> 16),
                                     static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    std::vector<std::span<const std::uint8_t>> pieces{deflate::zlib_header};
    for (const Band& band : bands) pieces.emplace_back(band.deflate);
    pieces.emplace_back(trailer);
    const std::size_t zlib_size = sizeof deflate::zlib_header + total + sizeof trailer;
    constexpr std::size_t max_chunk = std::size_t{1} << 20;

    out.clear();
    out.reserve(zlib_size + 128 + zlib_size / max_chunk * 12);
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), std::begin(signature), std::end(signature));

    std::vector<std::uint8_t> header;
    put_u32(header, image.width);
    put_u32(header, image.height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, adaptive filters, no interlace
    put_chunk(out, "IHDR", header);

    std::size_t piece = 0;
    std::size_t offset = 0;  // into pieces[piece]
    for (std::size_t at = 0; at < zlib_size; at += max_chunk) {
        const std::size_t length = std::min(max_chunk, zlib_size - at);
        put_u32(out, static_cast<std::uint32_t>(length));
        const std::size_t type_at = out.size();
        out.insert(out.end(), {'I', 'D', 'A', 'T'});
        for (std::size_t left = length; left > 0;) {
            const auto from = pieces[piece].subspan(offset, std::min(left, pieces[piece].size() - offset));
            out.insert(out.end(), from.begin(), from.end());
            left -= from.size();
            offset += from.size();
            if (offset == pieces[piece].size()) {
                ++piece;
                offset = 0;
            }
        }
        put_u32(out, deflate::crc32(0, std::span<const std::uint8_t>(out).subspan(type_at)));
    }
    put_chunk(out, "IEND", {});
    return ok_status();
}

Result<std::vector<std::uint8_t>> encode(const ImageView& image) {
    if (image.width == 0 || image.height == 0) return assemble(image, {});
    auto band = compress_band(image, 0, image.height, true);
    if (!band) return band.error();
    return assemble(image, std::span<const Band>(&band.value(), 1));
}

}  // namespace glow::png
