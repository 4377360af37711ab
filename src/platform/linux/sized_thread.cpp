/*
 * Runs a function on a pthread whose stack size the caller chooses. start puts the function in a
 * heap-allocated Native, hands that object's address to thread_entry and returns an owner for it;
 * join waits for the body to finish. The body is run from Native itself, so that object must
 * outlive the thread.
 */
#include "platform/sized_thread.hpp"

#include <pthread.h>

#include <string>
#include <utility>

#include "platform/linux/errno_text.hpp"

namespace glow::platform {

struct SizedThread::Native {
    std::function<void()> body;
    pthread_t thread{};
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
        // Only an attribute object that was initialised may be destroyed.
        if (status_ == 0) pthread_attr_destroy(&attr_);
    }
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
    NativePtr native(new Native);
    native->body = std::move(body);
    ThreadAttributes attributes;
    if (attributes.status() != 0) return make_error(posix::errno_text(attributes.status()));
    if (const int code = pthread_attr_setstacksize(attributes.get(), stack_bytes); code != 0) {
        return make_error(posix::errno_text(code));
    }
    if (const int code = pthread_create(&native->thread, attributes.get(), thread_entry, native.get());
        code != 0) {
        // No thread was made, so native frees the body on return.
        return make_error(posix::errno_text(code));
    }
    // Set only once the thread exists; join clears it, so a second join does nothing.
    native->joinable = true;
    return SizedThread(std::move(native));
}

void SizedThread::join() {
    if (native_ && native_->joinable) {
        pthread_join(native_->thread, nullptr);
        native_->joinable = false;
    }
}

void SizedThread::NativeDeleter::operator()(Native* native) const {
    delete native;
}

}  // namespace glow::platform
