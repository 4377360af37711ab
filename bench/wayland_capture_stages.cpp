// The stages of take_screenshot in a Wayland session, for bench/wayland_screenshot.py: the
// compositor's copy alone (a kept connection and buffer), the PNG encoding alone (one thread),
// Base64, and the whole command on a worker pool of two as the shell runs it. Prints one line of
// JSON with each stage's times in milliseconds.
//   wayland_capture_stages [runs]
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "core/base64.hpp"
#include "core/png.hpp"
#include "platform/screen_capture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point started) {
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// Builds a JSON array: the text is longer than "[" from the second value on, which is when a comma
// is due. 1.5 and 2 give [1.500000,2.000000]; no values give [].
std::string list(const std::vector<double>& values) {
    std::string out = "[";
    for (double value : values) out += (out.size() > 1 ? "," : "") + std::to_string(value);
    return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
    auto displays = glow::platform::list_displays();
    // A failed listing and an empty one both end here, but only the failure has an error text to
    // print.
    if (!displays || displays->empty()) {
        std::fprintf(stderr, "no display: %s\n", displays ? "none listed" : displays.error_text().c_str());
        return 1;
    }
    const auto display = displays->front();
    std::vector<double> capture_ms, encode_ms, base64_ms, command_ms;
    // Three extra rounds warm things up; their times are dropped further down, so the arrays hold
    // exactly runs values.
    for (int i = 0; i < runs + 3; ++i) {
        auto started = Clock::now();
        auto capture = glow::platform::capture_display(display);
        // The time is taken before the result is checked, so the check is not counted.
        const double captured = ms_since(started);
        if (!capture) {
            std::fprintf(stderr, "capture failed: %s\n", capture.error_text().c_str());
            return 1;
        }
        started = Clock::now();
        auto encoded = glow::png::encode(capture->image());
        const double encoding = ms_since(started);
        // The encoding has to be finished with the pixels before the buffer is released. Doing it
        // here keeps the release out of both the encoding and the Base64 times.
        capture->buffer.reset();
        if (!encoded) return 1;
        started = Clock::now();
        // Starts empty in each round, so growing the string is part of the Base64 time.
        std::string url;
        glow::append_base64(url, *encoded);
        const double base64 = ms_since(started);
        if (i < 3) continue;
        capture_ms.push_back(captured);
        encode_ms.push_back(encoding);
        base64_ms.push_back(base64);
    }
    // The stages above ran on the main thread; the whole command gets its own workers, with one
    // more thread for the executor in its Context.
    asio::thread_pool workers(2), blocking(1);
    for (int i = 0; i < runs + 3; ++i) {
        const auto started = Clock::now();
        auto future = asio::co_spawn(
            workers,
            [&]() -> asio::awaitable<std::optional<glow::Result<std::string>>> {
                co_return co_await glow::commands::take_screenshot(
                    glow::commands::Context{blocking.get_executor()});
            },
            asio::use_future);
        // Blocks until the command is done, so commands never overlap and each time is that of a
        // single call.
        auto answer = std::move(*future.get());
        if (!answer) {
            std::fprintf(stderr, "take_screenshot failed: %s\n", answer.error_text().c_str());
            return 1;
        }
        if (i >= 3) command_ms.push_back(ms_since(started));
    }
    std::printf("{\"size\":[%u,%u],\"capture\":%s,\"encode\":%s,\"base64\":%s,\"command\":%s}\n",
                display.width, display.height, list(capture_ms).c_str(), list(encode_ms).c_str(),
                list(base64_ms).c_str(), list(command_ms).c_str());
    // Every command has been waited for by now, so the joins only let the threads finish.
    workers.join();
    blocking.join();
    return 0;
}
