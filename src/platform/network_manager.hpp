#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/wifi_access_points.hpp"

// NetworkManager over its D-Bus API on the system bus (Linux). Each Client owns a private bus
// connection of its own (no process-wide state; the bus address is read when it is made, so
// DBUS_SYSTEM_BUS_ADDRESS is honoured) and makes synchronous calls, each with a time limit: call
// its members from the pool for blocking work, one at a time. Nothing here uses the GTK main
// loop: the signals an activation is watched by queue up on the client's own GLib main context,
// which is drained when the progress is asked for.
namespace glow::platform::nm {

// The Wi-Fi devices' scans requested by Client::request_scans.
struct ScanRequest {
    struct Device {
        std::string path;
        std::optional<std::int64_t> last_scan;  // before the request; empty if unknown or refused
    };
    std::vector<Device> devices;
};

struct ActivationProgress {
    enum class State { activating, activated, failed };
    State state = State::activating;
    std::string reason;  // why it failed, in NetworkManager's terms
};

class Client {
public:
    // The error text is GDBus's, e.g. "Could not connect: No such file or directory".
    static Result<std::unique_ptr<Client>> connect();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Asks every Wi-Fi device for a fresh scan. Only the device list can fail (NetworkManager not
    // there); a refused scan just leaves that device out of the wait.
    Result<ScanRequest> request_scans();
    // Whether every scan that was accepted has reported its end (its LastScan changed).
    bool scans_done(const ScanRequest& request);
    // Every access point the Wi-Fi devices currently see (none without a Wi-Fi device).
    Result<std::vector<AccessPoint>> visible_access_points();

    // Adds the connection profile for `ssid` (or updates the one there is) with WPA-PSK and
    // `password`, and starts activating it on the Wi-Fi device that sees the network best. The
    // password goes into the D-Bus message to NetworkManager and nowhere else.
    Status start_wpa_psk_activation(const std::string& ssid, const std::string& password);
    ActivationProgress activation_progress();

private:
    struct State;
    explicit Client(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace glow::platform::nm
