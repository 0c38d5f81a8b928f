// The user-interface library with its loop on a thread of its own and workers beside it:
// sets from workers, workers' message boxes and a hold of a worker that is inside one.
#include "platform/runtime/runtime.h"
#include "platform/userint/embedded.h"
#include "platform/userint/headless.h"
#include "platform/userint/userint.h"
#include "testsupport/wait/wait.h"

#include "testpanels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls until done() or the time is up; true when done.
template <typename F> bool WaitFor(F done, std::chrono::milliseconds limit = 3000ms) {
    return testwait::waitFor(done, limit, 1ms);
}

int panel = 0;
std::atomic<double> readOnUi{-1};
std::atomic<bool> readOnLoopThread{false};
std::thread::id loopThread;

int onPress(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) {
        double v = 0;
        GetCtrlVal(panel, PANEL_T_NUMBER, &v);
        readOnUi.store(v);
        readOnLoopThread.store(std::this_thread::get_id() == loopThread);
    }
    return 0;
}
int onNothing(int, int, int, void*, int, int) {
    return 0;
}
void onMenu(int, int, void*, int) {}

class Threads : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(InitCVIRTEEx(nullptr, nullptr, nullptr), 1);
        RegisterCtrlCallback("onPress", onPress);
        RegisterCtrlCallback("onTab", onNothing);
        RegisterCtrlCallback("onTick", onNothing);
        RegisterMenuCallback("onMenu", onMenu);
        panel = LoadPanel(0, "testpanels.uir", PANEL_T);
        ASSERT_GT(panel, 0);
        loop = std::thread([] { RunUserInterface(); });
        loopThread = loop.get_id();
        ASSERT_TRUE(headless::WaitLoopRunning());
    }
    void TearDown() override {
        while (headless::CloseBox()) {
        }
        QuitUserInterface(0);
        loop.join();
        headless::Reset();
    }
    std::thread loop;
};

TEST_F(Threads, SetFromWorkerIsReadOnTheUserInterfaceThread) {
    std::thread worker([] {
        for (int i = 1; i <= 2000; ++i) {
            SetCtrlVal(panel, PANEL_T_NUMBER, static_cast<double>(i % 300));
            SetTableCellVal(panel, PANEL_T_TABLE, MakePoint(2, 1 + i % 3), i % 2 ? "HIGH" : "LOW");
        }
        SetCtrlVal(panel, PANEL_T_NUMBER, 123.0);
    });
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(headless::Press(panel, PANEL_T_QUIT)); // reads while the worker writes
    }
    worker.join();
    EXPECT_TRUE(headless::Press(panel, PANEL_T_QUIT));
    EXPECT_DOUBLE_EQ(readOnUi.load(), 123.0);
    EXPECT_TRUE(readOnLoopThread.load());
}

// The display worker redraws a record that holds the value shown: the entry the operator has
// typed and not committed gives way to it.
TEST_F(Threads, AWorkersSetReplacesAnEntryNotCommitted) {
    SetCtrlVal(panel, PANEL_T_NUMBER, 100.0);
    ASSERT_TRUE(headless::Type(panel, PANEL_T_NUMBER, "99"));
    ASSERT_EQ(headless::Shown(panel, PANEL_T_NUMBER), "99");
    std::thread worker([] { SetCtrlVal(panel, PANEL_T_NUMBER, 100.0); });
    worker.join();
    EXPECT_EQ(headless::Shown(panel, PANEL_T_NUMBER), "100.00");
    EXPECT_TRUE(headless::Press(panel, PANEL_T_QUIT));
    EXPECT_DOUBLE_EQ(readOnUi.load(), 100.0);
}

TEST_F(Threads, WorkerMessageBoxBlocksOnlyThatWorkerUntilClosed) {
    std::atomic<bool> returned{false};
    std::thread boxer([&] {
        MessagePopup("Error", "Port not open! ");
        returned.store(true);
    });
    headless::Box box;
    ASSERT_TRUE(headless::WaitBox(&box));
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text, "Port not open! ");

    // Another worker goes on, and a second worker's box is shown while the first is open.
    std::atomic<bool> otherDone{false};
    std::thread other([&] {
        SetCtrlVal(panel, PANEL_T_LED, 1);
        MessagePopup("Error", "Com Read failed! ");
        otherDone.store(true);
    });
    ASSERT_TRUE(WaitFor([] { return headless::OpenBoxes() == 2; }));
    EXPECT_TRUE(headless::LampLit(panel, PANEL_T_LED));
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(headless::CloseBox()); // the latest: the second worker's
    EXPECT_TRUE(WaitFor([&] { return otherDone.load(); }));
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(headless::CloseBox());
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }));
    boxer.join();
    other.join();
    EXPECT_EQ(headless::Boxes().size(), 2u);
    EXPECT_TRUE(headless::Press(panel, PANEL_T_QUIT)); // the loop serves the operator again
}

// A worker whose second pass shows a box; the hold is asked for from a callback while the
// worker is in that pass.
std::atomic<bool> stopWorker{false}, inPass{false}, go{false};
std::atomic<int> passes{0};
std::atomic<bool> holdDone{false}, inPassAtHold{true};
std::atomic<int> passesAtHold{-1};
HANDLE workerHandle = 0;

int Worker(void*) {
    while (!stopWorker.load()) {
        inPass.store(true);
        if (passes.fetch_add(1) == 1) {
            WaitFor([] { return go.load(); });
            MessagePopup("Error", "Com write failed! ");
        }
        inPass.store(false);
        ThreadHoldPoint();
        std::this_thread::sleep_for(1ms);
    }
    return 0;
}

int onHold(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) {
        go.store(true);
        SuspendThread(workerHandle);
        inPassAtHold.store(inPass.load());
        passesAtHold.store(passes.load());
        ResumeThread(workerHandle);
        holdDone.store(true);
    }
    return 0;
}

TEST_F(Threads, HoldAskedWhileTheWorkerIsInABoxWaitsForTheEndOfThePass) {
    RegisterCtrlCallback("onHold", onHold);
    const char* file = R"({"panels": [{"number": 1, "constant": "H", "title": "hold",
        "controls": [{"constant": "GO", "kind": "button", "callback": "onHold"}]}]})";
    ui::RegisterPanelFile("hold.uir", file, std::strlen(file));
    const int hold = LoadPanel(0, "hold.uir", 1);
    ASSERT_GT(hold, 0);

    stopWorker = false;
    inPass = false;
    go = false;
    passes = 0;
    holdDone = false;
    inPassAtHold = true;
    passesAtHold = -1;
    workerHandle = CreateThread(nullptr, 0, Worker, nullptr, 0, nullptr);
    ASSERT_NE(workerHandle, 0);
    ASSERT_TRUE(WaitFor([] { return passes.load() >= 2; }));
    EXPECT_FALSE(headless::Press(hold, 2)); // the callback now waits in the hold
    headless::Box box;
    ASSERT_TRUE(headless::WaitBox(&box)); // served by the hold's wait
    EXPECT_EQ(box.text, "Com write failed! ");
    EXPECT_TRUE(inPass.load());
    EXPECT_FALSE(holdDone.load());
    EXPECT_TRUE(headless::CloseBox());
    ASSERT_TRUE(WaitFor([] { return holdDone.load(); }));
    EXPECT_FALSE(inPassAtHold.load());
    EXPECT_EQ(passesAtHold.load(), 2);

    stopWorker.store(true);
    ASSERT_TRUE(WaitFor([] { return ThreadHasEnded(workerHandle); }));
    JoinThread(workerHandle);
}

} // namespace
