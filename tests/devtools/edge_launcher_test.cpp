// The Windows launch path under Wine: finding the browser, the private pipe, the inherited handles.
// A fake browser (fake_browser_win32.cpp) stands in for msedge.exe.
// Asio needs winsock2.h before windows.h.
#include <asio/windows/object_handle.hpp>
//
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "platform/win32/text.hpp"
#include "run_until.hpp"
#include "shell/devtools/client.hpp"
#include "shell/devtools/kiosk_switches.hpp"
#include "shell/devtools/profile_claim.hpp"
#include "shell/edge/edge_launcher_win32.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace glow::edge {
namespace {

using test::run_until;
constexpr const wchar_t* kAppPathsKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// The App Paths entry of the test's Wine prefix, removed again when the test ends.
class AppPathsEntry {
public:
    // Removing the entry at the start as well clears one left by a run that was cut short. The
    // result is ignored, as there is usually nothing to remove.
    AppPathsEntry() { remove(); }
    ~AppPathsEntry() { remove(); }
    AppPathsEntry(const AppPathsEntry&) = delete;
    AppPathsEntry& operator=(const AppPathsEntry&) = delete;

    void set(const std::wstring& value) {
        win32::RegistryKey key;
        // A failed ASSERT in this helper returns from set() only; the calling test records the
        // failure but goes on.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  key.out(), nullptr),
                  ERROR_SUCCESS);
        // The null name writes the key's default value. The size is in bytes and includes the
        // terminating zero: a path of 10 characters takes (10 + 1) * 2 = 22.
        ASSERT_EQ(RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    static void remove() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kAppPathsKey); }
};

std::filesystem::path fake_browser() {
    return test::self_dir() / "fake_browser.exe";
}

TEST(FindingEdge, WithoutEntryOrInstallFolderItIsMissing) {
    AppPathsEntry entry;
    auto found = find_edge();
    // The message is evaluated only when the assertion fails, which is when there is a path to
    // print.
    ASSERT_FALSE(found.ok()) << "found " << found->string();
    EXPECT_NE(found.error_text().find("msedge.exe"), std::string::npos) << found.error_text();
}

TEST(FindingEdge, TheAppPathsEntryIsUsedQuotedOrNot) {
    AppPathsEntry entry;
    for (const auto& value : {fake_browser().wstring(), L"\"" + fake_browser().wstring() + L"\""}) {
        entry.set(value);
        auto found = find_edge();
        ASSERT_TRUE(found.ok()) << found.error_text();
        // Comparing the files instead of the texts lets the path differ in spelling, such as
        // letter case, and still match.
        EXPECT_TRUE(std::filesystem::equivalent(*found, fake_browser()));
    }
}

TEST(FindingEdge, AnEntryNamingNoFileIsPassedOver) {
    AppPathsEntry entry;
    // The entry is well formed, so only the missing file can rule it out. With nothing else to
    // find, passing it over shows as a failed search.
    entry.set((test::self_dir() / "no-such-browser.exe").wstring());
    EXPECT_FALSE(find_edge().ok());
}

// The player itself on a machine without Edge: the window cannot be created, which is fatal.
TEST(PlayerWithoutEdge, EndsWith101AndSaysWhy) {
    AppPathsEntry entry;
    const auto outcome = test::run_process(test::self_dir() / "glowmere-player.exe", {"--no-watchdog"});
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 101) << outcome.err;
    // The start line only: the setup step must not have run.
    EXPECT_EQ(outcome.out, "Glowmere Player " GLOW_TEST_VERSION " starting: engine edge, rendering the browser's own\n");
    EXPECT_EQ(outcome.err.rfind("Failed to setup app: Microsoft Edge is not installed", 0), 0u)
        << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with("\n")) << outcome.err;
}

