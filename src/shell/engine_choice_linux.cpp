// The Linux shell carries both engines and picks one at every start: the command-line switch, else
// the settings file in the user's config folder, else the default (core/engine_choice.hpp).
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/engine_choice.hpp"
#include "core/start_line.hpp"
#include "platform/linux/errno_text.hpp"
#include "platform/self_process.hpp"
#include "platform/status_lines.hpp"
#include "platform/user_folders.hpp"
#include "shell/engines_linux.hpp"

namespace glow::shell {
namespace {

engine_choice::FileRead read_settings(const std::filesystem::path& path) {
    using State = engine_choice::FileRead::State;
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) return {};
    if (!std::filesystem::is_regular_file(status)) return {State::unreadable, {}, "not a regular file"};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {State::unreadable, {}, posix::system_text(errno)};
    // One byte more than a settings file may have is enough to tell that it has too many.
    std::string text(engine_choice::kMaxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return {State::unreadable, {}, "read error"};
    text.resize(static_cast<std::size_t>(in.gcount()));
    return {State::read, std::move(text), {}};
}

}  // namespace

Result<std::unique_ptr<Engine>> make_engine(const config::Config& config, EngineHooks hooks) {
    auto arguments = platform::process_arguments();
    if (!arguments.empty()) arguments.erase(arguments.begin());
    // Without any home folder there is no settings file: the default engine.
    const auto home = platform::user_folder(platform::UserFolder::config);
    const auto path =
        !home ? std::filesystem::path{}
              : *home / std::string(config.identity.identifier) / std::string(engine_choice::kFileName);
    const auto file = path.empty() ? engine_choice::FileRead{} : read_settings(path);
    const auto choice = engine_choice::choose(arguments, file, path.string());
    // The start line first, then what was wrong with the choice.
    const auto announce = [&config, &choice](std::string_view rendering) {
        platform::write_output_line(
            start_line::text(config.identity, engine_choice::name(choice.engine), rendering));
        for (const auto& note : choice.notes) platform::write_error_line(note + "\n");
    };
    switch (choice.engine) {
        case engine_choice::Engine::chromium:
            announce(start_line::kBrowserRenders);
            return make_chromium_engine(config, std::move(hooks));
        case engine_choice::Engine::webkit:
            break;
    }
    return make_webkit_engine(config, std::move(hooks), engine_choice::rendering_setting(file), announce);
}

}  // namespace glow::shell
