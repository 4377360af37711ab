#pragma once

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

#include "commands/commands.hpp"
#include "platform/blocking.hpp"
#include "platform/network_manager.hpp"

// What the two Wi-Fi commands do alike with their NetworkManager client: ask it again and again
// until it is done or time is up, then close it. Every D-Bus call blocks (with a time limit of its
// own), so each runs on the pool for blocking work; between them the task holds no thread.
namespace glow::commands::nm_task {

// Runs `finished` on the pool for blocking work until it returns true or `limit` has passed since
// the first run, waiting `interval` between runs. False when time ran out first.
template <class Finished>
asio::awaitable<bool> poll(Context context, Finished finished, std::chrono::milliseconds limit,
                           std::chrono::milliseconds interval) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Each awaited operation is a statement of its own (GCC 12 and lambda temporaries inside
        // co_await).
        auto check = platform::run_blocking(context.blocking, [&finished] { return finished(); });
        if (*co_await std::move(check)) co_return true;
        if (std::chrono::steady_clock::now() >= deadline) co_return false;
        timer.expires_after(interval);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// Closes the client's connection on the pool for blocking work; `client` is empty afterwards.
asio::awaitable<void> close(Context context, std::unique_ptr<platform::nm::Client>& client);

}  // namespace glow::commands::nm_task
