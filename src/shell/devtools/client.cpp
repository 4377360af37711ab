/*
 * Speaks the DevTools protocol over two pipe streams, one for each direction. Commands get a
 * rising id and go through one outbox drained by a single write loop; the read loop cuts incoming
 * bytes into messages and hands each to the call waiting for its id or to the event handler. Calls
 * and loops share the pending map, the outbox and the reason for closing, without locks, on one
 * single-threaded executor. A broken pipe, an unterminated message and close() all end in the same
 * shutdown, which fails the waiting calls and then tells the owner.
 */
#include "shell/devtools/client.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <utility>

namespace glow::devtools {

// One waiting call. The timer never expires by itself and serves as a wake-up signal: whoever has
// the answer fills `outcome` first and then cancels the timer. The map and the waiting coroutine
// share ownership, so erasing the map entry leaves the coroutine's object alive.
struct Client::Pending {
    explicit Pending(const asio::any_io_executor& executor, std::string name)
        : timer(executor, asio::steady_timer::time_point::max()), method(std::move(name)) {}
    asio::steady_timer timer;  // cancelled when the answer is in
    std::optional<Result<Json>> outcome;
    std::string method;
};

namespace {

std::string dump(const Json& json) {
    // Strings from pages can hold anything; never let serialisation throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::shared_ptr<Client> Client::create(asio::any_io_executor executor, PipeStream to_browser,
                                       PipeStream from_browser) {
    // The constructor is private, which rules out std::make_shared; the shared_ptr must exist
    // before start() or a call uses shared_from_this().
    return std::shared_ptr<Client>(
        new Client(std::move(executor), std::move(to_browser), std::move(from_browser)));
}

Client::Client(asio::any_io_executor executor, PipeStream to_browser, PipeStream from_browser)
    : executor_(std::move(executor)),
      to_browser_(std::move(to_browser)),
      from_browser_(std::move(from_browser)) {}

Client::~Client() = default;

void Client::start(EventHandler on_event, ClosedHandler on_closed) {
    on_event_ = std::move(on_event);
    on_closed_ = std::move(on_closed);
    // The loop holds a reference to the client, so dropping the owner's pointer does not stop the
    // reading; close() or the end of the pipe does.
    asio::co_spawn(
        executor_, [self = shared_from_this()]() { return self->read_loop(); }, asio::detached);
}

// The limit applies to the whole message, envelope included, not just to the parameters. A refused
// message still uses up its id, which does no harm because ids only have to be unique.
std::optional<std::int64_t> Client::enqueue(std::string_view method, std::string_view params_json,
                                            std::string_view session_id) {
    const std::int64_t id = ++next_id_;
    auto message = command_message(id, method, params_json, session_id);
    if (message.size() > kMaxCommandMessage) return std::nullopt;
    outbox_.push_back(std::move(message));
    // Only one write loop runs at a time, since two overlapping writes could mix their bytes in
    // the pipe. The flag is set before the spawn, so a second command queued before the loop first
    // runs does not start another.
    if (!writing_) {
        writing_ = true;
        asio::co_spawn(
            executor_, [self = shared_from_this()]() { return self->write_loop(); }, asio::detached);
    }
    return id;
}

void Client::send(std::string method, Json params, std::string session_id) {
    if (closed()) return;
    (void)enqueue(method, dump(params), session_id);
}

asio::awaitable<Result<Json>> Client::call(std::string method, Json params, std::string session_id) {
    return call_serialised(std::move(method), dump(params), std::move(session_id));
}

asio::awaitable<Result<Json>> Client::call_serialised(std::string method, std::string params_json,
                                                      std::string session_id) {
    // The reason the connection closed, as the calls pending then were told it.
    if (closed()) co_return make_error(method + ": " + *closed_why_);
    // Keeps the client alive while this call is suspended, even if its owner lets go of it.
    auto self = shared_from_this();
    const auto id = enqueue(method, params_json, session_id);
    if (!id) {
        co_return make_error(method + ": the command is longer than the browser takes (" +
                             std::to_string(params_json.size()) + " bytes of parameters, at most " +
                             std::to_string(kMaxCommandMessage) + " bytes in all)");
    }
    params_json = {};  // the message holds its copy; megabytes need not stay twice
    auto pending = std::make_shared<Pending>(executor_, method);
    // Nothing suspends between enqueue() and this entry, so on the single-threaded executor the
    // read loop cannot meet the answer before the id is known here.
    pending_.emplace(*id, pending);
    asio::error_code ignored;
    // Cancelling is the normal way for this wait to end; redirect_error turns the resulting error
    // into a code instead of an exception.
    co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (!pending->outcome) co_return make_error(method + ": no answer");
    co_return std::move(*pending->outcome);
}

asio::awaitable<void> Client::write_loop() {
    auto self = shared_from_this();
    while (!outbox_.empty() && !closed()) {
        asio::error_code error;
        // The message stays at the front of the queue while it is written because the buffer only
        // refers to its bytes. Commands appended meanwhile do not move it: a deque keeps
        // references valid on push_back.
        co_await asio::async_write(to_browser_, asio::buffer(outbox_.front()),
                                   asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            shut_down("writing to the browser failed: " + error.message());
            break;
        }
        if (!outbox_.empty()) outbox_.pop_front();  // close() may have emptied it meanwhile
    }
    writing_ = false;
}

asio::awaitable<void> Client::read_loop() {
    auto self = shared_from_this();
    std::array<char, 64 * 1024> buffer{};
    while (!closed()) {
        asio::error_code error;
        const std::size_t n = co_await from_browser_.async_read_some(
            asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        // Bytes are handled before the error, so messages that arrive together with the end of the
        // pipe are still delivered. One read may hold several messages or only part of one; the
        // splitter keeps the rest for the next round.
        if (n > 0) {
            splitter_.feed(std::string_view(buffer.data(), n));
            while (auto message = splitter_.next()) {
                dispatch(*message);
                // Once the client is closed, the messages still in the splitter are dropped.
                if (closed()) co_return;
            }
            if (splitter_.overflowed()) {
                shut_down("the browser sent an unterminated message");
                co_return;
            }
        }
        if (error) {
            // A reader learns of the closed far end as end of file or, on Windows pipes, as a
            // broken pipe; both get the same plain reason.
            shut_down(error == asio::error::eof || error == asio::error::broken_pipe
                          ? std::string("the browser closed its pipe")
                          : "reading from the browser failed: " + error.message());
            co_return;
        }
    }
}

void Client::dispatch(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and is dropped below.
    Json message = Json::parse(text, nullptr, false);
    if (!message.is_object()) return;  // nothing to route; the browser never sends these

    if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
        const auto it = pending_.find(id->get<std::int64_t>());
        if (it == pending_.end()) return;  // a command sent with send(): nobody waits
        auto pending = it->second;
        // The entry leaves the map before it is completed, so a second answer with the same id
        // finds nobody.
        pending_.erase(it);
        if (const auto error = message.find("error"); error != message.end()) {
            // An error {"message": "No frame"} to Page.navigate becomes "Page.navigate: No frame";
            // an error without a text message is shown as its whole JSON.
            std::string text_of_error =
                error->is_object() && error->contains("message") && (*error)["message"].is_string()
                    ? (*error)["message"].get<std::string>()
                    : dump(*error);
            pending->outcome.emplace(make_error(pending->method + ": " + text_of_error));
        } else {
            auto result = message.find("result");
            // An answer with neither error nor result counts as success with an empty object.
            pending->outcome.emplace(result != message.end() ? std::move(*result) : Json::object());
        }
        pending->timer.cancel();
        return;
    }

    const auto method = message.find("method");
    if (method == message.end() || !method->is_string() || !on_event_) return;
    Event event{method->get<std::string>(), Json::object(), {}};
    if (auto params = message.find("params"); params != message.end()) event.params = std::move(*params);
    if (auto session = message.find("sessionId"); session != message.end() && session->is_string()) {
        event.session_id = session->get<std::string>();
    }
    on_event_(event);
}

void Client::close() {
    shut_down("the connection was closed by the shell");
}

// The reason is stored first, because it is also the closed flag: a repeated or nested call
// returns at once and the first reason stands. The pending map is moved out before its calls are
// failed, and `on_closed_` is emptied as it is taken, so it runs at most once. Dropping both
// handlers also frees what they captured.
void Client::shut_down(const std::string& why) {
    if (closed()) return;
    closed_why_ = why;
    asio::error_code ignored;
    to_browser_.close(ignored);
    from_browser_.close(ignored);
    outbox_.clear();
    auto pending = std::exchange(pending_, {});
    for (auto& [id, entry] : pending) {
        entry->outcome.emplace(make_error(entry->method + ": " + why));
        entry->timer.cancel();
    }
    if (auto handler = std::exchange(on_closed_, nullptr)) handler(why);
    on_event_ = nullptr;
}

}  // namespace glow::devtools
