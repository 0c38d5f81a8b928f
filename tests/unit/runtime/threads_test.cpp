// Worker threads: start, hold between passes while message boxes are served, resume, end.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"
#include "testsupport/wait/wait.h"

namespace {

using namespace std::chrono_literals;

// Drives worker threads through the thread calls of the runtime layer: create, suspend, resume,
// test for the end, join. A worker can be held only at its hold point between passes, so
// SuspendThread waits for the running pass and meanwhile calls the pump, which closes the worker's
// simulated message box. Test and worker communicate through the atomic members of Worker; the
// pumps reach them through globals. Waits on conditions have a time limit, so a broken hold tends
// to fail a test instead of hanging it.
template <typename Pred> bool waitUntil(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    return testwait::waitFor(pred, limit, 1ms);
}

// A worker that, in each pass, raises a "message box" and waits until the pump closes it,
// as a link worker waits for the operator.
struct Worker {
    std::atomic<bool> stop{false};
    std::atomic<bool> inPass{false};
    std::atomic<bool> boxOpen{false};
    std::atomic<bool> boxTimedOut{false};
    std::atomic<bool> raiseBox{false};
    std::atomic<int> passes{0};

    static int Routine(void* self) {
        auto& w = *static_cast<Worker*>(self);
        while (!w.stop) {
            // Stands outside the pass, so a worker parked here has inPass false.
            ThreadHoldPoint();
            w.inPass = true;
            // The exchange clears the request, so one request raises one box.
            if (w.raiseBox.exchange(false)) {
                w.boxOpen = true;
                // If nobody closes the box, the worker gives up after the limit and records it,
                // which keeps a failed test from blocking.
                if (!waitUntil([&w] { return !w.boxOpen.load(); })) {
                    w.boxTimedOut = true;
                    w.boxOpen = false;
                }
            }
            w.inPass = false;
            ++w.passes;
            Sleep(1);
        }
        return 0;
    }
};

// The pump is a plain function without parameters, so it finds its worker and its counters here.
Worker* pumpedWorker = nullptr;
std::atomic<int> pumpCalls{0};
std::atomic<int> pumpCallsWhileInPass{0};

// Serves the worker's box on the third call; counts the calls made while the worker's pass
// was still running.
void ServeBoxPump() {
    ++pumpCalls;
    if (pumpedWorker->inPass) {
        ++pumpCallsWhileInPass;
    }
    // Waiting for the third call proves that the hold pumps repeatedly and not just once.
    if (pumpedWorker->boxOpen && pumpCalls >= 3) {
        pumpedWorker->boxOpen = false;
    }
}

class Threads : public testing::Test {
  protected:
    void TearDown() override {
        SetHoldWaitPump(nullptr);
        // Set before the resumes, so a released worker leaves its loop at the next check.
        worker.stop = true;
        // A test that fails halfway may leave up to two holds in force, and a parked worker cannot
        // see stop. Surplus resumes are harmless here.
        for (int i = 0; i < 4 && handle != 0; ++i) {
            ResumeThread(handle);
        }
        if (handle != 0) {
            // The thread uses the worker member, so it must have ended before the fixture is
            // destroyed.
            ASSERT_TRUE(waitUntil([this] { return ThreadHasEnded(handle); }));
            JoinThread(handle);
        }
    }
    HANDLE Start() {
        handle = CreateThread(nullptr, 0, &Worker::Routine, &worker, 0, nullptr);
        return handle;
    }
    Worker worker;
    HANDLE handle = 0;
};

TEST_F(Threads, CreateThreadRunsTheRoutineWithItsParameter) {
    struct Run {
        static int Routine(void* p) {
            static_cast<std::atomic<int>*>(p)->store(42);
            return 7;
        }
    };
    std::atomic<int> seen{0};
    std::uint32_t id = 0;
    const HANDLE first = CreateThread(nullptr, 0, &Run::Routine, &seen, 0, &id);
    ASSERT_GT(first, 0);
    EXPECT_NE(id, 0u);
    ASSERT_TRUE(waitUntil([first] { return ThreadHasEnded(first); }));
    JoinThread(first);
    EXPECT_EQ(seen, 42);

    const HANDLE second = CreateThread(nullptr, 0, &Run::Routine, &seen, 0, nullptr);
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first) << "a handle is never given to another thread";
    EXPECT_TRUE(ThreadHasEnded(first)) << "the old handle still tells about its own thread";
    JoinThread(second);
}

