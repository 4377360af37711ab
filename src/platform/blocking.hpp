#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>
#include <utility>

namespace glow::platform {

// Runs `work` on `executor` (the pool for blocking work); awaiting the result resumes the caller on
// its own executor, so the caller's worker is free meanwhile. The value arrives wrapped in an
// optional (co_spawn wants a default-constructible result), always engaged unless `work` threw.
// A plain function, not a coroutine: the work is moved straight into co_spawn.
template <class Executor, class Work>
auto run_blocking(Executor executor, Work work) {
    using R = std::invoke_result_t<Work&>;
    return asio::co_spawn(
        executor,
        [work = std::move(work)]() mutable -> asio::awaitable<std::optional<R>> { co_return work(); },
        asio::use_awaitable);
}

}  // namespace glow::platform
