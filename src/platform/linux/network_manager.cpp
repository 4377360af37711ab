/*
 * Talks to NetworkManager over a private system bus connection to scan for Wi-Fi networks, list
 * access points and join a WPA-PSK network. Client's methods combine small queries in State, which
 * owns the connection and whatever the signal callbacks record. Scanning takes two steps:
 * request_scans notes each device's last scan time and scans_done compares it later. Joining does
 * too: start_wpa_psk_activation subscribes to signals, starts the activation and remembers its
 * paths, then activation_progress is polled for the outcome. Nothing runs in the background here,
 * because queued signals are handled only when State drains its inbox.
 */
#include "platform/network_manager.hpp"

#include <gio/gio.h>

#include "platform/linux/dbus_call.hpp"

#include <map>
#include <utility>

namespace glow::platform::nm {
namespace {

// The bus name and the manager's interface below have the same text but fill different arguments
// of a call, so they are kept apart.
constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kManagerInterface = "org.freedesktop.NetworkManager";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWirelessInterface = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPointInterface = "org.freedesktop.NetworkManager.AccessPoint";
constexpr const char* kSettingsInterface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kConnectionInterface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

constexpr std::uint32_t kDeviceTypeWifi = 2;       // NMDeviceType
constexpr std::uint32_t kDeviceStateFailed = 120;  // NMDeviceState
constexpr std::uint32_t kActiveActivated = 2;      // NMActiveConnectionState
constexpr std::uint32_t kActiveDeactivated = 4;

// NetworkManager answers in milliseconds; these only bound a daemon that hangs.
constexpr int kCallTimeoutMs = 10'000;
// Shorter than the general limit because a scan request may fail without harm. Devices are asked
// in turn, so two that hang cost up to 6 seconds for the requests alone.
constexpr int kScanRequestTimeoutMs = 3'000;

using dbus::Variant;

// Copies a byte array, embedded zero bytes included, since an SSID is raw bytes and not a C
// string. An empty array may come without a data pointer, hence the check of the size.
std::string bytes_of(GVariant* array_of_bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(array_of_bytes, &size, 1));
    return size == 0 ? std::string() : std::string(data, size);
}

std::vector<std::string> object_paths(GVariant* array) {
    std::vector<std::string> paths;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    // "&o" lends a pointer into the array instead of allocating, so each path is copied while the
    // array is still alive.
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
    return paths;
}

// The lookup yields null both for a missing key and for a value of another type. So `get` sees
// only values of the type asked for, and the fallback covers the rest.
template <class T>
T lookup_or(GVariant* dict, const char* key, const GVariantType* type, T fallback, T (*get)(GVariant*)) {
    Variant value(g_variant_lookup_value(dict, key, type));
    return value ? get(value.get()) : fallback;
}

std::uint32_t as_u32(GVariant* v) {
    return g_variant_get_uint32(v);
}
std::uint8_t as_byte(GVariant* v) {
    return g_variant_get_byte(v);
}

// An access point together with the device that sees it and its own object path, because an
// activation has to name both.
struct VisibleAccessPoint {
    std::string device;
    std::string path;
    AccessPoint ap;
};

}  // namespace

