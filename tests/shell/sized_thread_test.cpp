#include "platform/sized_thread.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace glow::platform {
namespace {

// The stack the running thread was given, as the OS reports it.
std::size_t current_stack_size() {
#ifdef _WIN32
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return static_cast<std::size_t>(high - low);
#else
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
#endif
}

TEST(SizedThread, RunsTheBodyOnAStackOfTheRequestedSize) {
    constexpr std::size_t kEightMiB = 8 * 1024 * 1024;
    for (const std::size_t requested : {kEightMiB, 2 * kEightMiB}) {
        std::size_t seen = 0;
        auto thread = SizedThread::start(requested, [&seen] { seen = current_stack_size(); });
        ASSERT_TRUE(thread.ok()) << thread.error_text();
        thread->join();
        EXPECT_GE(seen, requested);
        EXPECT_LT(seen, requested + requested / 2);  // the size asked for, not some large default
    }
}

TEST(SizedThread, ReportsTheSystemsReasonWhenTheThreadCannotStart) {
    // 4 PiB: more than any user address space on x86-64.
    auto thread = SizedThread::start(std::size_t{1} << 52, [] {});
    ASSERT_FALSE(thread.ok());
    EXPECT_NE(thread.error_text().find("(os error "), std::string::npos) << thread.error_text();
}

}  // namespace
}  // namespace glow::platform
