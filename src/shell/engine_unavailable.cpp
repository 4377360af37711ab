// The engine of a platform that has none built in yet: the loop starts, and creating the window
// fails, so a start ends on the "window or web view not created" path.
#include "shell/engine.hpp"

namespace glow::shell {
namespace {

class UnavailableEngine final : public Engine {
public:
    explicit UnavailableEngine(EngineHooks hooks) : hooks_(std::move(hooks)) {}
    [[nodiscard]] std::string local_origin() const override { return "http://glowmere.localhost"; }
    Status create_window(const config::Window& /*window*/) override {
        return make_error("no web view engine is built into this player");
    }
    Status run() override {
        if (hooks_.on_ready) hooks_.on_ready();
        return ok_status();
    }
    void quit() override {}

private:
    EngineHooks hooks_;
};

}  // namespace

Result<std::unique_ptr<Engine>> make_engine(const config::Config& /*config*/, EngineHooks hooks) {
    return std::unique_ptr<Engine>(std::make_unique<UnavailableEngine>(std::move(hooks)));
}

}  // namespace glow::shell
