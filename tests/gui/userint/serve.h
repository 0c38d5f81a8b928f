// Serving the Qt event loop from a test until a condition holds, within a bound.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>

namespace guitest {

inline bool serveUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(2)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > bound.count()) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace guitest
