#pragma once

#include "core/location_consent.hpp"

namespace glow::platform {

// The Location consent store of this device and the current user, as Windows keeps it in the
// registry; values that cannot be read are absent. Only read, never written.
location_consent::Settings read_location_consent();

}  // namespace glow::platform
