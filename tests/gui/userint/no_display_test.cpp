// InitCVIRTEEx without a usable display says why and returns 0; the process goes on (Qt
// itself would end the process when its platform plugin fails to start).
#include "platform/userint/userint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

void setOrUnset(const char* name, const char* value) {
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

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
    };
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
