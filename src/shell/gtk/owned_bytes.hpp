#pragma once

#include <glib.h>

#include <string>

namespace glow::shell::gtk {

// The text moves into the bytes without a copy (a screenshot's answer is megabytes long); the
// bytes free it with their last reference.
inline GBytes* bytes_of(std::string text) {
    auto* owned = new std::string(std::move(text));
    return g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer kept) { delete static_cast<std::string*>(kept); }, owned);
}

}  // namespace glow::shell::gtk
