#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/embedded_blob.hpp"
#include "core/result.hpp"

// The assets the shell serves under its local origin.
namespace glow::assets {

struct Asset {
    std::string_view key;  // "/index.html"
    std::string_view mime_type;
    const embedded::Blob* blob;
};

// Every embedded asset of this build.
std::span<const Asset> embedded();

// The lookup rule for a requested path: the path itself, then with ".html", then with
// "/index.html", then "index.html". Paths are taken with a leading slash (added when missing),
// and a query or fragment is not part of the path. Returns nullptr only when nothing matches.
const Asset* find(std::span<const Asset> assets, std::string_view request_path);

// The asset's bytes as served (Brotli-decompressed when stored compressed).
Result<std::string> contents(const Asset& asset);

// A served page: looked up in embedded() and decompressed.
struct Served {
    std::string_view mime_type;
    std::string body;
};
Result<Served> serve(std::string_view request_path);

}  // namespace glow::assets
