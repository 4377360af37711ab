/*
 * Works out a user's config, data and cache folders by the XDG rules: the folder's variable if it
 * holds an absolute path, else a fixed subfolder of the home directory. user_folder reports an
 * error when no home is found; user_folder_or_temp falls back to /tmp instead. No folder is
 * created or checked for existence.
 */
#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace glow::platform {
namespace {

struct Rule {
    const char* variable;
    const char* under_home;
};

Rule rule_of(UserFolder which) {
    switch (which) {
        case UserFolder::config:
            return {"XDG_CONFIG_HOME", ".config"};
        case UserFolder::data:
            return {"XDG_DATA_HOME", ".local/share"};
        case UserFolder::cache:
            break;
    }
    return {"XDG_CACHE_HOME", ".cache"};
}

bool absolute(const char* value) {
    // Unset, empty and relative values all fail here and count as not given.
    return value != nullptr && value[0] == '/';
}

// $HOME, else the password database's entry (getpwuid_r: this may run on any thread).
Result<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); absolute(home)) return std::filesystem::path(home);
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 for no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        absolute(found->pw_dir)) {
        return std::filesystem::path(found->pw_dir);
    }
    return make_error("cannot find the home directory");
}

}  // namespace

Result<std::filesystem::path> user_folder(UserFolder which) {
    const Rule rule = rule_of(which);
    if (const char* value = std::getenv(rule.variable); absolute(value)) return std::filesystem::path(value);
    auto home = home_folder();
    if (!home) return home.error();
    return *home / rule.under_home;
}

std::filesystem::path user_folder_or_temp(UserFolder which) {
    if (auto folder = user_folder(which)) return std::move(folder).value();
    // For config this gives /tmp/.config.
    return std::filesystem::path("/tmp") / rule_of(which).under_home;
}

}  // namespace glow::platform
