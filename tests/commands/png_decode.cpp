/*
 * Decodes PNG files and base64 text into bytes for tests. The PNG path checks the signature, walks
 * the chunks while collecting compressed data, inflates it in one go and then undoes the row
 * filters from top to bottom. Problems are reported in the result's error text, whereas base64
 * failures give an empty vector.
 */
#include "png_decode.hpp"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace glow::test {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

DecodedPng decode_png(const std::vector<std::uint8_t>& file) {
    DecodedPng png;
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
        png.error = "no PNG signature";
        return png;
    }
    std::vector<std::uint8_t> zdata;
    std::size_t at = 8;
    bool seen_header = false, seen_end = false;
    // 12 is the size of a chunk without data: 4 bytes each for length, type and CRC.
    while (at + 12 <= file.size() && !seen_end) {
        const std::uint32_t length = be32(&file[at]);
        // A chunk that runs past the end leaves `at` short of the file size, so the layout check
        // after the loop reports it.
        if (at + 12 + length > file.size()) break;
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const std::uint8_t* data = &file[at + 8];
        // The CRC covers the type and the data but not the length field, hence the start at + 4
        // and length + 4 bytes.
        const auto crc = static_cast<std::uint32_t>(crc32(0, &file[at + 4], length + 4));
        if (crc != be32(data + length)) {
            png.error = "bad CRC in " + type;
            return png;
        }
        if (type == "IHDR") {
            if (length != 13 || seen_header) {
                png.error = "bad IHDR";
                return png;
            }
            seen_header = true;
            png.width = be32(data);
            png.height = be32(data + 4);
            png.bit_depth = data[8];
            png.colour_type = data[9];
            if (data[10] != 0 || data[11] != 0 || data[12] != 0) {
                png.error = "unexpected compression, filter or interlace method";
                return png;
            }
        } else if (type == "IDAT") {
            if (!seen_header) {
                png.error = "IDAT before IHDR";
                return png;
            }
            // One zlib stream may be spread over several IDAT chunks, so they are joined before
            // inflating.
            zdata.insert(zdata.end(), data, data + length);
        } else if (type == "IEND") {
            seen_end = true;
        }
        at += 12 + length;
    }
    // The walk stops after IEND, so bytes following it also fail here.
    if (!seen_header || !seen_end || at != file.size()) {
        png.error = "chunk layout broken";
        return png;
    }
    if (png.bit_depth != 8 || png.colour_type != 6) return png;  // header readable, pixels not ours to check

    const std::size_t stride = std::size_t{png.width} * 4;
    // Each row has a filter byte in front of its pixels. The one spare byte exposes a stream that
    // is too long: a 2 by 1 image needs 9 bytes and gets a buffer of 10, so a tenth byte makes
    // raw_size differ from 9.
    std::vector<std::uint8_t> raw((stride + 1) * png.height + 1);
    uLongf raw_size = static_cast<uLongf>(raw.size());
    // uncompress checks the zlib header and the Adler-32 at the end.
    if (uncompress(raw.data(), &raw_size, zdata.data(), static_cast<uLong>(zdata.size())) != Z_OK ||
        raw_size != raw.size() - 1) {
        png.error = "zlib stream does not inflate to the image size";
        return png;
    }
    png.rgba.resize(stride * png.height);
    for (std::uint32_t y = 0; y < png.height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        std::uint8_t* out = &png.rgba[y * stride];
        // Filters refer to bytes already restored, so rows and bytes must be processed in order.
        const std::uint8_t* prev = y > 0 ? &png.rgba[(y - 1) * stride] : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // a is the same channel of the pixel to the left, b the byte above and c the one
            // above-left, with 0 outside the image.
            const int a = i >= 4 ? out[i - 4] : 0;
            const int b = prev != nullptr ? prev[i] : 0;
            const int c = prev != nullptr && i >= 4 ? prev[i - 4] : 0;
            int predictor = 0;
            switch (filter) {
                case 0:
                    predictor = 0;
                    break;
                case 1:
                    predictor = a;
                    break;
                case 2:
                    predictor = b;
                    break;
                case 3:
                    predictor = (a + b) / 2;
                    break;
                case 4: {
                    const int p = a + b - c;
                    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    // Picks the neighbour nearest to p, ties going to a, then b: a = 10, b = 20, c
                    // = 0 gives p = 30 and distances 20, 10 and 30, so b.
                    predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default:
                    // Rows restored so far stay in rgba, so callers must look at error first.
                    png.error = "unknown filter type";
                    return png;
            }
            // The sum wraps modulo 256: 200 + 100 becomes 44.
            out[i] = static_cast<std::uint8_t>(in[i] + predictor);
        }
    }
    return png;
}

// Malformed text and empty text both give an empty vector. "QQ==" gives the single byte 0x41.
std::vector<std::uint8_t> decode_base64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    if (text.size() % 4 != 0) return {};
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t v = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char ch = text[i + k];
            // Padding counts only in the last two places of the final group; elsewhere '=' is not
            // in the alphabet and fails.
            if (ch == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            const auto pos = alphabet.find(ch);
            // A letter after padding, as in "QQ=A", is rejected.
            if (pos == std::string::npos || pad > 0) return {};
            v = (v << 6) | static_cast<std::uint32_t>(pos);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

}  // namespace glow::test
