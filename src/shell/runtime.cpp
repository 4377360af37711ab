/*
 * Creates each pool once, on the first request for its executor, and ends both in shutdown(),
 * which the destructor calls again.
 */
#include "shell/runtime.hpp"

#include <algorithm>
#include <thread>

namespace glow::shell {

namespace {
constexpr std::size_t kBlockingThreads = 2;
}

Runtime::~Runtime() {
    shutdown();
}

asio::any_io_executor Runtime::workers() {
    std::call_once(workers_once_, [this] {
        // hardware_concurrency() may return 0 when the count is unknown; the pool still gets one
        // thread.
        const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
        workers_ = std::make_unique<asio::thread_pool>(processors);
    });
    return workers_->get_executor();
}

asio::any_io_executor Runtime::blocking() {
    std::call_once(blocking_once_,
                   [this] { blocking_ = std::make_unique<asio::thread_pool>(kBlockingThreads); });
    return blocking_->get_executor();
}

void Runtime::shutdown() {
    for (auto* pool : {workers_.get(), blocking_.get()}) {
        if (pool == nullptr) continue;
        // Stopping comes first, since join() alone would wait for outstanding work.
        pool->stop();
        pool->join();
    }
}

}  // namespace glow::shell
