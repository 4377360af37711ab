/*
 * Opens a private bus connection, makes blocking calls on it and closes it when its owner goes
 * away. Failures of GIO calls come back as results carrying the text that take_message takes out
 * of the GError.
 */
#include "platform/linux/dbus_call.hpp"

#include <utility>

namespace glow::platform::dbus {

std::string take_message(GError* error) {
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message;
    g_error_free(error);
    return text;
}

Result<Connection> Connection::open(GBusType type) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
    if (address == nullptr) return make_error(take_message(error));
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // Freed before the check, so success and failure both release it.
    g_free(address);
    if (bus == nullptr) return make_error(take_message(error));
    // The bus going away fails the next call; it never ends the player.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return Connection(bus);
}

Connection::Connection(Connection&& other) noexcept : bus_(std::exchange(other.bus_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The old connection moves into a local that closes it at the end of this block, after the
        // new one is in place.
        Connection dropped(std::move(*this));
        bus_ = std::exchange(other.bus_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    if (bus_ == nullptr) return;
    // A moved-from object holds null and has returned above. The explicit close ends the
    // connection even if another reference to it remains.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

Result<Variant> Connection::call(const char* service, const char* path, const char* interface,
                                 const char* method, GVariant* parameters, const char* reply_type,
                                 int timeout_ms, GDBusCallFlags flags) const {
    GError* error = nullptr;
    // Blocks the calling thread for at most timeout_ms. A reply of another type than reply_type
    // arrives as an error, so callers can unpack without checking the outer type.
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, service, path, interface, method, parameters,
                                    G_VARIANT_TYPE(reply_type), flags, timeout_ms, nullptr, &error);
    if (reply == nullptr) return make_error(take_message(error));
    return Variant(reply);
}

}  // namespace glow::platform::dbus
