/*
 * Move-only ownership of one GObject reference: the constructor and reset take over a reference
 * without adding one, ref adds its own, and release hands the reference to the caller. The
 * destructor goes through reset, so an empty pointer costs no unref.
 */
#pragma once

#include <glib-object.h>

#include <utility>

namespace glow::shell::gtk {

// Owns one reference to a GObject and drops it once.
template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    explicit GObjectPtr(T* object) : object_(object) {}  // takes over a reference
    ~GObjectPtr() { reset(); }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;

    // For a borrowed object: the added reference leaves the lender's count intact when this
    // pointer drops its own.
    static GObjectPtr ref(T* object) { return GObjectPtr(static_cast<T*>(g_object_ref(object))); }

    [[nodiscard]] T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    T* release() { return std::exchange(object_, nullptr); }
    void reset(T* object = nullptr) {
        if (object_ != nullptr) g_object_unref(object_);
        object_ = object;
    }

private:
    T* object_ = nullptr;
};

}  // namespace glow::shell::gtk