// The signal callbacks hold a raw pointer to this object, so it can be neither copied nor moved
// while subscriptions exist.
struct Client::State {
    explicit State(dbus::Connection connection) : bus(std::move(connection)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    State(State&&) = delete;
    State& operator=(State&&) = delete;

    dbus::Connection bus;
    // Signals of the activation queue up here until activation_progress drains them.
    GMainContext* inbox = g_main_context_new();
    // Zero means not subscribed; the destructor relies on that when no activation was ever
    // started.
    guint active_subscription = 0;
    guint device_subscription = 0;
    // Keeps the latest signal for each active connection. Signals for other connections land here
    // too, and activation_progress picks out its own by path.
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> active_state;  // path -> state, reason
    // Filled only when a device enters the failed state. Later states of the device leave the
    // reason in place, so a poll that comes late still finds it.
    std::map<std::string, std::uint32_t> device_failure;                          // path -> reason
    // Both paths are set by start_wpa_psk_activation and read by activation_progress.
    std::string active_path;
    std::string device_path;

    ~State() {
        // Unsubscribing comes first, while the bus and the maps still exist. The drain then
        // releases callbacks that were already queued in the inbox, which would otherwise keep
        // their memory.
        if (active_subscription != 0) g_dbus_connection_signal_unsubscribe(bus.get(), active_subscription);
        if (device_subscription != 0) g_dbus_connection_signal_unsubscribe(bus.get(), device_subscription);
        drain();
        g_main_context_unref(inbox);
    }

    void drain() {
        // Only one thread at a time can own the context. If another has it, this returns without
        // dispatching anything.
        if (!g_main_context_acquire(inbox)) return;
        // FALSE means never wait: the loop handles what is already queued and stops at the first
        // pass that dispatches nothing.
        while (g_main_context_iteration(inbox, FALSE)) {
        }
        g_main_context_release(inbox);
    }

    Result<Variant> call(const std::string& path, const char* interface, const char* method,
                         GVariant* parameters, const char* reply_type, int timeout_ms = kCallTimeoutMs) {
        // No auto-start: a command of ours never starts a system service.
        return bus.call(kService, path.c_str(), interface, method, parameters, reply_type, timeout_ms,
                        G_DBUS_CALL_FLAGS_NO_AUTO_START);
    }

    // Get wraps its value in a variant, which is unwrapped here into a reference the caller owns.
    // The type inside is whatever the service sent, so callers check it before reading.
    Result<Variant> property(const std::string& path, const char* interface, const char* name) {
        auto reply = call(path, kPropertiesInterface, "Get", g_variant_new("(ss)", interface, name), "(v)");
        if (!reply) return reply.error();
        GVariant* inner = nullptr;
        g_variant_get(reply->get(), "(v)", &inner);
        return Variant(inner);
    }

    // Fails only if the device list cannot be read. A device whose type cannot be read is left
    // out, and an empty list is a success.
    Result<std::vector<std::string>> wifi_devices() {
        auto reply = call(kManagerPath, kManagerInterface, "GetDevices", nullptr, "(ao)");
        if (!reply) return reply.error();
        Variant paths(g_variant_get_child_value(reply->get(), 0));
        std::vector<std::string> wifi;
        for (auto& path : object_paths(paths.get())) {
            auto type = property(path, kDeviceInterface, "DeviceType");
            if (type && g_variant_is_of_type(type->get(), G_VARIANT_TYPE_UINT32) &&
                g_variant_get_uint32(type->get()) == kDeviceTypeWifi)
                wifi.push_back(std::move(path));
        }
        return wifi;
    }

    // Empty when the property cannot be read or has another type. The value is only ever compared
    // for equality with an earlier one.
    std::optional<std::int64_t> last_scan(const std::string& device) {
        auto value = property(device, kWirelessInterface, "LastScan");
        if (!value || !g_variant_is_of_type(value->get(), G_VARIANT_TYPE_INT64)) return std::nullopt;
        return g_variant_get_int64(value->get());
    }

    std::vector<VisibleAccessPoint> access_points_of(const std::string& device) {
        std::vector<VisibleAccessPoint> result;
        // GetAllAccessPoints includes the hidden networks that GetAccessPoints leaves out.
        auto reply = call(device, kWirelessInterface, "GetAllAccessPoints", nullptr, "(ao)");
        // A device that cannot be asked contributes no access points, so one failing adapter does
        // not hide what the others see.
        if (!reply) return result;
        Variant paths(g_variant_get_child_value(reply->get(), 0));
        for (auto& path : object_paths(paths.get())) {
            // An access point can go away between the list and its properties: it is then left out.
            auto all = call(path, kPropertiesInterface, "GetAll", g_variant_new("(s)", kAccessPointInterface),
                            "(a{sv})");
            if (!all) continue;
            Variant dict(g_variant_get_child_value(all->get(), 0));
            AccessPoint ap;
            if (Variant ssid{g_variant_lookup_value(dict.get(), "Ssid", G_VARIANT_TYPE_BYTESTRING)})
                ap.ssid = bytes_of(ssid.get());
            ap.strength = lookup_or<std::uint8_t>(dict.get(), "Strength", G_VARIANT_TYPE_BYTE, 0, as_byte);
            ap.flags = lookup_or<std::uint32_t>(dict.get(), "Flags", G_VARIANT_TYPE_UINT32, 0, as_u32);
            ap.wpa_flags = lookup_or<std::uint32_t>(dict.get(), "WpaFlags", G_VARIANT_TYPE_UINT32, 0, as_u32);
            ap.rsn_flags = lookup_or<std::uint32_t>(dict.get(), "RsnFlags", G_VARIANT_TYPE_UINT32, 0, as_u32);
            result.push_back({device, std::move(path), std::move(ap)});
        }
        return result;
    }

    // The saved Wi-Fi profile for these SSID bytes, with its settings (secrets are not included).
    std::optional<std::pair<std::string, Variant>> find_profile(const std::string& ssid) {
        auto reply = call(kSettingsPath, kSettingsInterface, "ListConnections", nullptr, "(ao)");
        if (!reply) return std::nullopt;
        Variant paths(g_variant_get_child_value(reply->get(), 0));
        // Profiles that cannot be read or are not Wi-Fi are skipped, and the first one with the
        // same SSID bytes wins. The display name plays no part, as it can differ from the SSID.
        for (auto& path : object_paths(paths.get())) {
            auto settings = call(path, kConnectionInterface, "GetSettings", nullptr, "(a{sa{sv}})");
            if (!settings) continue;
            Variant dict(g_variant_get_child_value(settings->get(), 0));
            Variant connection(g_variant_lookup_value(dict.get(), "connection", G_VARIANT_TYPE_VARDICT));
            Variant wireless(g_variant_lookup_value(dict.get(), "802-11-wireless", G_VARIANT_TYPE_VARDICT));
            if (!connection || !wireless) continue;
            const gchar* type = nullptr;
            if (!g_variant_lookup(connection.get(), "type", "&s", &type) ||
                std::string_view(type) != "802-11-wireless")
                continue;
            Variant bytes(g_variant_lookup_value(wireless.get(), "ssid", G_VARIANT_TYPE_BYTESTRING));
            // The settings are handed over along with the path, so updated_profile can build on
            // them without a second call.
            if (bytes && bytes_of(bytes.get()) == ssid) return std::pair{std::move(path), std::move(dict)};
        }
        return std::nullopt;
    }

    static void on_active_state(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                                GVariant* parameters, gpointer self) {
        // The parameters are checked before unpacking, because g_variant_get requires the format
        // to match the value's type.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
        std::uint32_t state = 0;
        std::uint32_t reason = 0;
        g_variant_get(parameters, "(uu)", &state, &reason);
        static_cast<State*>(self)->active_state[path] = {state, reason};
    }

    static void on_device_state(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                                GVariant* parameters, gpointer self) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uuu)"))) return;
        std::uint32_t state = 0;
        std::uint32_t old_state = 0;
        std::uint32_t reason = 0;
        g_variant_get(parameters, "(uuu)", &state, &old_state, &reason);
        // Other states are passing steps of an activation and carry no failure to report.
        if (state == kDeviceStateFailed) static_cast<State*>(self)->device_failure[path] = reason;
    }

    // Subscribed before the activation starts, so that no change of state can be missed.
    void watch_activations() {
        // GIO delivers a subscription's signals to the context that is the thread's default at the
        // time of subscribing. Without this push they would go to another context, and drain would
        // never see them.
        g_main_context_push_thread_default(inbox);
        // No object path is given, so signals of any active connection match. The path of the new
        // one is known only from the reply to the activation, and its first signals may arrive
        // before that.
        active_subscription = g_dbus_connection_signal_subscribe(
            bus.get(), kService, kActiveInterface, "StateChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &State::on_active_state, this, nullptr);
        device_subscription = g_dbus_connection_signal_subscribe(
            bus.get(), kService, kDeviceInterface, "StateChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &State::on_device_state, this, nullptr);
        g_main_context_pop_thread_default(inbox);
    }
};

namespace {

// The result is floating, as are those of the builders below, and the container or call it is
// added to takes it over. The password passes through c_str(), so it must be UTF-8 without NUL,
// which start_wpa_psk_activation checks beforehand.
GVariant* wpa_psk_security(const std::string& password) {
    GVariantBuilder security;
    g_variant_builder_init(&security, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&security, "{sv}", "key-mgmt", g_variant_new_string("wpa-psk"));
    g_variant_builder_add(&security, "{sv}", "psk", g_variant_new_string(password.c_str()));
    return g_variant_builder_end(&security);
}

// The SSID travels as a byte array with its explicit length, not as a string.
GVariant* ssid_bytes(const std::string& ssid) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, ssid.data(), ssid.size(), 1);
}

