// The console's user-interface thread driven step by step: the test is that thread, the access
// timers run on the test clock, and the port is the fake one, which records every frame. No
// worker runs, so the line is claimed and freed only where the test says so.
#include <gtest/gtest.h>

#include <vector>

#include "console/console.h"
#include "console/ems.h"
#include "debug.h"
#include "link/dataitem.h"
#include "link/modbusCRC.h"
#include "link/rs232.h"
#include "mainwin.h"
#include "platform/userint/frontend.h"
#include "platform/userint/headless.h"
#include "platform/userint/userint.h"
#include "sample5.h"
#include "testsupport/fake_port/fake_port.h"

namespace {

constexpr std::uint16_t kAccessValue = 0x1234;

fakeport::Bytes accessWrite() {
    fakeport::Bytes frame = {0x01, 0x06, 0x0F, 0xC7, 0x12, 0x34};
    const int crc = modrtuChecksum(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return frame;
}

bool timerEnabled(int control) {
    const auto timer = ui::GetControl(panelMain, control);
    return timer && timer->enabled;
}

char gInstance;

class ConsoleWithoutWorkers : public ::testing::Test {
  protected:
    void SetUp() override {
        resetLinkState();
        resetConsoleState();
        headless::Reset();
        headless::SetAutoClose(true);
        fakeport::Reset();
        testclock::Use(true);
        testclock::Set(0);
        ASSERT_EQ(InitCVIRTEEx(&gInstance, nullptr, nullptr), 1);
        registerConsoleCallbacks();
        ASSERT_TRUE(loadConsolePanels());
        fillDataItems(kAccessValue);
    }

    void TearDown() override {
        headless::Reset();
        testclock::Use(false);
    }

    void configure() { ASSERT_TRUE(headless::Press(child, PANEL_COM_CONFIGURE)); }
    std::size_t frames() const { return fakeport::Frames().size(); }
};

TEST_F(ConsoleWithoutWorkers, ConfigureWithTheItemsAtLoadSendsOneAccessWriteAndStartsTheTimers) {
    ASSERT_TRUE(headless::ChooseMenu(panelMain, MENUBAR_MENU_COMCONFIGURE));
    configure();
    EXPECT_EQ(comselect, 4);
    EXPECT_EQ(btlselect, 19200);
    EXPECT_EQ(jhselect, 1);
    EXPECT_EQ(longselect, 8);
    EXPECT_EQ(stopselect, 1);
    EXPECT_EQ(comConfigure_success_flag, 1);
    EXPECT_EQ(active_comselect, 4);
    EXPECT_FALSE(headless::Visible(child));
    EXPECT_EQ(fakeport::Frames(), std::vector<fakeport::Bytes>{accessWrite()});
    EXPECT_EQ(com_idle, 0) << "the dialog's access write claims the line, so that reception "
                              "reads its reply on its own";
    const auto slow = ui::GetControl(panelMain, PANEL_MAIN_TIMER_CMPW);
    const auto fast = ui::GetControl(panelMain, PANEL_MAIN_TIMER_CMPW_RT);
    ASSERT_TRUE(slow && fast);
    EXPECT_TRUE(slow->enabled && fast->enabled);
    EXPECT_EQ(slow->interval, 10.0);
    EXPECT_EQ(fast->interval, 0.05);
    EXPECT_TRUE(headless::Boxes().empty());
}

TEST_F(ConsoleWithoutWorkers, TheDialogsRingsBecomePortSettings) {
    struct Row {
        int com, baud, parity, data, stop;
        int port, baudRate, parityBits, dataBits, stopBits;
    };
    const Row rows[] = {
        {20, 6, 1, 1, 2, 20, 115200, 0, 7, 2},
        {1, 1, 3, 3, 1, 1, 1200, 2, 9, 1},
        {7, 4, 2, 2, 1, 7, 9600, 1, 8, 1},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(headless::Enter(child, PANEL_COM_COMSELECT, row.com));
        ASSERT_TRUE(headless::Enter(child, PANEL_COM_BTLSELECT, row.baud));
        ASSERT_TRUE(headless::Enter(child, PANEL_COM_JYSELECT, row.parity));
        ASSERT_TRUE(headless::Enter(child, PANEL_COM_LONGSELECT, row.data));
        ASSERT_TRUE(headless::Enter(child, PANEL_COM_STOPSELECT, row.stop));
        configure();
        EXPECT_EQ(comselect, row.port);
        EXPECT_EQ(btlselect, row.baudRate);
        EXPECT_EQ(jhselect, row.parityBits);
        EXPECT_EQ(longselect, row.dataBits);
        EXPECT_EQ(stopselect, row.stopBits);
        EXPECT_EQ(active_comselect, row.port);
    }
}

TEST_F(ConsoleWithoutWorkers, EveryOpeningReadsEveryPageAgainAfterItsOwnAccessWrite) {
    configure();
    // The link has read every page and a request is outstanding when the operator presses
    // Configure again, perhaps with another controller on the line; bytes of the old line
    // still wait in the input queue.
    for (const PageTable& table : kPageTables) {
        table.items[0].read_request = 0;
    }
    com_idle = 0;
    receive_count = 17;
    fakeport::Feed({0x01, 0x03, 0x34, 0x7A});
    ASSERT_TRUE(headless::ChooseMenu(panelMain, MENUBAR_MENU_COMCONFIGURE));
    configure();
    for (const PageTable& table : kPageTables) {
        EXPECT_EQ(table.items[0].read_request, 1) << "every page is read from the new controller";
    }
    EXPECT_EQ(receive_count, 0) << "nothing of the old line's frame is kept";
    EXPECT_EQ(fakeport::Frames(), (std::vector<fakeport::Bytes>{accessWrite(), accessWrite()}));
    EXPECT_EQ(com_idle, 0) << "the access write is the first request on the new line";
    EXPECT_EQ(fakeport::Queued(), 0u);
    EXPECT_TRUE(headless::Boxes().empty());
}

TEST_F(ConsoleWithoutWorkers, TheTimersSendOneAccessWritePerDueFlagOnAFreeLine) {
    configure();
    ASSERT_EQ(frames(), 1u);
    com_idle = 1; // reception has read the reply to the dialog's access write

    // The 10 s timer only marks the write as due; the 50 ms timer sends it.
    ASSERT_TRUE(headless::AdvanceTimers(9990));
    EXPECT_EQ(frames(), 1u);
    EXPECT_EQ(communication_password_sendFlag, 0);
    ASSERT_TRUE(headless::AdvanceTimers(60));
    EXPECT_EQ(frames(), 2u);
    EXPECT_EQ(fakeport::Frames().back(), accessWrite());
    EXPECT_EQ(communication_password_sendFlag, 0);
    EXPECT_EQ(com_idle, 0) << "the timer claims the line for the reply";

    // While the line stays claimed, due writes do not add up.
    ASSERT_TRUE(headless::AdvanceTimers(25000));
    EXPECT_EQ(communication_password_sendFlag, 1);
    EXPECT_EQ(frames(), 2u);
    com_idle = 1; // reception has read the reply
    ASSERT_TRUE(headless::AdvanceTimers(50));
    EXPECT_EQ(frames(), 3u);
    EXPECT_EQ(communication_password_sendFlag, 0);
    EXPECT_TRUE(timerEnabled(PANEL_MAIN_TIMER_CMPW));
    EXPECT_TRUE(timerEnabled(PANEL_MAIN_TIMER_CMPW_RT));
    EXPECT_TRUE(headless::Boxes().empty());
}

TEST_F(ConsoleWithoutWorkers, AfterCloseComTheNextDueWriteFailsAndStopsBothTimers) {
    configure();
    com_idle = 1; // reception has read the reply to the dialog's access write
    SetCtrlVal(panelMain, PANEL_MAIN_LED_TRANSMIT, 1);
    SetCtrlVal(panelMain, PANEL_MAIN_LED_RECIEVE, 1);
    ASSERT_TRUE(headless::Press(child, PANEL_COM_CLOSECOM));
    EXPECT_EQ(comConfigure_success_flag, 0);
    EXPECT_FALSE(headless::LampLit(panelMain, PANEL_MAIN_LED_TRANSMIT));
    EXPECT_FALSE(headless::LampLit(panelMain, PANEL_MAIN_LED_RECIEVE));
    EXPECT_TRUE(timerEnabled(PANEL_MAIN_TIMER_CMPW)) << "CloseCOM leaves the timers running";

    ASSERT_TRUE(headless::AdvanceTimers(10100));
    ASSERT_EQ(headless::Boxes().size(), 1u);
    EXPECT_EQ(headless::Boxes()[0].title, "Error");
    EXPECT_EQ(headless::Boxes()[0].text, "Port not open! ");
    EXPECT_FALSE(timerEnabled(PANEL_MAIN_TIMER_CMPW));
    EXPECT_FALSE(timerEnabled(PANEL_MAIN_TIMER_CMPW_RT));
    EXPECT_EQ(com_idle, 0);
    ASSERT_TRUE(headless::AdvanceTimers(30000));
    EXPECT_EQ(headless::Boxes().size(), 1u);
    EXPECT_EQ(frames(), 1u);

    // The next opening starts them again.
    configure();
    EXPECT_EQ(frames(), 2u);
    EXPECT_TRUE(timerEnabled(PANEL_MAIN_TIMER_CMPW));
    EXPECT_TRUE(timerEnabled(PANEL_MAIN_TIMER_CMPW_RT));
}

// The dialog's access write failed: nothing will answer it, so it keeps no claim on the line,
// and the next due write of the timers reports the port that now counts as closed and stops
// them instead of ticking on unheard.
TEST_F(ConsoleWithoutWorkers, AFailedAccessWriteOfTheDialogFreesTheLineForTheTimers) {
    fakeport::ScriptWriteResults({-3});
    configure();
    ASSERT_EQ(headless::Boxes().size(), 1u);
    EXPECT_EQ(headless::Boxes()[0].text, "Com write failed 11! ");
    EXPECT_EQ(comConfigure_success_flag, 0);
    EXPECT_EQ(com_idle, 1);
    EXPECT_FALSE(headless::Visible(child)) << "the dialog hides all the same";
    EXPECT_TRUE(timerEnabled(PANEL_MAIN_TIMER_CMPW));

    ASSERT_TRUE(headless::AdvanceTimers(10100));
    ASSERT_EQ(headless::Boxes().size(), 2u);
    EXPECT_EQ(headless::Boxes()[1].text, "Port not open! ");
    EXPECT_FALSE(timerEnabled(PANEL_MAIN_TIMER_CMPW));
    EXPECT_FALSE(timerEnabled(PANEL_MAIN_TIMER_CMPW_RT));
    EXPECT_EQ(frames(), 1u);
}

TEST_F(ConsoleWithoutWorkers, APageChangeMarksItsTableAndSetsItsRead) {
    auto clearMarks = [] {
        for (const PageTable& table : kPageTables) {
            for (std::size_t i = 0; i < table.count; ++i) {
                table.items[i].read_request = 0;
                table.items[i].updated = 0;
            }
        }
    };
    auto expectMarked = [](std::size_t marked) {
        for (std::size_t t = 0; t < 6; ++t) {
            const PageTable& table = kPageTables[t];
            EXPECT_EQ(table.items[0].read_request, t == marked ? 1 : 0) << "table " << t;
            for (std::size_t i = 0; i < table.count; ++i) {
                EXPECT_EQ(table.items[i].updated, t == marked ? 1 : 0)
                    << "table " << t << " record " << i;
            }
        }
    };
    for (int page = 0; page < 6; ++page) {
        clearMarks();
        ASSERT_TRUE(headless::ChooseTab(panel_set, PANEL_SET_TAB, page));
        expectMarked(static_cast<std::size_t>(page));
    }
    // Either page of the debug panel marks the "DEBUG" page's table.
    clearMarks();
    ASSERT_TRUE(headless::ChooseTab(panel_debug, PANEL_DEBG_TAB, 0));
    expectMarked(5);
    EXPECT_TRUE(fakeport::Frames().empty());
}

} // namespace

// ---- ErrorCheck -------------------------------------------------------------------------

namespace {

struct ExitCalled {
    int code;
};

TEST_F(ConsoleWithoutWorkers, ErrorCheckShowsTheLabelledNumberAndEndsWithMinusOne) {
    cvi::SetExitHook([](int code) { throw ExitCalled{code}; });
    try {
        ErrorCheck("Error Setting Com Time", -7, "port error text");
        ADD_FAILURE() << "ErrorCheck returned";
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.code, -1);
    }
    cvi::SetExitHook(nullptr);
    ASSERT_EQ(headless::Boxes().size(), 1u);
    EXPECT_EQ(headless::Boxes()[0].title, "ErrorCheck");
    EXPECT_EQ(headless::Boxes()[0].text, "Error Setting Com Time (Error = -7).\n\nQuit? ");
}

} // namespace
