// The display worker on a thread of its own: the stop flag ends it only between passes.
#include "display_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/userint/frontend.h"

namespace {

// ---- The worker ---------------------------------------------------------------------------

// Forwards to the headless front end; raises the display worker's stop flag from inside the
// worker's pass, at the first change of the trigger control.
class StopInPass : public ui::FrontEnd {
  public:
    StopInPass(ui::FrontEnd* inner, int panel, int control)
        : inner_(inner), panel_(panel), control_(control) {}
    void Changed(const ui::Change& change) override {
        if (change.kind == ui::ChangeKind::ControlChanged && change.panel == panel_ &&
            change.control == control_ && RefreshUIThreadStop == 0) {
            stoppedAt = cvi::clock();
            RefreshUIThreadStop = 1;
        }
        inner_->Changed(change);
    }
    void Run() override { inner_->Run(); }
    void Quit() override { inner_->Quit(); }
    void Post(std::function<void()> task) override { inner_->Post(std::move(task)); }
    void ProcessEvents() override { inner_->ProcessEvents(); }
    void ShowMessage(const std::string& title, const std::string& text) override {
        inner_->ShowMessage(title, text);
    }
    std::atomic<std::int32_t> stoppedAt{0};

  private:
    ui::FrontEnd* inner_;
    int panel_;
    int control_;
};

TEST_F(Display, StopDuringAPassFinishesThePassThenSleepsThenEnds) {
    testclock::Use(true);
    testclock::Set(1000);
    ui::FrontEnd* headlessFrontEnd = ui::GetFrontEnd();
    StopInPass spy(headlessFrontEnd, panel_set_tab[0], TABPANEL_1_TAB1_NUMERIC_SET_2);
    ui::SetFrontEnd(&spy);

    // The first page's second record (start value 1) stops the worker; the monitor is drawn later
    // in the pass.
    std::thread worker(RefreshUIThread, nullptr);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (RefreshUIThreadStatue == 0 && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool ended = RefreshUIThreadStatue == 1;
    if (!ended) {
        RefreshUIThreadStop = 1;
    }
    worker.join();
    const std::int32_t endedAt = cvi::clock();
    ui::SetFrontEnd(headlessFrontEnd);
    testclock::Use(false);

    ASSERT_TRUE(ended) << "the display worker did not end within 3 s";
    EXPECT_EQ(RefreshUIThreadStop, 1);
    // One 200 ms sleep after the pass, none after that: the test clock moves only in Sleep.
    EXPECT_EQ(cvi::elapsedMs(spy.stoppedAt, endedAt), 200);
    // The pass went on to its end: the last page and the monitor were drawn.
    EXPECT_EQ(headless::Value(panel_debug_tab[0], DBG_TAB1_BINARYSWITCH_15), 14);
    EXPECT_DOUBLE_EQ(mainValue(PANEL_MAIN_NUMERIC_QUERY_24), 24);
    EXPECT_EQ(dataItem6[14].updated, 0);
}

} // namespace
