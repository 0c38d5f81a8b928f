// Runs a task on the user-interface thread from a test or bench thread.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "platform/userint/frontend.h"

namespace testwait {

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
