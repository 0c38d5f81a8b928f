// The hand-over of an entered value under real threads: a reply that the parser stores
// while the operator enters a value never replaces the value that the write carries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "link/dataitem.h"
#include "link/handover.h"

namespace {

TEST(HandoverRace, AWriteAlwaysCarriesAnEnteredValue) {
    DataItem item;
    constexpr double kReply = -1.0;
    std::atomic<bool> done{false};
    std::atomic<long> taken{0};
    std::atomic<long> wrong{0};

    std::thread parser([&] {
        while (!done) {
            storeReplyValue(item, kReply);
        }
    });
    std::thread schedule([&] {
        double value = 0.0;
        while (!done) {
            if (takeWrite(item, value)) {
                ++taken;
                if (value == kReply) {
                    ++wrong;
                }
            }
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (long entered = 1; std::chrono::steady_clock::now() < end; ++entered) {
        while (item.write_request == 1 && std::chrono::steady_clock::now() < end) {
            std::this_thread::yield();
        }
        requestWrite(item, static_cast<double>(entered));
    }
    done = true;
    parser.join();
    schedule.join();
    EXPECT_GT(taken.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
