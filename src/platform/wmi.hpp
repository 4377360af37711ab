#pragma once

#include <string>

#include "core/result.hpp"

namespace glow::platform {

// The UUID property of the first Win32_ComputerSystemProduct instance, as Windows' management
// service (WMI, namespace ROOT\CIMV2) gives it: the value `wmic csproduct get uuid` prints. Empty
// when there is no instance or the property is null. Blocking: run it on the pool for blocking work.
// The error text names the step that failed and its HRESULT.
Result<std::string> computer_system_product_uuid();

}  // namespace glow::platform