// A new profile: the network by its SSID bytes, WPA-PSK with the password.
GVariant* new_profile(const std::string& ssid, const std::string& password, bool hidden) {
    GVariantBuilder connection;
    g_variant_builder_init(&connection, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&connection, "{sv}", "type", g_variant_new_string("802-11-wireless"));
    // The profile's name is a D-Bus string, unlike the SSID itself, so the network name has to be
    // valid UTF-8 as well.
    g_variant_builder_add(&connection, "{sv}", "id", g_variant_new_string(ssid.c_str()));
    GVariantBuilder wireless;
    g_variant_builder_init(&wireless, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&wireless, "{sv}", "ssid", ssid_bytes(ssid));
    g_variant_builder_add(&wireless, "{sv}", "mode", g_variant_new_string("infrastructure"));
    // Makes NetworkManager probe for the network by name, since a hidden one does not announce
    // itself.
    if (hidden) g_variant_builder_add(&wireless, "{sv}", "hidden", g_variant_new_boolean(TRUE));
    GVariantBuilder profile;
    g_variant_builder_init(&profile, G_VARIANT_TYPE("a{sa{sv}}"));
    g_variant_builder_add(&profile, "{s@a{sv}}", "connection", g_variant_builder_end(&connection));
    g_variant_builder_add(&profile, "{s@a{sv}}", "802-11-wireless", g_variant_builder_end(&wireless));
    g_variant_builder_add(&profile, "{s@a{sv}}", "802-11-wireless-security", wpa_psk_security(password));
    return g_variant_builder_end(&profile);
}

