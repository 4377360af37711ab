#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/devtools/message_splitter.hpp"
#include "shell/devtools/pipe_stream.hpp"

namespace glow::devtools {

using Json = nlohmann::json;

// A message the browser sends on its own: a protocol event, from the browser itself (empty
// session) or from one attached target's flattened session.
struct Event {
    std::string method;
    Json params;
    std::string session_id;
};

// The browser end of a DevTools pipe. Commands are sent with an id and answered out of order;
// events arrive in between. Every member runs on the client's executor, which must be
// single-threaded (an io_context run by one thread, or a strand): the client takes no locks.
class Client : public std::enable_shared_from_this<Client> {
public:
    using EventHandler = std::function<void(const Event&)>;
    using ClosedHandler = std::function<void(const std::string& why)>;

    static std::shared_ptr<Client> create(asio::any_io_executor executor, PipeStream to_browser,
                                          PipeStream from_browser);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts reading. `on_event` sees every event in arrival order; `on_closed` runs once, when the
    // pipe ends or breaks, after every pending call has failed.
    void start(EventHandler on_event, ClosedHandler on_closed);

    // Sends a command and waits for its answer: the result object, or the browser's error as
    // "<method>: <message>". Fails at once when the pipe has ended, and without sending anything
    // when the command is longer than the browser takes (kMaxCommandMessage).
    asio::awaitable<Result<Json>> call(std::string method, Json params = Json::object(),
                                       std::string session_id = {});
    // The same with the parameters already serialised: `params_json` must be one JSON object.
    asio::awaitable<Result<Json>> call_serialised(std::string method, std::string params_json,
                                                  std::string session_id);

    // Sends a command whose answer nobody waits for (one longer than the browser takes is dropped).
    void send(std::string method, Json params = Json::object(), std::string session_id = {});

    // Closes both directions; pending calls fail, `on_closed` runs.
    void close();

    [[nodiscard]] bool closed() const { return closed_why_.has_value(); }
    [[nodiscard]] const asio::any_io_executor& executor() const { return executor_; }

private:
    struct Pending;

    Client(asio::any_io_executor executor, PipeStream to_browser, PipeStream from_browser);
    // The id the command went out with; nullopt when it is too long to send.
    std::optional<std::int64_t> enqueue(std::string_view method, std::string_view params_json,
                                        std::string_view session_id);
    asio::awaitable<void> read_loop();
    asio::awaitable<void> write_loop();
    void dispatch(std::string_view text);
    void shut_down(const std::string& why);

    asio::any_io_executor executor_;
    PipeStream to_browser_;
    PipeStream from_browser_;
    MessageSplitter splitter_;
    std::deque<std::string> outbox_;
    bool writing_ = false;
    std::optional<std::string> closed_why_;  // set once the connection has closed
    std::int64_t next_id_ = 0;
    std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
    EventHandler on_event_;
    ClosedHandler on_closed_;
};

}  // namespace glow::devtools
