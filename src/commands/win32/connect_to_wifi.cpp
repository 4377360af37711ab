#include <optional>

#include "commands/commands.hpp"
#include "core/text.hpp"
#include "core/wlan_profile.hpp"
#include "platform/blocking.hpp"
#include "platform/private_temp.hpp"
#include "platform/process_runner.hpp"

namespace glow::commands {
namespace {

// The profile lives in a private directory made for this call alone; the directory goes away
// with the file once the import run has ended or failed to start.
struct ProfileFile {
    std::optional<platform::PrivateTempDir> dir;
    std::string path;
    std::string error;  // set when the file could not be written
};

ProfileFile write_profile(const std::string& document) {
    ProfileFile result;
    auto dir = platform::PrivateTempDir::create();
    if (!dir) {
        result.error = dir.error_text();
        return result;
    }
    result.dir.emplace(std::move(dir.value()));
    auto path = result.dir->write_new_file("wifi_profile.xml", document);
    if (!path) {
        result.error = path.error_text();
        result.dir->remove();
        result.dir.reset();
        return result;
    }
    result.path = std::move(path.value());
    return result;
}

}  // namespace

asio::awaitable<Result<std::string>> connect_to_wifi(Context context, std::string ssid,
                                                     std::string password) {
    // The document holds the passphrase: it is written to the private file and nowhere else.
    // Each awaited operation is made in a statement of its own: GCC 12 destroys a lambda's captures
    // twice when the lambda is a temporary inside a co_await expression.
    auto write = platform::run_blocking(context.blocking, [document = build_wlan_profile(ssid, password)] {
        return write_profile(document);
    });
    ProfileFile profile = std::move(*co_await std::move(write));
    if (!profile.dir) co_return make_error("Failed to create profile file: " + profile.error);

    std::vector<std::string> import_args{"wlan", "add", "profile", "filename=" + profile.path};
    auto import = co_await platform::run_tool("netsh", std::move(import_args));
    auto remove = platform::run_blocking(context.blocking, [dir = std::move(profile.dir)]() mutable {
        dir->remove();
        return true;
    });
    co_await std::move(remove);
    if (!import) co_return make_error("Failed to add profile: " + import.error_text());
    if (import->exit_code != 0)
        co_return make_error("Failed to add WiFi profile: " + text::decode_utf8_lossy(import->err));

    std::vector<std::string> connect_args{"wlan", "connect", "name=" + ssid};
    auto connect = co_await platform::run_tool("netsh", std::move(connect_args));
    if (!connect) co_return make_error("Failed to connect: " + connect.error_text());
    if (connect->exit_code != 0)
        co_return make_error("Failed to connect to WiFi: " + text::decode_utf8_lossy(connect->err));
    co_return "Successfully connected to " + ssid;
}

}  // namespace glow::commands
