#include "core/edge_policy.hpp"

namespace glow::edge_policy {
namespace {

struct Effective {
    std::uint32_t value;
    const char* hive;
};

std::optional<Effective> effective(const Setting& setting) {
    if (setting.machine) return Effective{*setting.machine, "HKLM"};
    if (setting.user) return Effective{*setting.user, "HKCU"};
    return std::nullopt;
}

std::string refused(const char* name, const Effective& set, const char* remedy) {
    return std::string("Microsoft Edge's policy ") + name + " is " + std::to_string(set.value) + " (" +
           set.hive +
           "\\SOFTWARE\\Policies\\Microsoft\\Edge): Edge refuses the DevTools pipe the player drives "
           "it through; " +
           remedy;
}

}  // namespace

std::optional<std::string> refusal(const Policies& policies) {
    if (auto set = effective(policies.remote_debugging_allowed); set && set->value == 0)
        return refused("RemoteDebuggingAllowed", *set, "set it to 1 or remove it for this device");
    if (auto set = effective(policies.developer_tools_availability); set && set->value == 2)
        return refused("DeveloperToolsAvailability", *set, "set it to 1 or remove it for this device");
    return std::nullopt;
}

}  // namespace glow::edge_policy
