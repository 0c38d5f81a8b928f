// Sleep, the millisecond clock with its test clock, bounded formatting and program exit.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/runtime/runtime.h"

namespace {
std::atomic<bool> testClockInUse{false};
std::atomic<std::uint32_t> testClockReading{0};
std::atomic<void (*)(int)> exitHook{nullptr};
} // namespace

void Sleep(std::uint32_t milliseconds) {
    if (testClockInUse.load()) {
        testClockReading.fetch_add(milliseconds);
        std::this_thread::yield(); // a worker looping on the test clock still lets others run
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace cvi {

std::int32_t clock() {
    if (testClockInUse.load()) {
        return static_cast<std::int32_t>(testClockReading.load());
    }
    // CLOCK_BOOTTIME is steady and, unlike CLOCK_MONOTONIC, keeps counting while the machine
    // is suspended, so time-outs measured across a suspend see the time that really passed.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

int FmtV(char* buffer, std::size_t size, const char* format, std::va_list args) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    if (format == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    const int wanted = std::vsnprintf(buffer, size, format, args);
    if (wanted < 0) {
        buffer[0] = '\0';
        return 0;
    }
    const auto written =
        static_cast<std::size_t>(wanted) < size ? static_cast<std::size_t>(wanted) : size - 1;
    return static_cast<int>(written);
}

int Fmt(char* buffer, std::size_t size, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int written = FmtV(buffer, size, format, args);
    va_end(args);
    return written;
}

void exit(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (auto* hook = exitHook.load()) {
        hook(code);
    }
    // End at once: workers that still run must not race the destructors of static objects.
    std::_Exit(code);
}

void SetExitHook(void (*hook)(int code)) {
    exitHook.store(hook);
}

} // namespace cvi

namespace testclock {
void Use(bool on) {
    testClockInUse.store(on);
}
bool InUse() {
    return testClockInUse.load();
}
void Advance(std::uint32_t milliseconds) {
    testClockReading.fetch_add(milliseconds);
}
void Set(std::int32_t reading) {
    testClockReading.store(static_cast<std::uint32_t>(reading));
}
} // namespace testclock
