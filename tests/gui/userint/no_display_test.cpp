// InitCVIRTEEx without a usable display says why and returns 0; the process goes on (Qt
// itself would end the process when its platform plugin fails to start).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/userint/userint.h"

namespace {

void setOrUnset(const char* name, const char* value) {
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

// An X server socket that takes connections and shuts them at once, as a server does that
// refuses the client (no authorisation, say).
class RefusingXServer {
  public:
    explicit RefusingXServer(int display) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
        std::memcpy(addr.sun_path + 1, path.data(), path.size()); // abstract namespace
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
                     ::listen(fd_, 8) == 0;
        if (listening_) {
            thread_ = std::thread([this] {
                for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;) {
                    ::close(client);
                }
            });
        }
    }
    ~RefusingXServer() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(fd_);
    }
    bool listening() const { return listening_; }

  private:
    int fd_ = -1;
    bool listening_ = false;
    std::thread thread_;
};

TEST(QtFrontEndStart, ReturnsZeroWithAReasonWhenNoDisplayCanBeUsed) {
    const struct {
        const char* platform;
        const char* display;
        const char* wayland;
        const char* reason; // part of the message on standard error
    } cases[] = {
        {nullptr, nullptr, nullptr, "no display"},
        {nullptr, ":97", nullptr, "no X server answers"},
        {"xcb", ":97", nullptr, "no X server answers"},
        {"nosuchplatform", nullptr, nullptr, "not installed"},
        {nullptr, nullptr, "no-such-wayland-0", "wayland"},
        {"wayland;xcb", nullptr, nullptr, "QT_QPA_PLATFORM"},
        {nullptr, ":96", nullptr, "refused"},
    };
    const RefusingXServer refusing(96);
    ASSERT_TRUE(refusing.listening());
    ::unsetenv("XDG_SESSION_TYPE");
    for (const auto& c : cases) {
        setOrUnset("QT_QPA_PLATFORM", c.platform);
        setOrUnset("DISPLAY", c.display);
        setOrUnset("WAYLAND_DISPLAY", c.wayland);
        testing::internal::CaptureStderr();
        const int started = InitCVIRTEEx(nullptr, nullptr, nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(started, 0) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    }
    // With a usable platform it starts after all.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(InitCVIRTEEx(nullptr, nullptr, nullptr), 1);
}

} // namespace