TEST_F(Threads, HoldWaitsForThePassWhileServingItsMessageBoxThenResumeReleases) {
    pumpedWorker = &worker;
    pumpCalls = 0;
    pumpCallsWhileInPass = 0;
    SetHoldWaitPump(&ServeBoxPump);
    worker.raiseBox = true;
    ASSERT_GT(Start(), 0);
    // Ensures that the hold is requested in the middle of a pass, with the box already open.
    ASSERT_TRUE(waitUntil([this] { return worker.boxOpen.load(); }));

    // The result is the number of holds before this call, so a first hold gives 0.
    EXPECT_EQ(SuspendThread(handle), 0u);
    EXPECT_FALSE(worker.boxTimedOut) << "the hold did not serve the worker's box";
    EXPECT_GE(pumpCallsWhileInPass, 3) << "the hold must wait while the pass runs";
    EXPECT_FALSE(worker.inPass) << "the hold took effect inside a pass";
    // An unheld worker sleeps about 1 ms between passes, so 30 ms would show many more of them.
    const int parkedAt = worker.passes;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(worker.passes, parkedAt) << "the held worker ran on";

    EXPECT_EQ(ResumeThread(handle), 1u);
    EXPECT_TRUE(waitUntil([&] { return worker.passes > parkedAt + 2; }));
}

TEST_F(Threads, NestedHoldsNeedAsManyResumes) {
    ASSERT_GT(Start(), 0);
    ASSERT_TRUE(waitUntil([this] { return worker.passes > 0; }));
    EXPECT_EQ(SuspendThread(handle), 0u);
    EXPECT_EQ(SuspendThread(handle), 1u);
    // The resume also returns the earlier count: two holds give 2, then 1, and only the second
    // call releases the worker.
    EXPECT_EQ(ResumeThread(handle), 2u);
    const int parkedAt = worker.passes;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(worker.passes, parkedAt) << "one hold is still in force";
    EXPECT_EQ(ResumeThread(handle), 1u);
    EXPECT_TRUE(waitUntil([&] { return worker.passes > parkedAt; }));
}

TEST_F(Threads, HoldOfAnEndedWorkerDoesNothing) {
    // With stop set before the start, the routine returns without making a pass.
    worker.stop = true;
    ASSERT_GT(Start(), 0);
    ASSERT_TRUE(waitUntil([this] { return ThreadHasEnded(handle); }));
    EXPECT_EQ(SuspendThread(handle), 0u);
    EXPECT_EQ(ResumeThread(handle), 0u);
}

TEST_F(Threads, HoldReturnsWhenTheRoutineEndsInsteadOfParking) {
    // The worker is inside a pass that ends its routine: the hold must not wait for a hold
    // point that never comes.
    worker.raiseBox = true;
    pumpedWorker = &worker;
    pumpCalls = 0;
    // The order matters: stop is set before the box closes, so the woken worker finishes its pass
    // and leaves the loop without reaching the hold point again.
    SetHoldWaitPump([] {
        if (pumpedWorker->boxOpen && ++pumpCalls >= 3) {
            pumpedWorker->stop = true;
            pumpedWorker->boxOpen = false;
        }
    });
    ASSERT_GT(Start(), 0);
    ASSERT_TRUE(waitUntil([this] { return worker.boxOpen.load(); }));
    SuspendThread(handle);
    EXPECT_TRUE(ThreadHasEnded(handle));
    EXPECT_FALSE(worker.boxTimedOut);
}

TEST(ThreadHandles, UnknownHandlesAreRefused) {
    // Zero, a negative value and one beyond 32 bits. Suspend and resume answer with all bits set,
    // while an unknown handle counts as ended, so waiting for it cannot block.
    for (const HANDLE h : {HANDLE{0}, HANDLE{-3}, HANDLE{1} << 40}) {
        EXPECT_EQ(SuspendThread(h), static_cast<std::uint32_t>(-1));
        EXPECT_EQ(ResumeThread(h), static_cast<std::uint32_t>(-1));
        EXPECT_TRUE(ThreadHasEnded(h));
        JoinThread(h);
    }
    // Without a routine no thread is created, and the result is 0, the value the fixture takes as
    // no handle.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), 0);
}

} // namespace