// The saved profile with its security replaced by WPA-PSK with the password; the rest as it was.
GVariant* updated_profile(GVariant* saved, const std::string& password) {
    GVariantBuilder profile;
    g_variant_builder_init(&profile, G_VARIANT_TYPE("a{sa{sv}}"));
    GVariantIter iter;
    g_variant_iter_init(&iter, saved);
    const gchar* name = nullptr;
    GVariant* section = nullptr;
    // The name is borrowed from the saved settings, but each section is a new reference. The
    // builder takes its own, so this one is released in every round, including for the section
    // left out.
    while (g_variant_iter_next(&iter, "{&s@a{sv}}", &name, &section)) {
        if (std::string_view(name) != "802-11-wireless-security")
            g_variant_builder_add(&profile, "{s@a{sv}}", name, section);
        g_variant_unref(section);
    }
    // Added once after the loop, so the profile ends up with exactly one security section whether
    // or not the saved one had any.
    g_variant_builder_add(&profile, "{s@a{sv}}", "802-11-wireless-security", wpa_psk_security(password));
    return g_variant_builder_end(&profile);
}

}  // namespace

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because destroying the unique_ptr needs the complete State, which only this source
// file has.
Client::~Client() = default;

Result<std::unique_ptr<Client>> Client::connect() {
    auto bus = dbus::Connection::open(G_BUS_TYPE_SYSTEM);
    if (!bus) return bus.error();
    return std::unique_ptr<Client>(new Client(std::make_unique<State>(std::move(bus.value()))));
}

// Asks every Wi-Fi device to scan and returns without waiting for results. Pass the returned
// request to scans_done to learn when they are in.
Result<ScanRequest> Client::request_scans() {
    auto devices = state_->wifi_devices();
    if (!devices) return devices.error();
    ScanRequest request;
    for (auto& device : *devices) {
        // Read before the scan is requested. Read afterwards, it could already hold the new scan's
        // time, and scans_done would wait for a change that has happened.
        auto before = state_->last_scan(device);
        auto scan = state_->call(device, kWirelessInterface, "RequestScan", g_variant_new("(a{sv})", nullptr),
                                 "()", kScanRequestTimeoutMs);
        // Refused (too soon after the last one, radio off) or slow: answer from what is known.
        if (!scan) before.reset();
        // A device without a time is one that scans_done does not wait for.
        request.devices.push_back({std::move(device), before});
    }
    return request;
}

// Never waits itself, so the caller polls and sets the limit. With a noted time of 5000, a reading
// of 5000 means still scanning and 9000 means done. A device that can no longer be read counts as
// done, and so does a request without devices.
bool Client::scans_done(const ScanRequest& request) {
    for (const auto& device : request.devices) {
        if (!device.last_scan) continue;
        auto now = state_->last_scan(device.path);
        if (now && *now == *device.last_scan) return false;
    }
    return true;
}

// One entry per access point and device, so a network with several access points, or one seen by
// two adapters, appears more than once.
Result<std::vector<AccessPoint>> Client::visible_access_points() {
    auto devices = state_->wifi_devices();
    if (!devices) return devices.error();
    std::vector<AccessPoint> result;
    for (const auto& device : *devices)
        for (auto& visible : state_->access_points_of(device)) result.push_back(std::move(visible.ap));
    return result;
}

