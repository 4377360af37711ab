// The shell's share of carrying a large answer to a page on the DevTools engine: the protocol
// message that settles the call, made from the answer's JSON text, timed for a screenshot's data
// URL at 1920 x 1080 and 3840 x 2160 (the sizes the chromium engine's canvas gives) and for a text
// full of characters that need escaping. Beside it, the way it was made before: the answer as a
// call argument inside a JSON value serialised whole, then copied into its frame. Prints Markdown
// rows (min / median / max ms with the load average). Measured here only, never asserted in tests.
//   answer_message_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json_string.hpp"
#include "shell/devtools/message_splitter.hpp"
#include "shell/devtools/page_driver.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string load() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    file >> one;
    return one;
}

// What the previous version of the engine wrote for the same answer.
std::string argument_message(const glow::Answer& answer) {
    nlohmann::json params{
        {"functionDeclaration",
         "function (id, ok, json) { const settle = window.__glowmere_settle;"
         " if (typeof settle === 'function') settle(id, ok, json); }"},
        {"executionContextId", 3},
        {"arguments",
         nlohmann::json::array({{{"value", 31}}, {{"value", answer.ok}}, {{"value", answer.json}}})},
        {"awaitPromise", false},
        {"returnByValue", true}};
    nlohmann::json message{{"id", 1234}, {"method", "Runtime.callFunctionOn"}, {"params", std::move(params)}};
    message["sessionId"] = "8A1F0C2E5B7D9E1F3A5C7E9B1D3F5A7C";
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string framed(text);
    framed.push_back('\0');
    return framed;
}

std::string expression_message(const glow::Answer& answer) {
    return glow::devtools::command_message(1234, "Runtime.evaluate",
                                           glow::devtools::settle_params(3, 31, answer),
                                           "8A1F0C2E5B7D9E1F3A5C7E9B1D3F5A7C");
}

std::string spread(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    char out[96];
    std::snprintf(out, sizeof out, "%.1f / **%.1f** / %.1f", ms.front(), ms[ms.size() / 2], ms.back());
    return out;
}

std::vector<double> timed(int runs, const std::function<std::size_t()>& work) {
    std::vector<double> ms;
    std::size_t sink = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        sink += work();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (sink == 0) std::puts("");
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    struct Sample {
        const char* what;
        glow::Answer answer;
    };
    std::string escapes;
    const std::string cycle = "glow\"\\\n\t\x01/<\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x80\xa8 9";
    while (escapes.size() < 8'000'000) escapes += cycle;
    const std::vector<Sample> samples{
        {"data URL, 1920 × 1080 (3.11 MB)",
         glow::success_answer(glow::json_string("data:image/png;base64," + std::string(3'110'000, 'Q')))},
        {"data URL, 3840 × 2160 (11.0 MB)",
         glow::success_answer(glow::json_string("data:image/png;base64," + std::string(11'000'000, 'Q')))},
        {"text needing escapes (8 MB)", glow::success_answer(glow::json_string(escapes))},
    };
    std::printf("answer message made by the shell, %d runs, load average %s before\n\n", runs,
                load().c_str());
    std::puts(
        "| answer | before: call argument, JSON value serialised | now: expression written around the text "
        "|");
    std::puts("|---|---|---|");
    for (const auto& sample : samples) {
        const auto before = timed(runs, [&] { return argument_message(sample.answer).size(); });
        const auto now = timed(runs, [&] { return expression_message(sample.answer).size(); });
        std::printf("| %s | %s | %s |\n", sample.what, spread(before).c_str(), spread(now).c_str());
    }
    std::printf("\nload average %s after\n", load().c_str());
}