// Edge is there, but a policy of the user's shuts the DevTools pipe: the start fails saying which.
TEST(PlayerWithEdgePolicyAgainstThePipe, EndsWith101AndNamesThePolicy) {
    AppPathsEntry entry;
    entry.set(fake_browser().wstring());
    constexpr const wchar_t* kPolicies = L"SOFTWARE\\Policies\\Microsoft\\Edge";
    const DWORD disallowed = 0;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPolicies, L"RemoteDebuggingAllowed", REG_DWORD, &disallowed,
                              sizeof disallowed),
              ERROR_SUCCESS);
    const auto outcome = test::run_process(test::self_dir() / "glowmere-player.exe", {"--no-watchdog"});
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPolicies, L"RemoteDebuggingAllowed");
    RegDeleteKeyW(HKEY_CURRENT_USER, kPolicies);
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 101) << outcome.err;
    EXPECT_EQ(
        outcome.err.rfind("Failed to setup app: Microsoft Edge's policy RemoteDebuggingAllowed is 0 (HKCU\\"
                          "SOFTWARE\\Policies\\Microsoft\\Edge): ",
                          0),
        0u)
        << outcome.err;
}

TEST(LaunchingEdge, TheBrowserTalksOverThePipeAndInheritsNothingElse) {
    AppPathsEntry entry;
    entry.set(fake_browser().wstring());
    auto program = find_edge();
    ASSERT_TRUE(program.ok()) << program.error_text();
    test::TempDir dir("glowmere-edge-profiles");
    auto profile = devtools::claim_profile(dir / "com.glowmere.player");
    ASSERT_TRUE(profile.ok()) << profile.error_text();

    // An inheritable handle of ours that the browser must not get: while any process holds its
    // writing end, reading the pipe cannot report a broken pipe.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE canary_read = nullptr;
    HANDLE canary_write = nullptr;
    ASSERT_TRUE(CreatePipe(&canary_read, &canary_write, &inheritable, 0));
    win32::Handle canary_r(canary_read);
    win32::Handle canary_w(canary_write);

    auto launched = launch(*program, profile->folder());
    ASSERT_TRUE(launched.ok()) << launched.error_text();
    EXPECT_TRUE(std::filesystem::is_directory(profile->folder()));

    asio::io_context io;
    auto client =
        devtools::Client::create(io.get_executor(), devtools::PipeStream(io, launched->to_browser.release()),
                                 devtools::PipeStream(io, launched->from_browser.release()));
    std::vector<devtools::Event> events;
    std::vector<std::string> closed;
    client->start([&](const devtools::Event& event) { events.push_back(event); },
                  [&](const std::string& why) { closed.push_back(why); });

    auto version = run_until(io, client->call("Browser.getVersion"));
    ASSERT_TRUE(version.ok()) << version.error_text();
    EXPECT_EQ(version->at("product"), "FakeEdge/1.0");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().method, "Fake.started");
    EXPECT_EQ(events.front().params.at("pid"), launched->process_id);

    // The command line as the browser read it: the program, the pipe's two handles (the fake has
    // checked that both are pipes), the claimed profile, the kiosk switches, Edge's signage kiosk
    // type and the blank first page; nothing else.
    const auto arguments = version->at("arguments").get<std::vector<std::string>>();
    ASSERT_GE(arguments.size(), 2u);
    EXPECT_TRUE(std::filesystem::equivalent(win32::widen(arguments[0]), fake_browser())) << arguments[0];
    const std::string pipes = arguments[1];
    ASSERT_EQ(pipes.rfind("--remote-debugging-io-pipes=", 0), 0u) << pipes;
    const auto handles = pipes.substr(pipes.find('=') + 1);
    ASSERT_NE(handles.find(','), std::string::npos) << pipes;
    EXPECT_GT(std::stoull(handles.substr(0, handles.find(','))), 0u);
    EXPECT_GT(std::stoull(handles.substr(handles.find(',') + 1)), 0u);
    std::vector<std::string> expected{"--user-data-dir=" + win32::narrow(profile->folder().wstring())};
    for (const auto& kiosk : devtools::kiosk_switches()) expected.push_back(kiosk);
    expected.emplace_back("--edge-kiosk-type=fullscreen");
    expected.emplace_back("about:blank");
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 2, arguments.end()), expected);
    for (const std::string_view required :
         {"--no-first-run", "--no-default-browser-check", "--disable-sync", "--allow-browser-signin=false",
          "--hide-crash-restore-bubble", "--disable-features=Translate",
          "--autoplay-policy=no-user-gesture-required", "--disable-pinch", "--disable-extensions",
          "--kiosk"}) {
        EXPECT_NE(std::find(arguments.begin(), arguments.end(), required), arguments.end()) << required;
    }
    EXPECT_EQ(std::count_if(arguments.begin(), arguments.end(),
                            [](const std::string& a) { return a.rfind("--remote-debugging-port", 0) == 0; }),
              0)
        << "no debugging port is ever opened";

    auto unknown = run_until(io, client->call("Nosuch.method"));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error_text(), "Nosuch.method: 'Nosuch.method' wasn't found");

    // The fake is alive and waiting for Browser.close: the canary must be ours alone.
    canary_w.reset();
    DWORD available = 0;
    EXPECT_FALSE(PeekNamedPipe(canary_r.get(), nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE))
        << "the browser inherited another handle";

    ASSERT_TRUE(run_until(io, client->call("Browser.close")).ok());
    asio::windows::object_handle process(io, launched->process.release());
    run_until(io, [&]() -> asio::awaitable<int> {
        co_await process.async_wait(asio::use_awaitable);
        co_return 0;
    }());
    DWORD code = 1;
    GetExitCodeProcess(process.native_handle(), &code);
    EXPECT_EQ(code, 0u);
    // The browser's end closes the pipe, which ends the client.
    while (closed.empty() && io.run_one() > 0) {
    }
    EXPECT_EQ(closed.size(), 1u);
}

