#include "platform/sized_thread.hpp"

#include <utility>

namespace glow::platform {

SizedThread::SizedThread(NativePtr native) : native_(std::move(native)) {}
SizedThread::SizedThread(SizedThread&&) noexcept = default;
SizedThread& SizedThread::operator=(SizedThread&& other) noexcept {
    if (this != &other) {
        join();
        native_ = std::move(other.native_);
    }
    return *this;
}
SizedThread::~SizedThread() {
    join();
}

}  // namespace glow::platform
