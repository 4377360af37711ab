#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>
#include <memory>
#include <mutex>

// The shell's async runtime: a worker pool with one thread per processor for command tasks and
// the daily restart check, and a small pool for blocking file work. Both start on first use.
namespace glow::shell {

class Runtime {
public:
    Runtime() = default;
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor workers();
    asio::any_io_executor blocking();

    // Stops both pools and joins their threads; work still pending is dropped. Idempotent.
    void shutdown();

private:
    std::once_flag workers_once_, blocking_once_;
    std::unique_ptr<asio::thread_pool> workers_, blocking_;
};

}  // namespace glow::shell
