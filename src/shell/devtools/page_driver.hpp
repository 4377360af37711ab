#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/devtools/client.hpp"
#include "shell/engine.hpp"

// What the shell needs from a browser that it drives over the DevTools pipe: every page and frame
// target attached (cross-origin frames included, through flattened sessions), the local origin
// served from the shell's own assets, the bridge's script in every frame, and page calls carried
// by a binding whose calling context the browser names.
namespace glow::devtools {

struct DriverOptions {
    std::string local_origin;   // "http://host", no trailing slash
    std::string player_origin;  // the origin of the player address, framed by the start page
    std::string start_url;      // loaded in the first page once it is set up
    std::string page_script;    // the transport, then the shell's init script
    std::string window_label;
    std::function<shell::LocalResponse(std::string_view path)> serve_local;
    std::function<void(shell::Call)> on_call;
    // More interception in every session; a request paused at its response stage is left to
    // whoever asked for it.
    std::vector<Json> fetch_patterns;
};

inline constexpr std::string_view kBindingName = "__glowmere_binding";

// The parameters of the Runtime.evaluate that settles call `call_id` with `answer` in execution
// context `context`, as the JSON object the protocol message carries.
std::string settle_params(std::int64_t context, std::int64_t call_id, const Answer& answer);

// Why the Runtime.evaluate that carried an answer left its call unsettled, from the browser's reply
// to it: the browser's refusal, or the exception the expression ended with. Nullopt when the
// expression ran to its end (the call is settled, or was no longer waiting).
std::optional<std::string> unsettled_reason(const Result<Json>& reply);

// Hands work to the io thread from any thread, and drops it once the engine is gone: answers can
// come from worker tasks that outlive nothing but may finish late.
class Mailbox {
public:
    explicit Mailbox(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    void post(std::function<void()> work);
    void close();

private:
    std::mutex mutex_;
    std::optional<asio::any_io_executor> executor_;
};

class PageDriver : public std::enable_shared_from_this<PageDriver> {
public:
    // `executor` (the client's) runs every callback of `options`; answers from other threads reach
    // it through `mailbox`.
    static std::shared_ptr<PageDriver> create(asio::any_io_executor executor,
                                              std::shared_ptr<Mailbox> mailbox,
                                              std::shared_ptr<Client> client, DriverOptions options);

    // Attaches to every page (existing and future) and loads the start page. Fails when the browser
    // refuses the set-up.
    asio::awaitable<Status> start();

    // Every event of the client goes here.
    void handle(const Event& event);

    // Sends an answer back to the context that made call `call_id` (io thread).
    void deliver(const std::string& session, std::int64_t context, std::int64_t call_id,
                 const Answer& answer);

private:
    PageDriver(asio::any_io_executor executor, std::shared_ptr<Mailbox> mailbox,
               std::shared_ptr<Client> client, DriverOptions options);
    asio::awaitable<void> set_up_target(std::string session, std::string type);
    // Hands over one answer (its Runtime.evaluate parameters) and makes sure the call settles.
    asio::awaitable<void> settle(std::string session, std::int64_t context, std::int64_t call_id,
                                 std::string params);
    void on_request_paused(const Event& event);
    void on_binding_called(const Event& event);

    asio::any_io_executor executor_;
    std::shared_ptr<Mailbox> mailbox_;
    std::shared_ptr<Client> client_;
    DriverOptions options_;
    bool start_page_loaded_ = false;
    // The origin of every default-world execution context, per session, as the browser reported it.
    std::map<std::pair<std::string, std::int64_t>, std::string> context_origins_;
};

}  // namespace glow::devtools
