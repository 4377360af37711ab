#pragma once
// A private connection to a D-Bus message bus and calls on it that wait at most a given time:
// the services the player asks (NetworkManager, the desktop portal) answer in milliseconds, and a
// hung one must not hold a command forever.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "core/result.hpp"

namespace glow::platform::dbus {

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The error's text without D-Bus's remote-error prefix; frees the error.
std::string take_message(GError* error);

class Connection {
public:
    // A connection of our own (never GIO's shared singleton), so that closing it touches no other user.
    static Result<Connection> open(GBusType type);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    [[nodiscard]] GDBusConnection* get() const { return bus_; }

    // `parameters` is floating and consumed; `reply_type` is the reply's signature, e.g. "(v)".
    Result<Variant> call(const char* service, const char* path, const char* interface, const char* method,
                         GVariant* parameters, const char* reply_type, int timeout_ms,
                         GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE) const;

private:
    explicit Connection(GDBusConnection* bus) : bus_(bus) {}
    GDBusConnection* bus_ = nullptr;
};

}  // namespace glow::platform::dbus
