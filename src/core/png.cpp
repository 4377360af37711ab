#include "core/png.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "core/deflate.hpp"

namespace glow::png {
namespace {

constexpr std::size_t bytes_per_pixel = 4;
// Rows are filtered into a small buffer and handed to the compressor in batches that stay in cache.
constexpr std::uint32_t rows_per_batch = 16;

enum Filter : std::uint8_t { none = 0, sub = 1, up = 2, paeth = 4 };

// Mean residual per byte above which a row is worth the slower Paeth trial.
#ifndef GLOW_PNG_PAETH_THRESHOLD
#define GLOW_PNG_PAETH_THRESHOLD 8
#endif
constexpr unsigned paeth_threshold = GLOW_PNG_PAETH_THRESHOLD;

inline unsigned magnitude(std::uint8_t residual) {
    // Residuals are taken as signed bytes: 0xFF is as cheap as 0x01.
    return residual < 128 ? residual : 256U - residual;
}

inline std::uint8_t paeth_predictor(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = int{a} + int{b} - int{c};
    const int pa = std::abs(p - int{a});
    const int pb = std::abs(p - int{b});
    const int pc = std::abs(p - int{c});
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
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

}  // namespace

void filter_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> previous,
                std::uint8_t* out) {
    const std::size_t n = row.size();
    const std::uint8_t* x = row.data();
    // One pass sums the residuals of None, Sub and Up; Paeth is tried only when the cheap filters
    // leave a lot (photographic rows), where it pays for itself in size.
    unsigned cost_none = 0, cost_sub = 0, cost_up = 0;
    for (std::size_t i = 0; i < bytes_per_pixel && i < n; ++i) {
        cost_none += magnitude(x[i]);
        cost_sub += magnitude(x[i]);
    }
    for (std::size_t i = bytes_per_pixel; i < n; ++i) {
        cost_none += magnitude(x[i]);
        cost_sub += magnitude(static_cast<std::uint8_t>(x[i] - x[i - bytes_per_pixel]));
    }
    Filter best = cost_sub < cost_none ? sub : none;
    unsigned best_cost = std::min(cost_sub, cost_none);
    if (!previous.empty()) {
        const std::uint8_t* b = previous.data();
        for (std::size_t i = 0; i < n; ++i) cost_up += magnitude(static_cast<std::uint8_t>(x[i] - b[i]));
        if (cost_up < best_cost) {
            best = up;
            best_cost = cost_up;
        }
    }

    std::uint8_t* o = out + 1;
    if (!previous.empty() && best_cost > n * paeth_threshold) {
        const std::uint8_t* b = previous.data();
        unsigned cost_paeth = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t a = i >= bytes_per_pixel ? x[i - bytes_per_pixel] : 0;
            const std::uint8_t c = i >= bytes_per_pixel ? b[i - bytes_per_pixel] : 0;
            o[i] = static_cast<std::uint8_t>(x[i] - paeth_predictor(a, b[i], c));
            cost_paeth += magnitude(o[i]);
        }
        if (cost_paeth < best_cost) {
            out[0] = paeth;
            return;
        }
    }

    out[0] = best;
    switch (best) {
        case sub:
            std::copy(x, x + std::min(n, bytes_per_pixel), o);
            for (std::size_t i = bytes_per_pixel; i < n; ++i) {
                o[i] = static_cast<std::uint8_t>(x[i] - x[i - bytes_per_pixel]);
            }
            break;
        case up:
            for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(x[i] - previous[i]);
            break;
        default:
            std::copy(x, x + n, o);
            break;
    }
}

Result<Band> compress_band(const ImageView& image, std::uint32_t first_row, std::uint32_t end_row,
                           bool last) {
    if (image.rgba.size() != std::size_t{image.width} * image.height * bytes_per_pixel ||
        first_row >= end_row || end_row > image.height) {
        return make_error("pixel buffer does not match the image size");
    }
    Band band;
    const std::size_t stride = std::size_t{image.width} * bytes_per_pixel;
    const std::size_t filtered_stride = stride + 1;
    band.deflate.reserve((end_row - first_row) * filtered_stride / 3 + 1024);
    std::vector<std::uint8_t> batch(filtered_stride * rows_per_batch);
    deflate::Stream stream(last);
    std::uint32_t row = first_row;
    do {
        const std::uint32_t batch_end = std::min(end_row, row + rows_per_batch);
        std::size_t filled = 0;
        for (; row < batch_end; ++row) {
            const auto current = image.rgba.subspan(row * stride, stride);
            const auto previous =
                row == 0 ? std::span<const std::uint8_t>() : image.rgba.subspan((row - 1) * stride, stride);
            filter_row(current, previous, batch.data() + filled);
            filled += filtered_stride;
        }
        const auto filtered = std::span<const std::uint8_t>(batch).first(filled);
        band.adler = deflate::adler32(band.adler, filtered);
        band.raw_length += filled;
        if (auto status = stream.add(filtered, row == end_row, band.deflate); !status) return status.error();
    } while (row < end_row);
    return band;
}

Result<std::vector<std::uint8_t>> assemble(const ImageView& image, std::span<const Band> bands) {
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
    std::vector<std::uint8_t> out;
    out.reserve(total + 128 + total / (1U << 20) * 12);
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), std::begin(signature), std::end(signature));

    std::vector<std::uint8_t> header;
    put_u32(header, image.width);
    put_u32(header, image.height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, adaptive filters, no interlace
    put_chunk(out, "IHDR", header);

    // The zlib stream: header, the bands' deflate data back to back, Adler-32; cut into IDAT
    // chunks of at most 1 MiB so that no chunk length comes near the format's limit.
    std::vector<std::uint8_t> zlib;
    zlib.reserve(total + 6);
    zlib.insert(zlib.end(), std::begin(deflate::zlib_header), std::end(deflate::zlib_header));
    for (const Band& band : bands) zlib.insert(zlib.end(), band.deflate.begin(), band.deflate.end());
    put_u32(zlib, adler);
    constexpr std::size_t max_chunk = std::size_t{1} << 20;
    for (std::size_t at = 0; at < zlib.size(); at += max_chunk) {
        put_chunk(out, "IDAT",
                  std::span<const std::uint8_t>(zlib).subspan(at, std::min(max_chunk, zlib.size() - at)));
    }
    put_chunk(out, "IEND", {});
    return out;
}

Result<std::vector<std::uint8_t>> encode(const ImageView& image) {
    if (image.width == 0 || image.height == 0) return assemble(image, {});
    auto band = compress_band(image, 0, image.height, true);
    if (!band) return band.error();
    return assemble(image, std::span<const Band>(&band.value(), 1));
}

}  // namespace glow::png