// Returns once NetworkManager has accepted the activation, not once the network is joined;
// activation_progress tells how it ends. A saved profile for the SSID is updated and reused,
// otherwise a new one is added.
Status Client::start_wpa_psk_activation(const std::string& ssid, const std::string& password) {
    // D-Bus strings are UTF-8 without NUL; a password that is not cannot be what the user meant.
    if (!g_utf8_validate(password.data(), static_cast<gssize>(password.size()), nullptr))
        return make_error("the password is not valid text");
    if (!g_utf8_validate(ssid.data(), static_cast<gssize>(ssid.size()), nullptr))
        return make_error("the network name is not valid text");
    auto devices = state_->wifi_devices();
    if (!devices) return devices.error();
    if (devices->empty()) return make_error("no Wi-Fi device");

    // The strongest access point with this SSID across all devices also decides which device is
    // used. On a tie the first one stays: of strengths 40, 70 and 70, the second is taken.
    std::optional<VisibleAccessPoint> best;
    for (const auto& device : *devices)
        for (auto& visible : state_->access_points_of(device))
            if (visible.ap.ssid == ssid && (!best || visible.ap.strength > best->ap.strength))
                best = std::move(visible);
    // A network no device sees may be hidden: NetworkManager then probes for it by name.
    state_->device_path = best ? best->device : devices->front();
    // The path "/" stands for no particular access point and leaves the choice to NetworkManager.
    const std::string specific_object = best ? best->path : "/";

    auto saved = state_->find_profile(ssid);
    // Must come before either activation call below, as a quick failure could otherwise pass
    // unseen.
    state_->watch_activations();
    if (saved) {
        // The new password has to be stored before the activation, which reads the profile as
        // NetworkManager holds it.
        auto update =
            state_->call(saved->first, kConnectionInterface, "Update",
                         g_variant_new("(@a{sa{sv}})", updated_profile(saved->second.get(), password)), "()");
        if (!update) return update.error();
        auto activate = state_->call(kManagerPath, kManagerInterface, "ActivateConnection",
                                     g_variant_new("(ooo)", saved->first.c_str(), state_->device_path.c_str(),
                                                   specific_object.c_str()),
                                     "(o)");
        if (!activate) return activate.error();
        const gchar* active = nullptr;
        g_variant_get(activate->get(), "(&o)", &active);
        // The path is borrowed from the reply, so it is copied into State before the reply is
        // released.
        state_->active_path = active;
    } else {
        // Adds the profile and activates it in one call. It is marked hidden when no device saw
        // the network.
        auto add = state_->call(kManagerPath, kManagerInterface, "AddAndActivateConnection",
                                g_variant_new("(@a{sa{sv}}oo)", new_profile(ssid, password, !best),
                                              state_->device_path.c_str(), specific_object.c_str()),
                                "(oo)");
        if (!add) return add.error();
        const gchar* profile = nullptr;
        const gchar* active = nullptr;
        g_variant_get(add->get(), "(&o&o)", &profile, &active);
        state_->active_path = active;
    }
    return ok_status();
}

// Combines the queued signals with a fresh reading of the connection's state: signals carry the
// reasons, while the reading shows the present. Call it only after start_wpa_psk_activation has
// succeeded, because the active path is empty until then.
ActivationProgress Client::activation_progress() {
    state_->drain();
    std::optional<std::uint32_t> state;
    std::optional<std::uint32_t> active_reason;
    if (auto seen = state_->active_state.find(state_->active_path); seen != state_->active_state.end()) {
        state = seen->second.first;
        active_reason = seen->second.second;
    }
    auto current = state_->property(state_->active_path, kActiveInterface, "State");
    if (current && g_variant_is_of_type(current->get(), G_VARIANT_TYPE_UINT32)) {
        const std::uint32_t now = g_variant_get_uint32(current->get());
        // A connection that is up now settles the matter, whatever the signals said.
        if (now == kActiveActivated) return {ActivationProgress::State::activated, {}};
        // A deactivation already signalled is final and is not replaced by the reading. Otherwise
        // the reading is newer than the last signal and takes its place.
        if (!state || *state != kActiveDeactivated) state = now;
    } else {
        // NetworkManager removes an active connection once it is deactivated.
        state = kActiveDeactivated;
    }
    // Both branches above leave a state set, so reading it here is valid even if no signal has
    // arrived.
    if (*state != kActiveDeactivated) return {ActivationProgress::State::activating, {}};
    // The device's reason is preferred over the connection's, and the fixed text is used only when
    // neither was recorded.
    if (auto failure = state_->device_failure.find(state_->device_path);
        failure != state_->device_failure.end())
        return {ActivationProgress::State::failed, device_state_reason_text(failure->second)};
    if (active_reason)
        return {ActivationProgress::State::failed, active_connection_reason_text(*active_reason)};
    return {ActivationProgress::State::failed, "the activation ended without a reason"};
}

}  // namespace glow::platform::nm
