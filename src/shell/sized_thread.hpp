#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "core/result.hpp"

// A thread with a stack of a chosen size, joined by its owner (or on destruction).
namespace glow::shell {

class SizedThread {
public:
    // Starts `body` on a new thread whose stack is `stack_bytes`. Failure: the system's reason.
    static Result<SizedThread> start(std::size_t stack_bytes, std::function<void()> body);

    SizedThread(SizedThread&&) noexcept;
    SizedThread& operator=(SizedThread&&) noexcept;
    ~SizedThread();

    void join();

    struct Native;  // the OS thread handle and the body it runs

private:
    explicit SizedThread(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace glow::shell
