/*
 * Derives a stable 16-byte identifier from the machine ID and a fixed application key through
 * libsystemd, without handing out the machine ID itself.
 */
#include "platform/machine_id.hpp"

#include <systemd/sd-id128.h>

#include <algorithm>

#include "platform/linux/errno_text.hpp"

namespace glow::platform {
namespace {

// The application key. Changing it changes every device's identifier.
constexpr sd_id128_t kApplicationKey =
    SD_ID128_MAKE(5c, 1e, 8d, 2a, 93, 47, 4f, 0b, b6, 2e, 71, c4, 0d, 98, a3, 56);

}  // namespace

Result<std::array<std::uint8_t, 16>> app_specific_machine_id() {
    sd_id128_t id{};
    const int status = sd_id128_get_machine_app_specific(kApplicationKey, &id);
    // sd-id128 returns a negated errno value, so -2 is worded as error 2.
    if (status < 0) return make_error(posix::errno_text(-status));
    std::array<std::uint8_t, 16> bytes{};
    std::copy(std::begin(id.bytes), std::end(id.bytes), bytes.begin());
    return bytes;
}

}  // namespace glow::platform
