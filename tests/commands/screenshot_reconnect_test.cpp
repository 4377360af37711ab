// The capture keeps its X connection between calls. When that X server goes away and another
// comes up on the same display (an X restart on a kiosk), the next call must connect anew rather
// than fail for good. The test runs its own Xvfb so that it can stop and restart it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/screen_capture.hpp"

namespace glow {
namespace {

// An Xvfb on display `number` (or the first free one when negative), stopped with the object.
class VirtualDisplay {
public:
    explicit VirtualDisplay(int number, const char* size) {
        int pipe_fds[2] = {-1, -1};
        if (pipe(pipe_fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const std::string fd = std::to_string(pipe_fds[1]);
            const std::string display = ":" + std::to_string(number);
            close(pipe_fds[0]);
            if (number < 0) {
                execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size, "-nolisten", "tcp",
                       "+extension", "MIT-SHM", nullptr);
            } else {
                execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", size,
                       "-nolisten", "tcp", "+extension", "MIT-SHM", nullptr);
            }
            _exit(127);
        }
        close(pipe_fds[1]);
        // Xvfb writes the display number once it accepts connections.
        std::string text;
        char c = 0;
        while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') text += c;
        close(pipe_fds[0]);
        if (!text.empty()) number_ = std::stoi(text);
    }
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    [[nodiscard]] int number() const { return number_; }

private:
    pid_t pid_ = -1;
    int number_ = -1;
};

// Other servers started meanwhile (tests running beside this one) take the lowest free number; a
// high one, different for each process, stays free for the restart.
int display_number_far_from_others() {
    for (int number = 500 + static_cast<int>(getpid() % 400); number < 1000; ++number) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            return number;
        }
    }
    return -1;
}

TEST(ScreenshotReconnect, CaptureWorksAgainAfterTheServerRestarts) {
    VirtualDisplay first(display_number_far_from_others(), "640x480x24");
    ASSERT_GE(first.number(), 0) << "Xvfb did not start";
    setenv("DISPLAY", (":" + std::to_string(first.number())).c_str(), 1);
    const platform::DisplayInfo whole{0, 0, 640, 480};
    {
        auto capture = platform::capture_display(whole);
        ASSERT_TRUE(capture.ok()) << capture.error_text();
    }

    first.stop();
    // While there is no server the call fails with a clear error, and the process goes on.
    auto without = platform::capture_display(whole);
    ASSERT_FALSE(without.ok());
    EXPECT_NE(without.error_text().find("X"), std::string::npos) << without.error_text();

    // A new server on the same display, with another screen size.
    VirtualDisplay second(first.number(), "800x600x24");
    ASSERT_EQ(second.number(), first.number()) << "Xvfb did not start again on the same display";
    auto displays = platform::list_displays();
    ASSERT_TRUE(displays.ok()) << displays.error_text();
    ASSERT_FALSE(displays->empty());
    EXPECT_EQ(displays->front().width, 800U);
    EXPECT_EQ(displays->front().height, 600U);
    auto capture = platform::capture_display(displays->front());
    ASSERT_TRUE(capture.ok()) << capture.error_text();
    EXPECT_EQ(capture->width, 800U);
    EXPECT_EQ(capture->height, 600U);
}

}  // namespace
}  // namespace glow
