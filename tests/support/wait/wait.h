// Bounded waits for tests and benches that drive the console from another thread.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/userint/frontend.h"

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

// Runs task on the user-interface thread and waits for it (at most 5 s); true when it ran.
inline bool onUi(std::function<void()> task) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    ui::GetFrontEnd()->Post([task = std::move(task), done] {
        task();
        done->set_value();
    });
    return finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

} // namespace testwait
