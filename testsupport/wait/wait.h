// A bounded wait for tests and benches that watch other threads.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testwait {

// Polls done every step until it holds or bound has passed; true when it held.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound,
                    std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace testwait
