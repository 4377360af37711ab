/*
 * Tests the tool runner and, on Windows, the device id, WiFi listing and WiFi connect commands by
 * launching real child processes. A test writes canned answers into a temporary folder, starts a
 * command on a thread pool and waits for its result. The fake tool finds that folder through an
 * environment variable, answers from it and appends what it received to a log, which the test then
 * reads back. The answers must therefore be written before the command starts. Since the
 * environment is shared by the whole process, the fixture puts it back after each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "commands/commands.hpp"
#include "core/wlan_profile.hpp"
#include "platform/process_runner.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace glow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

// Copies the value at once, because the pointer from getenv may stop being valid when the
// environment changes. An unset variable gives nullopt, which stays distinct from one set to an
// empty string.
std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// An empty optional removes the variable, so a result of get_env can be passed back to restore the
// earlier state, including "was not set".
void set_env(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // Children get the process environment block, which this call changes.
    const std::wstring wide_name(name, name + std::strlen(name));
    if (value) {
        // The first call only measures. As the length is passed explicitly, n counts no
        // terminator; the wide string supplies one through c_str().
        const int n =
            MultiByteToWideChar(CP_UTF8, 0, value->data(), static_cast<int>(value->size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, value->data(), static_cast<int>(value->size()), wide.data(), n);
        SetEnvironmentVariableW(wide_name.c_str(), wide.c_str());
    } else {
        // A null value deletes the variable, while an empty string would be passed as a value.
        SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    }
#else
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
#endif
}

// Copies through iterators because u8string() returns a string of char8_t in C++20, which does not
// convert to std::string.
std::string utf8(const fs::path& path) {
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// Runs the commands the way the shell does: a worker pool of two and a pool for blocking work.
// The fake `wmic`/`netsh` (fake_tool.cpp) sit beside this test program. On Linux PATH points
// there; under Wine the application's folder is the first place CreateProcess searches, ahead of
// Wine's own tools of those names.
class CommandsTest : public testing::Test {
protected:
    // Runs after the field initialisers, so saved_path_ already holds the original PATH when it is
    // replaced here.
    void SetUp() override {
        set_env("GLOWMERE_FAKE_TOOL_DIR", utf8(scenario_.path()));
#ifndef _WIN32
        set_env("PATH", utf8(test::self_dir()));
#endif
    }
    // GoogleTest calls this even when an ASSERT ended the test early, so a failure does not leave
    // the changed environment to the next test.
    void TearDown() override {
        set_env("GLOWMERE_FAKE_TOOL_DIR", std::nullopt);
        set_env("PATH", saved_path_);
        set_env("TMPDIR", saved_tmpdir_);
    }

    // The executor refers to blocking_, so a context must not be used after the fixture is gone.
    commands::Context context() {
        return {blocking_.get_executor()};
    }

    // Blocks the test's thread until the coroutine has finished on workers_. The optional gives
    // co_spawn a result type it can default-construct, which it needs when the coroutine ends in
    // an exception. In that case get() rethrows, so the dereference is reached only with a value.
    template <class T>
    Result<T> run(asio::awaitable<Result<T>> task) {
        auto future = asio::co_spawn(
            workers_,
            [task = std::move(task)]() mutable -> asio::awaitable<std::optional<Result<T>>> {
                // An awaitable can only be moved, hence the mutable lambda and the move out of its
                // capture.
                co_return co_await std::move(task);
            },
            asio::use_future);
        return std::move(*future.get());
    }

    // The key is the tool's name, a dot and its second argument: run_tool("netsh", {"a", "fast"})
    // is answered from "netsh.fast". A key without files makes the fake print nothing and exit
    // with 0.
    void scenario(const std::string& key, const std::string& out, const std::string& err = "",
                  int exit_code = 0) {
        test::write_file(scenario_ / (key + ".out"), out);
        test::write_file(scenario_ / (key + ".err"), err);
        test::write_file(scenario_ / (key + ".exit"), std::to_string(exit_code));
    }
    // The fake waits after it has logged the call and before it writes output, so a delayed call
    // already shows in calls().
    void delay(const std::string& key, int milliseconds) {
        test::write_file(scenario_ / (key + ".sleep"), std::to_string(milliseconds));
    }

    // Gives the runs in the order they were logged, or an empty list when no fake tool has run and
    // the log does not exist.
    std::vector<json> calls() {
        std::vector<json> result;
        if (!fs::exists(scenario_ / "calls.jsonl")) return result;
        std::istringstream lines(test::read_file(scenario_ / "calls.jsonl"));
        for (std::string line; std::getline(lines, line);) result.push_back(json::parse(line));
        return result;
    }

    // A PATH on which neither tool exists.
    void hide_tools() {
        set_env("PATH", utf8(empty_.path()));
    }

    test::TempDir scenario_{"glowmere-fake"};
    test::TempDir empty_{"glowmere-empty"};
    std::optional<std::string> saved_path_ = get_env("PATH");
    std::optional<std::string> saved_tmpdir_ = get_env("TMPDIR");
    // The pools are declared after the temporary folders and so destroyed before them; their
    // destructors join the threads, so no pool thread is still running when the folders go.
    asio::thread_pool workers_{2};
    asio::thread_pool blocking_{1};
};

// Strings that break naive quoting: spaces, quotes, backslashes before quotes and at the end.
const std::vector<std::string> hostile = {
    "My \"Home\" Net",          "back\\slash\\",        "\\\"",      "a\\\\\"b c", "", " lead and trail ",
    "caf\xC3\xA9 \xE2\x98\x95", "&<>'\"%PATH%$HOME;|`", "tab\there",
};

// --- tool runner ----------------------------------------------------------------------------

TEST_F(CommandsTest, RunnerPassesEachArgumentUnchangedAndCapturesBothStreams) {
    // More than a pipe buffer on each stream, standard error written first.
    const std::string big_err(300 * 1024, 'e');
    const std::string big_out(200 * 1024, 'o');
    scenario("netsh.x", big_out, big_err, 3);
    // The second argument is fixed because it selects the scenario, here "netsh.x"; the hostile
    // strings follow it, where they cannot change the key.
    std::vector<std::string> args{"first", "x"};
    args.insert(args.end(), hostile.begin(), hostile.end());
    auto outcome = run(platform::run_tool("netsh", args));
    ASSERT_TRUE(outcome.ok()) << outcome.error_text();
    EXPECT_EQ(outcome->exit_code, 3);
    // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of kilobytes.
    EXPECT_TRUE(outcome->out == big_out);
    EXPECT_TRUE(outcome->err == big_err);
    const auto log = calls();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["args"].get<std::vector<std::string>>(), args);
}

TEST_F(CommandsTest, RunnerReportsAProgramThatCannotBeFound) {
    auto outcome = run(platform::run_tool("glowmere-no-such-tool", {"a"}));
    ASSERT_FALSE(outcome.ok());
    // Only the prefix is matched, as the error number differs between platforms.
    EXPECT_THAT(outcome.error_text(), HasSubstr("(os error "));
}

// Starts a delayed call, then a quick one while the first may still be waiting, and checks that
// each gets its own output. Which one finishes first is not asserted.
TEST_F(CommandsTest, RunnerCallsOverlap) {
    delay("netsh.slow", 300);
    scenario("netsh.slow", "slow");
    scenario("netsh.fast", "fast");
    auto slow = asio::co_spawn(
        workers_,
        []() -> asio::awaitable<std::optional<Result<platform::ToolOutcome>>> {
            std::vector<std::string> args{"a", "slow"};
            co_return co_await platform::run_tool("netsh", std::move(args));
        },
        asio::use_future);
    auto fast = run(platform::run_tool("netsh", {"a", "fast"}));
    ASSERT_TRUE(fast.ok());
    EXPECT_EQ(fast->out, "fast");
    auto slow_result = std::move(*slow.get());
    ASSERT_TRUE(slow_result.ok());
    EXPECT_EQ(slow_result->out, "slow");
}

// The Windows implementations of the device commands, which run the system tools. (Linux has its
// own, over systemd and NetworkManager: tests/commands/linux_commands.py.)
#ifdef _WIN32
// --- get_device_id --------------------------------------------------------------------------

TEST_F(CommandsTest, DeviceIdFromCrCrLfOutput) {
    // The header line and the padding around the value must both go, and the doubled carriage
    // returns must not count as part of the id.
    scenario(
        "wmic.get",
        "UUID                                  \r\r\n4C4C4544-0042-3510-8052-B4C04F4B4B32  \r\r\n\r\r\n");
    auto id = run(commands::get_device_id(context()));
    ASSERT_TRUE(id.ok()) << id.error_text();
    EXPECT_EQ(*id, "4C4C4544-0042-3510-8052-B4C04F4B4B32");
    const auto log = calls();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["tool"], "wmic");
    EXPECT_EQ(log[0]["args"], json({"csproduct", "get", "uuid"}));
}

// Exit status 5 and text on standard error still give a successful result, taken from standard
// output. The byte 0xFF is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
TEST_F(CommandsTest, DeviceIdIgnoresExitStatusAndStandardError) {
    scenario("wmic.get",
             "UUID\n\xFF"
             "id\n",
             "something went wrong\n", 5);
    auto id = run(commands::get_device_id(context()));
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id,
              "\xEF\xBF\xBD"
              "id");
}

// A missing value is a success with an empty id, not an error.
TEST_F(CommandsTest, DeviceIdOfAToolThatPrintsOnlyTheHeader) {
    scenario("wmic.get", "UUID\r\n");
    auto id = run(commands::get_device_id(context()));
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, "");
}

// --- list_wifi ------------------------------------------------------------------------------

TEST_F(CommandsTest, ListWifiParsesTheToolsListing) {
    // The exit status is 1, yet the listing is still parsed.
    scenario("netsh.show",
             "\r\nInterface name : Wi-Fi \r\nThere are 2 networks currently visible. \r\n\r\n"
             "SSID 1 : Office \"5G\"\r\n    Network type            : Infrastructure\r\n"
             "    Authentication          : WPA2-Personal\r\n    Encryption              : CCMP \r\n"
             "    BSSID 1                 : 3c:37:86:aa:bb:01\r\n         Signal             : 91%  \r\n"
             "    BSSID 2                 : 3c:37:86:aa:bb:02\r\n         Signal             : 35%  \r\n\r\n"
             "SSID 2 : \r\n    Authentication          : WPA3-Personal\r\n"
             "    BSSID 1                 : 00:00:00:00:00:01\r\n         Signal             : 20%  \r\n",
             "", 1);
    auto networks = run(commands::list_wifi(context()));
    ASSERT_TRUE(networks.ok()) << networks.error_text();
    // A network with several access points yields one entry with the signal listed last: 91% then
    // 35% gives 35%. A network without a name is kept, with an empty SSID.
    const std::vector<WifiNetwork> expected = {{"Office \"5G\"", "35%", "WPA2-Personal"},
                                               {"", "20%", "WPA3-Personal"}};
    EXPECT_EQ(*networks, expected);
    const auto log = calls();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["args"], json({"wlan", "show", "networks", "mode=bssid"}));
}

// Output without any record gives an empty list rather than an error, even with exit status 1.
TEST_F(CommandsTest, ListWifiWithoutWirelessInterfaceIsEmpty) {
    scenario("netsh.show", "The Wireless AutoConfig Service (wlansvc) is not running.\r\n", "", 1);
    auto networks = run(commands::list_wifi(context()));
    ASSERT_TRUE(networks.ok());
    EXPECT_TRUE(networks->empty());
}

TEST_F(CommandsTest, ListWifiWhereTheLocationSettingDeniesDesktopProgramsIsEmpty) {
    // What netsh prints instead of its listing when Windows' Location setting keeps it out; the
    // words "Signal" and "SSID" inside lines start no record.
    scenario("netsh.show",
             "Network shell commands need location permission to access WLAN information. Turn on "
             "Location services on the Location page in Privacy & security settings.\r\n\r\n"
             "Here is the URI for the Location page in the Settings app:\r\n"
             "ms-settings:privacy-location\r\n"
             "To open the Location page in the Settings app, hold down the Ctrl key and select the link, or "
             "run the following command:\r\nstart ms-settings:privacy-location\r\n"
             "Location settings decide which SSID and Signal data desktop apps see.\r\n"
             "Function WlanGetAvailableNetworkList returns error 5:\r\n"
             "The requested operation requires elevation (Run as administrator).\r\n",
             "", 1);
    auto networks = run(commands::list_wifi(context()));
    ASSERT_TRUE(networks.ok()) << networks.error_text();
    EXPECT_TRUE(networks->empty());
}

// --- connect_to_wifi ------------------------------------------------------------------------

TEST_F(CommandsTest, ConnectImportsAPrivateProfileThenConnectsByName) {
    // Pairs the list with its own reverse, so each string serves once as SSID and once as
    // password. With nine entries, i = 0 joins the first to the last, and i = 4 uses the empty
    // string for both.
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        // The fake appends to its log, so without this the second round would find four calls
        // instead of two.
        fs::remove(scenario_ / "calls.jsonl");
        const std::string& ssid = hostile[i];
        const std::string& password = hostile[hostile.size() - 1 - i];
        auto result = run(commands::connect_to_wifi(context(), ssid, password));
        ASSERT_TRUE(result.ok()) << result.error_text();
        EXPECT_EQ(*result, "Successfully connected to " + ssid);

        const auto log = calls();
        ASSERT_EQ(log.size(), 2U);
        const auto add = log[0]["args"].get<std::vector<std::string>>();
        ASSERT_EQ(add.size(), 4U);
        EXPECT_EQ(std::vector<std::string>(add.begin(), add.begin() + 3),
                  (std::vector<std::string>{"wlan", "add", "profile"}));
        ASSERT_THAT(add[3], StartsWith("filename="));
        // "filename=" is nine characters long; the rest is the path, logged as UTF-8.
        const fs::path file = fs::u8path(add[3].substr(9));
        EXPECT_EQ(file.filename(), "wifi_profile.xml");
        EXPECT_TRUE(log[0]["file_found"].get<bool>());
        // The fake read the profile while it ran, so its content can be checked although the file
        // is gone by now.
        EXPECT_EQ(log[0]["file_content"].get<std::string>(), build_wlan_profile(ssid, password));
        // Gone once the import ran, folder and all.
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(fs::exists(file.parent_path()));
        EXPECT_EQ(log[1]["args"], json({"wlan", "connect", "name=" + ssid}));
    }
}

TEST_F(CommandsTest, ConnectStopsWhenTheImportFails) {
    scenario("netsh.add", "", "The parameter is incorrect.\r\n\xFF", 1);
    auto result = run(commands::connect_to_wifi(context(), "Home", "pw"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_text(), "Failed to add WiFi profile: The parameter is incorrect.\r\n\xEF\xBF\xBD");
    const auto log = calls();
    ASSERT_EQ(log.size(), 1U);  // no connect run
    // The profile must be removed on the failure path as well.
    EXPECT_FALSE(fs::exists(fs::u8path(log[0]["args"][3].get<std::string>().substr(9))));
}

TEST_F(CommandsTest, ConnectReportsTheConnectRunsError) {
    scenario("netsh.connect", "", "There is no profile \"Home\" assigned to the specified interface.\r\n", 1);
    auto result = run(commands::connect_to_wifi(context(), "Home", "pw"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(
        result.error_text(),
        "Failed to connect to WiFi: There is no profile \"Home\" assigned to the specified interface.\r\n");
    // Both runs took place: the import succeeded and only the connect failed.
    EXPECT_EQ(calls().size(), 2U);
}

// The delay applies to the key "netsh.add" and so slows both imports, which makes the two commands
// likely to overlap. Each import must still see the profile built from its own SSID and password.
TEST_F(CommandsTest, OverlappingConnectsKeepTheirOwnProfiles) {
    delay("netsh.add", 300);
    auto first = asio::co_spawn(
        workers_,
        [this]() -> asio::awaitable<std::optional<Result<std::string>>> {
            std::string ssid = "first", password = "one-password";
            co_return co_await commands::connect_to_wifi(context(), std::move(ssid), std::move(password));
        },
        asio::use_future);
    auto second = run(commands::connect_to_wifi(context(), "second", "two-password"));
    // Waits before any ASSERT can leave the test, because the coroutine uses the fixture through
    // this.
    auto first_result = std::move(*first.get());
    ASSERT_TRUE(first_result.ok());
    ASSERT_TRUE(second.ok());
    std::vector<std::string> seen;
    for (const auto& call : calls()) {
        // Connect runs are skipped, as they have no "filename=" argument and so no logged content.
        if (call["args"][1] == "add") seen.push_back(call["file_content"].get<std::string>());
    }
    // Either import may be logged first, so the order is left open.
    EXPECT_THAT(seen, testing::UnorderedElementsAre(build_wlan_profile("first", "one-password"),
                                                    build_wlan_profile("second", "two-password")));
}
#endif  // _WIN32

}  // namespace
}  // namespace glow
