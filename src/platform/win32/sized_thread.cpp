#include "platform/sized_thread.hpp"

#include <utility>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace glow::platform {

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
    NativePtr native(new Native);
    native->body = std::move(body);
    HANDLE handle = CreateThread(nullptr, stack_bytes, thread_entry, native.get(),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == nullptr) return make_error(win32::last_os_error_text());
    native->thread.reset(handle);
    return SizedThread(std::move(native));
}

void SizedThread::join() {
    if (native_ && native_->thread) {
        WaitForSingleObject(native_->thread.get(), INFINITE);
        native_->thread.reset();
    }
}

void SizedThread::NativeDeleter::operator()(Native* native) const {
    delete native;
}

}  // namespace glow::platform
