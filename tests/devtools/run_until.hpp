#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>
#include <stdexcept>

namespace glow::test {

// Runs `io` until the coroutine has finished and gives its value (rethrows its exception).
template <class T>
T run_until(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
    // Our results have no empty state, which co_spawn's completion would need.
    auto store = [](asio::awaitable<T> inner, std::optional<T>& out) -> asio::awaitable<void> {
        out.emplace(co_await std::move(inner));
    };
    asio::co_spawn(io, store(std::move(task), value), [&](std::exception_ptr error) {
        failure = error;
        done = true;
    });
    while (!done && io.run_one() > 0) {
    }
    io.restart();
    if (failure) std::rethrow_exception(failure);
    if (!value) throw std::runtime_error("the event loop ran dry before the task finished");
    return std::move(*value);
}

}  // namespace glow::test
