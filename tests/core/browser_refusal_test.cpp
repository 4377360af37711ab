#include "core/browser_refusal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glow::browser_refusal {
namespace {

TEST(BrowserRefusal, FromTheBrowsersOutput) {
    struct Case {
        std::string output;
        std::optional<std::string> explained;
    };
    const std::string root_line =
        "[17380:17380:1216/013029.549484:ERROR:content/browser/zygote_host/zygote_host_impl_linux.cc:103] "
        "Running as root without --no-sandbox is not supported. See https://crbug.com/638180.\n";
    const std::vector<Case> cases{
        {root_line, std::string(kRootWithSandbox)},
        // Among the other lines of a start, wherever it stands.
        {"[1:1:ERROR:bus.cc(407)] Failed to connect to the bus\n" + root_line + "trailing\n",
         std::string(kRootWithSandbox)},
        {"", std::nullopt},
        // An ordinary start, and the refusal's words quoted out of their order.
        {"DevTools listening on ws://127.0.0.1:1/devtools/browser/x\n", std::nullopt},
        {"without --no-sandbox running as root is not supported.\n", std::nullopt},
        {"Running as root without --no-sandbox\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(explain(c.output), c.explained) << c.output;
    }
}

}  // namespace
}  // namespace glow::browser_refusal
