// How the browser's end ends the DevTools engine, with a real chromium window under Xvfb: the user
// closing the window is a normal end; a killed browser is a failure that says why.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "chromium_harness.hpp"
#include "shell/devtools/devtools_engine.hpp"
#include "support/run_process.hpp"

namespace glow::devtools {
namespace {

constexpr std::string_view kTitle = "glowmere-lifecycle-test";

struct Started {
    std::unique_ptr<shell::Engine> engine;
    Status created = ok_status();
    std::atomic<bool> page_served{false};
};

// The shipped engine on a windowed chromium whose start page has a known title.
void make(Started& started, const test::ChromiumRun& run) {
    shell::EngineHooks hooks;
    hooks.serve_local = [&started](std::string_view) {
        started.page_served = true;
        return shell::LocalResponse{
            200, "text/html", "<!doctype html><title>" + std::string(kTitle) + "</title><p>lifecycle</p>"};
    };
    hooks.on_call = [](shell::Call) {};
    hooks.on_ready = [&started] {
        started.created = started.engine->create_window(config::builtin().windows.front());
        if (!started.created) started.engine->quit();
    };
    started.engine = test::shipped_chromium_engine(run, config::builtin(), std::move(hooks), false);
}

// The browser's window as the window manager shows it: the shell puts the product's title over the
// page's.
std::string window_title() { return std::string(config::builtin().windows.front().title); }

// Polls the window manager until the window shows once the start page was served, then acts on it
// like a user.
bool wait_for_window(const Started& started) {
    for (int i = 0; i < 600; ++i) {
        const auto listed = test::run_process("/usr/bin/wmctrl", {"-l"});
        if (started.page_served && listed.out.find(window_title()) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(EngineLifecycle, ClosingTheWindowEndsTheRunNormally) {
    test::ChromiumRun run;
    Started started;
    make(started, run);
    bool shown = false;
    std::atomic<bool> ended{false};
    std::thread user([&] {
        shown = wait_for_window(started);
        if (!shown) {
            started.engine->quit();  // nothing to close: end the run, the checks below fail
            return;
        }
        // Chromium may drop a close request that reaches it while it is still setting up its window
        // (seen on a loaded machine, with the browser of earlier builds too), so the user closes it
        // again, as a person would click again; the run ending normally is what counts here.
        for (int attempt = 0; attempt < 6 && !ended; ++attempt) {
            test::run_process("/usr/bin/wmctrl", {"-c", window_title()});
            for (int i = 0; i < 50 && !ended; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    });
    const auto ran = started.engine->run();
    ended = true;
    user.join();
    ASSERT_TRUE(started.created.ok()) << started.created.error_text();
    EXPECT_TRUE(shown) << test::read_file(test::shipped_browser_log(run));
    EXPECT_TRUE(started.page_served);
    EXPECT_TRUE(ran.ok()) << ran.error_text();
}

TEST(EngineLifecycle, AKilledBrowserEndsTheRunWithAFailureSayingWhy) {
    test::ChromiumRun run;
    Started started;
    make(started, run);
    bool shown = false;
    int killed_pid = 0;
    std::string search_output;
    std::thread killer([&] {
        shown = wait_for_window(started);
        // The window names its browser process. A window of that title can be listed a moment
        // before the browser has put its process id on it, so ask again for a while.
        for (int attempt = 0; shown && killed_pid == 0 && attempt < 100; ++attempt) {
            const auto found =
                test::run_process("/usr/bin/xdotool", {"search", "--name", window_title(), "getwindowpid"});
            search_output = found.out + found.err;
            std::istringstream lines(found.out);
            for (std::string line; killed_pid == 0 && std::getline(lines, line);) {
                if (const int pid = std::atoi(line.c_str()); pid > 0) killed_pid = pid;
            }
            if (killed_pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (killed_pid > 0) {
            ::kill(killed_pid, SIGKILL);
        } else {
            started.engine->quit();  // nothing to kill: end the run, the checks below fail
        }
    });
    const auto ran = started.engine->run();
    killer.join();
    ASSERT_TRUE(started.created.ok()) << started.created.error_text();
    ASSERT_TRUE(shown);
    ASSERT_GT(killed_pid, 0) << "no process id on the browser's window: " << search_output;
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error_text(), "the browser ended abnormally (exit code 137)");
}

}  // namespace
}  // namespace glow::devtools
