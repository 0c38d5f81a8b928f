// The serial-port library used from two threads at once, as the link worker and the
// user-interface thread use it.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/rs232/rs232.h"
#include "tests/e2e/rs232/pty.h"

namespace {

using namespace ptytest;

// Drives one open port from several threads, through a pseudo-terminal whose far end the test
// holds. In the first test two writers send 8-byte frames while a third thread polls and the main
// thread collects what arrives; in the second the main thread reopens and closes the port under a
// polling thread. The threads report through atomic counters, which are judged after they are
// joined.
TEST_F(Pty, WritesFromTwoThreadsStayWholeWhileAThirdReads) {
    ASSERT_EQ(OpenCom5(), 0);
    constexpr int kFrames = 200;
    std::atomic<int> failures{0};
    auto writer = [&failures](char tag) {
        const std::string frame(8, tag);
        for (int i = 0; i < kFrames; ++i) {
            if (ComWrt(kPort, frame.data(), 8) != 8) {
                ++failures;
            }
            FlushOutQ(kPort);
        }
    };
    std::atomic<bool> stop{false};
    std::atomic<int> readErrors{0};
    std::thread reader([&] {
        char buffer[64];
        while (!stop) {
            const int waiting = GetInQLen(kPort);
            if (waiting < 0 || ComRd(kPort, buffer, std::min(waiting, 64)) < 0) {
                ++readErrors;
            }
            std::this_thread::yield();
        }
    });
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    // Reads before joining, so that the writers cannot stall on a full line. The total is 2 * 8 *
    // 200 = 3200 bytes.
    const std::string got = ReadFar(2 * 8 * kFrames);
    a.join();
    b.join();
    stop = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(readErrors, 0);
    ASSERT_EQ(got.size(), 2u * 8 * kFrames);
    // A frame is one letter repeated 8 times, so each aligned group must match its own first
    // letter; "aaaabbbb" would fail.
    for (std::size_t i = 0; i < got.size(); i += 8) {
        ASSERT_EQ(got.substr(i, 8), std::string(8, got[i])) << "frames interleaved at " << i;
    }
}

TEST_F(Pty, ClosingAndReopeningWhileAnotherThreadPollsIsSafe) {
    ASSERT_EQ(OpenCom5(), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::thread poller([&] {
        char buffer[16];
        while (!stop) {
            const int n = GetInQLen(kPort);
            const int r = ComRd(kPort, buffer, sizeof buffer);
            if ((n < 0 && n != kRs232NotOpen) || (r < 0 && r != kRs232NotOpen)) {
                ++unexpected;
            }
            ReturnRS232Err();
            GetRS232ErrorString(kRs232NotOpen);
        }
    });
    for (int i = 0; i < 200; ++i) {
        const int opened = OpenCom5(i % 2 ? 9600 : 19200);
        EXPECT_EQ(opened, 0) << GetRS232ErrorString(opened);
        // Leaves the loop rather than the test: returning here would destroy a thread that is
        // still joinable, which ends the process.
        if (opened != 0) {
            break;
        }
        if (i % 3 == 0) {
            EXPECT_EQ(CloseCom(kPort), 0);
        }
    }
    stop = true;
    poller.join();
    EXPECT_EQ(unexpected, 0);
}

} // namespace
