/*
 * Maps a requested path to one of the assets built into the program and returns its bytes with
 * their MIME type. serve() finds the entry, then contents() copies or decompresses its blob into a
 * new string; the table is constant, so requests share no changing state.
 */
#include "core/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <string>

namespace glow::embedded {
extern const Blob index_html;
}

namespace glow::assets {
namespace {

const std::array kAssets{
    Asset{"/index.html", "text/html", &embedded::index_html},
};

std::string strip_query_and_fragment(std::string_view path) {
    const auto end = path.find_first_of("?#");
    std::string out(path.substr(0, end));
    if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
    return out;
}

const Asset* exact(std::span<const Asset> assets, std::string_view key) {
    for (const auto& asset : assets) {
        if (asset.key == key) return &asset;
    }
    return nullptr;
}

}  // namespace

std::span<const Asset> embedded() { return kAssets; }

const Asset* find(std::span<const Asset> assets, std::string_view request_path) {
    const std::string path = strip_query_and_fragment(request_path);
    // Without its trailing slashes, "/docs/" gives "/docs/index.html" rather than a doubled slash,
    // and "/" gives "/index.html".
    std::string_view dir = path;
    while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);

    if (const auto* hit = exact(assets, path)) return hit;
    if (const auto* hit = exact(assets, path + ".html")) return hit;
    if (const auto* hit = exact(assets, std::string(dir) + "/index.html")) return hit;
    // Unmatched paths end at the index page, so null means the table has no such entry.
    return exact(assets, "/index.html");
}

Result<std::string> contents(const Asset& asset) {
    const auto& blob = *asset.blob;
    if (!blob.brotli) return std::string(reinterpret_cast<const char*>(blob.data), blob.size);

    std::string out(blob.plain_size, '\0');
    // The decoder reads this as the room available and overwrites it with the bytes written, so a
    // stream shorter than plain_size is caught below.
    std::size_t decoded_size = out.size();
    const auto status = BrotliDecoderDecompress(blob.size, blob.data, &decoded_size,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != blob.plain_size) {
        return make_error("embedded asset " + std::string(asset.key) + " is corrupt");
    }
    return out;
}

Result<Served> serve(std::string_view request_path) {
    const Asset* asset = find(embedded(), request_path);
    if (asset == nullptr) return make_error("not found: " + std::string(request_path));
    auto body = contents(*asset);
    if (!body) return body.error();
    return Served{asset->mime_type, std::move(body).value()};
}

}  // namespace glow::assets
