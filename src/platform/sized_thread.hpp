#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "core/result.hpp"

// A thread with a stack of a chosen size, joined by its owner (or on destruction). Linux and
// Windows each have their half (linux/sized_thread.cpp, win32/sized_thread.cpp).
namespace glow::platform {

class SizedThread {
public:
    // Starts `body` on a new thread whose stack is `stack_bytes`. Failure: the system's reason.
    static Result<SizedThread> start(std::size_t stack_bytes, std::function<void()> body);

    SizedThread(SizedThread&&) noexcept;
    SizedThread& operator=(SizedThread&&) noexcept;
    ~SizedThread();

    void join();

    struct Native;  // the OS thread handle and the body it runs, defined by each OS's half

private:
    struct NativeDeleter {
        void operator()(Native* native) const;
    };
    using NativePtr = std::unique_ptr<Native, NativeDeleter>;

    explicit SizedThread(NativePtr native);
    NativePtr native_;
};

}  // namespace glow::platform