// The profile choice against a running first instance whose browser (the fake, which marks its
// profile in use as Edge does) holds the main profile.
TEST(ProfileChoice, ASecondInstanceGetsTheNextProfileAndNeverOneABrowserStillHolds) {
    using namespace std::chrono_literals;
    test::TempDir dir("glowmere-edge-profiles");
    const auto base = dir / "com.glowmere.player";
    const auto name = [](const Result<devtools::ProfileClaim>& claim) {
        return claim ? claim->folder().filename().string() : "failed: " + claim.error_text();
    };

    // The first instance: the main profile, and its browser running on it.
    std::optional<Result<devtools::ProfileClaim>> first(devtools::claim_profile(base, 300ms));
    ASSERT_EQ(name(*first), "browser-profile");
    auto launched = launch(fake_browser(), (*first)->folder());
    ASSERT_TRUE(launched.ok()) << launched.error_text();
    asio::io_context io;
    auto client =
        devtools::Client::create(io.get_executor(), devtools::PipeStream(io, launched->to_browser.release()),
                                 devtools::PipeStream(io, launched->from_browser.release()));
    client->start([](const devtools::Event&) {}, [](const std::string&) {});
    ASSERT_TRUE(run_until(io, client->call("Browser.getVersion")).ok());

    // A second start meanwhile.
    auto second = devtools::claim_profile(base, 300ms);
    EXPECT_EQ(name(second), "browser-profile-2");

    // The first shell is killed; its browser has not closed yet. The main profile is still the
    // browser's, so a start now must not take it (and the second's is taken too).
    first.reset();
    {
        auto third = devtools::claim_profile(base, 300ms);
        EXPECT_EQ(name(third), "browser-profile-3");
    }

    // A start while that browser closes: it waits for the browser and gets the main profile back.
    std::optional<Result<devtools::ProfileClaim>> restarted;
    std::thread restart([&] { restarted.emplace(devtools::claim_profile(base, 60s)); });
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(run_until(io, client->call("Browser.close")).ok());
    restart.join();
    EXPECT_EQ(name(*restarted), "browser-profile");
}

}  // namespace
}  // namespace glow::edge
