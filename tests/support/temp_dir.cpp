/*
 * Creates randomly named directories that are deleted with their owner, and reads and writes whole
 * files as unchanged bytes.
 */
#include "support/temp_dir.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace glow::test {

TempDir::TempDir(const std::string& prefix) {
    std::random_device entropy;
    std::mt19937_64 rng(entropy());
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(rng()));
        std::error_code ec;
        // An existing directory gives false, as an error does, so a name clash leads to another
        // random name.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream buffer;
    // An empty file sets the fail bit on buffer, but str() still returns an empty string.
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace glow::test
