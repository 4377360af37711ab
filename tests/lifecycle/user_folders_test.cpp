// The one rule for the user's folders on Linux: the XDG variable when absolute, else HOME's
// subfolder, else the password database's home.
#include "platform/user_folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace glow::platform {
namespace {

// Sets or clears the variables for one case and puts back what was there.
class Environment {
public:
    Environment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // Copies the text, since a later setenv may invalidate the pointer from getenv. An
            // unset variable is kept as nullopt, apart from one set to an empty string.
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~Environment() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) set(kNames[i], saved_[i]);
    }
    // A copy would write the saved values back a second time, possibly over a later case's
    // settings.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // Nullopt removes the variable, while an empty string leaves it set but empty; the cases rely
    // on that difference. A failed ASSERT returns from this function only, so the caller carries
    // on.
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ASSERT_EQ(setenv(name, value->c_str(), 1), 0);
        } else {
            ASSERT_EQ(unsetenv(name), 0);
        }
    }

    // Every variable a case changes must be listed here, or its old value is not restored.
    static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};

private:
    // Entry i belongs to kNames[i].
    std::vector<std::optional<std::string>> saved_;
};

// Asks by user id, so HOME has no influence. Returns an empty string on failure or when there is
// no entry.
std::string database_home() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return {};
    // pw_dir points into buffer, so the text is copied into the returned string before buffer is
    // destroyed.
    return found->pw_dir;
}

struct Case {
    const char* what;
    UserFolder which;
    std::optional<std::string> variable;  // the folder's XDG variable
    std::optional<std::string> home;      // HOME
    std::string expected;                 // "~" stands for the password database's home
};

TEST(UserFolders, OneRuleForEveryFolder) {
    const std::string passwd_home = database_home();
    ASSERT_FALSE(passwd_home.empty()) << "the test user has no entry in the password database";
    const Case cases[] = {
        {"the variable when absolute", UserFolder::config, "/x/config", "/h", "/x/config"},
        {"a relative variable is passed over", UserFolder::config, "rel", "/h", "/h/.config"},
        {"an empty variable is passed over", UserFolder::data, "", "/h", "/h/.local/share"},
        {"HOME's subfolder", UserFolder::data, std::nullopt, "/h", "/h/.local/share"},
        {"the cache", UserFolder::cache, std::nullopt, "/h", "/h/.cache"},
        {"without HOME, the password database", UserFolder::data, std::nullopt, std::nullopt,
         "~/.local/share"},
        {"a relative HOME is passed over", UserFolder::config, std::nullopt, "rel", "~/.config"},
        {"the variable still wins without HOME", UserFolder::cache, "/x/cache", std::nullopt, "/x/cache"},
    };
    // Indexed by the UserFolder value below, so the order must match that enum's.
    const char* variables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built before the first change and destroyed at the end of each pass, also when an ASSERT
        // leaves the test early.
        const Environment environment;
        for (const char* name : variables) Environment::set(name, std::nullopt);
        Environment::set(variables[static_cast<int>(c.which)], c.variable);
        Environment::set("HOME", c.home);
        // With a database home of "/home/u", "~/.config" becomes "/home/u/.config".
        const std::string expected =
            c.expected.starts_with("~") ? passwd_home + c.expected.substr(1) : c.expected;
        const auto found = user_folder(c.which);
        ASSERT_TRUE(found.ok()) << found.error_text();
        EXPECT_EQ(found->string(), expected);
        EXPECT_EQ(user_folder_or_temp(c.which).string(), expected);
    }
}

}  // namespace
}  // namespace glow::platform
