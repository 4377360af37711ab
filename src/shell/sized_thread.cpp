#include "shell/sized_thread.hpp"

#include <utility>

#ifdef _WIN32
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"
#else
#include <pthread.h>

#include <string>

#include "platform/linux/errno_text.hpp"
#endif

namespace glow::shell {

#ifdef _WIN32

struct SizedThread::Native {
    std::function<void()> body;
    win32::Handle thread;
};

namespace {
DWORD WINAPI thread_entry(LPVOID raw) {
    static_cast<SizedThread::Native*>(raw)->body();
    return 0;
}
}  // namespace

Result<SizedThread> SizedThread::start(std::size_t stack_bytes, std::function<void()> body) {
    auto native = std::make_unique<Native>();
    native->body = std::move(body);
    // The flag makes stack_bytes the reserved size; without it the value would set the initially
    // committed size.
    HANDLE handle = CreateThread(nullptr, stack_bytes, thread_entry, native.get(),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == nullptr) return make_error(win32::last_os_error_text());
    native->thread.reset(handle);
    return SizedThread(std::move(native));
}

void SizedThread::join() {
    // A moved-from object has no Native and a joined one no handle, so joining either returns at
    // once.
    if (native_ && native_->thread) {
        WaitForSingleObject(native_->thread.get(), INFINITE);
        native_->thread.reset();
    }
}

#else

struct SizedThread::Native {
    std::function<void()> body;
    pthread_t thread{};
    // pthread_t has no portable "no thread" value, so this flag records whether a join is still
    // due.
    bool joinable = false;
};

namespace {
void* thread_entry(void* raw) {
    static_cast<SizedThread::Native*>(raw)->body();
    return nullptr;
}

// Owns a pthread attribute object for the length of one start.
class ThreadAttributes {
public:
    ThreadAttributes() : status_(pthread_attr_init(&attr_)) {}
    ~ThreadAttributes() {
        if (status_ == 0) pthread_attr_destroy(&attr_);
    }
    // A copy would destroy the same attribute object twice.
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    [[nodiscard]] int status() const { return status_; }
    pthread_attr_t* get() { return &attr_; }

private:
    pthread_attr_t attr_{};
    int status_;
};
}  // namespace

Result<SizedThread> SizedThread::start(std::size_t stack_bytes, std::function<void()> body) {
    auto native = std::make_unique<Native>();
    native->body = std::move(body);
    ThreadAttributes attributes;
    if (attributes.status() != 0) return make_error(posix::errno_text(attributes.status()));
    if (const int code = pthread_attr_setstacksize(attributes.get(), stack_bytes); code != 0) {
        return make_error(posix::errno_text(code));
    }
    if (const int code = pthread_create(&native->thread, attributes.get(), thread_entry, native.get());
        code != 0) {
        return make_error(posix::errno_text(code));
    }
    native->joinable = true;
    return SizedThread(std::move(native));
}

void SizedThread::join() {
    if (native_ && native_->joinable) {
        pthread_join(native_->thread, nullptr);
        native_->joinable = false;
    }
}

#endif

SizedThread::SizedThread(std::unique_ptr<Native> native) : native_(std::move(native)) {}
SizedThread::SizedThread(SizedThread&&) noexcept = default;
SizedThread& SizedThread::operator=(SizedThread&& other) noexcept {
    if (this != &other) {
        // Waits for the current thread before its Native is replaced, as that would free the
        // function while it runs. The assignment can therefore block.
        join();
        native_ = std::move(other.native_);
    }
    return *this;
}
SizedThread::~SizedThread() {
    join();
}

}  // namespace glow::shell
