// The whole console as an operator uses it: WinMain runs on a thread of the test with the
// headless front end and the real serial-port library; port COM4 is a pseudo-terminal whose
// far end the test plays as the controller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "console/ems.h"
#include "debug.h"
#include "link/dataitem.h"
#include "mainwin.h"
#include "platform/rs232/rs232.h"
#include "platform/userint/embedded.h"
#include "platform/userint/frontend.h"
#include "platform/userint/headless.h"
#include "platform/userint/userint.h"
#include "sample5.h"
#include "tests/e2e/console/bench_controller.h"
#include "testsupport/devices/not_serial.h"
#include "testsupport/sim/simprocess.h"
#include "testsupport/wait/wait.h"

namespace {

constexpr const char* kAccessText = "0x1234";
constexpr int kAccessValue = 0x1234;
constexpr bool k2014 = kConsoleBuildYear == 2014;

bool waitFor(const std::function<bool()>& done, int timeoutMs = 4000) {
    return testwait::waitFor(done, std::chrono::milliseconds(timeoutMs));
}

bool timerRuns(int control, double interval) {
    const auto timer = ui::GetControl(panelMain, control);
    return timer && timer->enabled && timer->interval == interval;
}

bool timerStopped(int control) {
    const auto timer = ui::GetControl(panelMain, control);
    return timer && !timer->enabled;
}

bool boxShown(const char* title, const char* text) {
    for (const headless::Box& box : headless::Boxes()) {
        if (box.title == title && box.text == text) {
            return true;
        }
    }
    return false;
}

void resetEverything() {
    resetLinkState();
    resetConsoleState();
    headless::Reset();
    headless::SetAutoClose(true);
}

char gInstance; // any non-null instance handle
char gCommandLine[] = "";

// Runs WinMain on a thread of its own with port COM4 on the given device and ends it with QUIT.
class ConsoleRun : public ::testing::Test {
  protected:
    void start(const std::string& device) {
        ASSERT_FALSE(device.empty()) << "no device for port COM4";
        setenv("CONSOLE_COM4", device.c_str(), 1);
        setenv("CONSOLE_COM5", "/nonexistent/ttyConsoleTest", 1);
        resetEverything();
        thread_ = std::thread([this] {
            exitCode_ = WinMain(&gInstance, nullptr, gCommandLine, 1);
            ended_ = true;
        });
        ASSERT_TRUE(headless::WaitLoopRunning()) << "the event loop did not start";
    }

    void TearDown() override {
        if (!thread_.joinable()) {
            return;
        }
        if (!ended_) {
            headless::Press(panelMain, PANEL_MAIN_QUITBUTTON);
        }
        if (!waitFor([this] { return ended_.load(); }, 6000)) {
            ADD_FAILURE() << "WinMain did not end after QUIT";
            std::_Exit(1); // the thread cannot be joined; do not hang the run
        }
        thread_.join();
    }

    // Opens the port with the dialog's current items.
    void configure() {
        ASSERT_TRUE(headless::ChooseMenu(panelMain, MENUBAR_MENU_COMCONFIGURE));
        ASSERT_TRUE(headless::Press(child, PANEL_COM_CONFIGURE));
        ASSERT_EQ(comConfigure_success_flag, 1) << "the port did not open";
    }

    bool quitAndWait() {
        headless::Press(panelMain, PANEL_MAIN_QUITBUTTON);
        return waitFor([this] { return ended_.load(); }, 6000);
    }

    // Lets the display worker write the start values first, so that it does not overwrite
    // entries made afterwards (it writes a control only when its record is marked).
    static void waitFirstDisplayPass() {
        waitFor([] { return dataItem6[14].updated == 0; }, 1000);
    }

    std::thread thread_;
    std::atomic<bool> ended_{false};
    std::atomic<int> exitCode_{12345};
};

// The far end of COM4 is the test's own bench controller.
class ConsoleProgram : public ConsoleRun {
  protected:
    void SetUp() override {
        setenv("CONSOLE_ACCESS_VALUE", kAccessText, 1);
        start(bench_.devicePath());
    }

    // Waits until the controller has been asked for every page once (the reads that start-up
    // requests go out after the access write has been acknowledged).
    void waitPagesRead() {
        ASSERT_TRUE(bench_.waitRequest(3, kDataItem6Base, nullptr, 6000))
            << "the pages were not read";
    }

    BenchController bench_;
};

// The far end of COM4 is the simulated controller, which acknowledges only the access value
// that the console was given.
class ConsoleOnTheSimulator : public ConsoleRun {
  protected:
    void SetUp() override {
        setenv("CONSOLE_ACCESS_VALUE", kAccessText, 1);
        sim_.emplace();
        start(sim_->port());
    }
    void TearDown() override {
        ConsoleRun::TearDown();
        sim_.reset();
    }

    std::optional<sim::SimProcess> sim_;
};

TEST_F(ConsoleProgram, StartUpLoadsEveryPanelAndShowsOnlyTheMainWindow) {
    ASSERT_GT(panelMain, 0);
    EXPECT_TRUE(headless::Visible(panelMain));
    for (const Flag* panel : {&child, &panel_set, &panel_debug}) {
        EXPECT_GT(*panel, 0);
        EXPECT_FALSE(headless::Visible(*panel));
        EXPECT_EQ(ui::GetPanel(*panel)->parent, panelMain.load());
    }
    for (const Flag& page : panel_set_tab) {
        EXPECT_GT(page, 0);
    }
    for (const Flag& page : panel_debug_tab) {
        EXPECT_GT(page, 0);
    }
    EXPECT_EQ(ui::GetPanel(panelMain)->title, k2014 ? "ZORV" : "Novrak");
    // The 2014 main window has one unit text fewer: every control from the picture on is one
    // lower.
    EXPECT_EQ(PANEL_MAIN_TIMER_CMPW_RT, k2014 ? 43 : 44);
    EXPECT_EQ(PANEL_MAIN_TIMER_CMPW, k2014 ? 44 : 45);
    EXPECT_EQ(ui::GetControl(panel_set, PANEL_SET_TAB)->activePage, k2014 ? 5 : 3);

    for (const int lamp : {PANEL_MAIN_LED_TRANSMIT, PANEL_MAIN_LED_RECIEVE}) {
        const auto view = ui::GetControl(panelMain, lamp);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->onColor, 0x00FF00);
        EXPECT_EQ(view->offColor, 0xA0A0A0);
        EXPECT_FALSE(view->Lit());
    }
    EXPECT_TRUE(timerStopped(PANEL_MAIN_TIMER_CMPW));
    EXPECT_TRUE(timerStopped(PANEL_MAIN_TIMER_CMPW_RT));
    EXPECT_NE(RefreshUIThreadHandle, 0);
    EXPECT_NE(RS232COMThreadHandle, 0);
    EXPECT_EQ(query_enable_flag, 1);
    EXPECT_EQ(active_comselect, 1);
    EXPECT_EQ(communication_password_hci.address, 4039);
    EXPECT_EQ(communication_password_hci.value, kAccessValue);
}

TEST_F(ConsoleProgram, MenusToggleTheirPanelsAndHelpDoesNothing) {
    struct Row {
        int menu;
        const Flag& panel;
    };
    const Row rows[] = {{MENUBAR_MENU_COMCONFIGURE, child},
                        {MENUBAR_MENU_SET, panel_set},
                        {MENUBAR_MENU_DEBUG, panel_debug}};
    for (const Row& row : rows) {
        ASSERT_TRUE(headless::ChooseMenu(panelMain, row.menu));
        EXPECT_TRUE(headless::Visible(row.panel)) << "menu " << row.menu;
    }
    // All three are shown at once; "Help" changes nothing.
    ASSERT_TRUE(headless::ChooseMenu(panelMain, MENUBAR_MENU1));
    for (const Row& row : rows) {
        EXPECT_TRUE(headless::Visible(row.panel)) << "menu " << row.menu;
        ASSERT_TRUE(headless::ChooseMenu(panelMain, row.menu));
        EXPECT_FALSE(headless::Visible(row.panel)) << "menu " << row.menu;
    }
    EXPECT_TRUE(headless::Visible(panelMain));

    // After the dialog has hidden itself, one "COMMUNICATION" shows it again.
    ASSERT_TRUE(headless::ChooseMenu(panelMain, MENUBAR_MENU_COMCONFIGURE));
    ASSERT_TRUE(headless::Press(child, PANEL_COM_QUIT));
    EXPECT_FALSE(headless::Visible(child));
    ASSERT_TRUE(headless::ChooseMenu(panelMain, MENUBAR_MENU_COMCONFIGURE));
    EXPECT_TRUE(headless::Visible(child));
    EXPECT_TRUE(headless::Boxes().empty());
}

TEST_F(ConsoleProgram, ConfigureOpensPort4WithTheItemsAtLoad) {
    configure();
    EXPECT_EQ(active_comselect, 4);
    EXPECT_FALSE(headless::Visible(child));
    EXPECT_EQ(comConfigure_flag, 0);

    termios line{};
    ASSERT_TRUE(bench_.settings(line));
    EXPECT_EQ(cfgetospeed(&line), B19200);
    EXPECT_EQ(cfgetispeed(&line), B19200);
    // Odd parity; a pseudo-terminal keeps PARODD but drops PARENB.
    EXPECT_NE(line.c_cflag & PARODD, 0u);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & CSTOPB, 0u);

    BenchRequest access;
    ASSERT_TRUE(bench_.waitRequest(6, 4039, &access)) << "no access write reached the controller";
    EXPECT_EQ(access.valueOrCount, kAccessValue);
    EXPECT_TRUE(timerRuns(PANEL_MAIN_TIMER_CMPW, 10.0));
    EXPECT_TRUE(timerRuns(PANEL_MAIN_TIMER_CMPW_RT, 0.05));
    // Once acknowledged, the link reads the pages and polls the monitor block.
    waitPagesRead();
    ASSERT_TRUE(bench_.waitRequest(3, kDataItemORBase, nullptr));
    EXPECT_EQ(hci_commnication_enable, 1);
    EXPECT_TRUE(headless::Boxes().empty());
}

TEST_F(ConsoleProgram, APortThatCannotBeOpenedShowsConfigFailed) {
    ASSERT_TRUE(headless::ChooseMenu(panelMain, MENUBAR_MENU_COMCONFIGURE));
    ASSERT_TRUE(headless::Enter(child, PANEL_COM_COMSELECT, 5)); // a device that does not exist
    ASSERT_TRUE(headless::Press(child, PANEL_COM_CONFIGURE));
    EXPECT_TRUE(boxShown("Error", "config failed!"));
    EXPECT_TRUE(headless::Visible(child));
    EXPECT_EQ(comConfigure_success_flag, 0);
    EXPECT_EQ(active_comselect, 1);
    EXPECT_TRUE(timerStopped(PANEL_MAIN_TIMER_CMPW));
    EXPECT_TRUE(timerStopped(PANEL_MAIN_TIMER_CMPW_RT));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(bench_.requests().empty());
}

// Each failure keeps its box and says why on standard error, in one line: the port, the
// device, what failed and the fix. The access value never appears.
TEST_F(ConsoleProgram, APortFailureSaysWhyOnStandardError) {
    const testdevices::NotSerialDevices paths;
    struct Case {
        std::string device; // of COM5; empty: COM4, the bench controller's line
        int dataBits;       // ring value: 2 = 8, 3 = 9
        const char* why;
        const char* fix;
    };
    const Case cases[] = {
        {"/nonexistent/ttyUSB7", 2, "No such file or directory", "setting CONSOLE_COM5"},
        {paths.folder, 2, "not a serial device", "setting CONSOLE_COM5"},
        {paths.regular, 2, "not a serial device", "setting CONSOLE_COM5"},
        {paths.fifo, 2, "not a serial device", "setting CONSOLE_COM5"},
        {"", 3, "9 data bits are not supported", "use 7 or 8 data bits"},
    };
    ASSERT_TRUE(headless::ChooseMenu(panelMain, MENUBAR_MENU_COMCONFIGURE));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device.empty() ? "9 data bits" : c.device);
        const int port = c.device.empty() ? 4 : 5;
        if (!c.device.empty()) {
            setenv("CONSOLE_COM5", c.device.c_str(), 1);
        }
        const std::size_t boxes = headless::Boxes().size();
        ASSERT_TRUE(headless::Enter(child, PANEL_COM_COMSELECT, port));
        ASSERT_TRUE(headless::Enter(child, PANEL_COM_LONGSELECT, c.dataBits));
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(headless::Press(child, PANEL_COM_CONFIGURE));
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(headless::Boxes().size(), boxes + 1);
        EXPECT_EQ(headless::Boxes().back().title, "Error");
        EXPECT_EQ(headless::Boxes().back().text, "config failed!");
        EXPECT_EQ(comConfigure_success_flag, 0);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
        EXPECT_EQ(said.rfind("config failed! COM" + std::to_string(port), 0), 0u) << said;
        EXPECT_NE(said.find(c.device.empty() ? bench_.devicePath() : c.device), std::string::npos)
            << "names the device: " << said;
        EXPECT_NE(said.find(c.why), std::string::npos) << said;
        EXPECT_NE(said.find(c.fix), std::string::npos) << said;
        for (const char* secret : {kAccessText, "4660"}) {
            EXPECT_EQ(said.find(secret), std::string::npos) << "the access value appeared";
        }
    }
    setenv("CONSOLE_COM5", "/nonexistent/ttyConsoleTest", 1);
}

TEST_F(ConsoleProgram, CloseComDarkensBothLampsAndKeepsTheDialog) {
    configure();
    // The link blinks the transmit lamp while it talks to the controller.
    ASSERT_TRUE(waitFor([] { return headless::LampLit(panelMain, PANEL_MAIN_LED_TRANSMIT); }));
    ASSERT_TRUE(headless::ChooseMenu(panelMain, MENUBAR_MENU_COMCONFIGURE));
    ASSERT_TRUE(headless::Press(child, PANEL_COM_CLOSECOM));
    EXPECT_EQ(comConfigure_success_flag, 0);
    EXPECT_TRUE(headless::Visible(child));
    // Only open-port passes drive the lamps: they stay dark.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(headless::LampLit(panelMain, PANEL_MAIN_LED_TRANSMIT));
    EXPECT_FALSE(headless::LampLit(panelMain, PANEL_MAIN_LED_RECIEVE));
    EXPECT_TRUE(timerRuns(PANEL_MAIN_TIMER_CMPW, 10.0));
    EXPECT_EQ(CloseCom(4), kRs232NotOpen);
}

// One OK button of each kind, entered while the port is closed: the raw value is stored at
// once, and each write goes out once after the port has been opened.
TEST_F(ConsoleProgram, OkButtonsStoreTheRawValueAndWriteItOnce) {
    struct Row {
        const char* what;
        const Flag& page;
        int control; // 0: a command, nothing is entered
        double entered;
        int button;
        DataItem& record;
        double raw;
        int reg;
        int wire;
    };
    const Row rows[] = {
        {"plain: Lack volt", panel_set_tab[0], TABPANEL_1_TAB1_NUMERIC_SET_2, -5,
         TABPANEL_1_TAB1_SEND_2, dataItem1[1], -5.0, 2549, 0xFFFB},
        {"scaled: Throttle max volt", panel_set_tab[3], TABPANEL_4_TAB4_NUMERIC_SET_2, 1.2,
         TABPANEL_4_TAB4_SEND_2, dataItem4[1], 1.2 * 32767 / 5, 2609, 7864},
        {"switch: Throttle protect", panel_set_tab[2], TABPANEL_3_TAB3_BINARYSWITCH_1, 1,
         TABPANEL_3_TAB3_SEND_1, dataItem3[0], 1.0, 2588, 1},
        {"ring: Boost/3 Spd on Boost", panel_set_tab[2], TABPANEL_3_TAB3_RING_1, 1,
         TABPANEL_3_TAB3_SEND_5, dataItem3[4], 1.0, 2592, 1},
        {"command: Restore factory settings", panel_set_tab[5], 0, 0, TABPANEL_6_TAB6_SEND_7,
         dataItem6[6], 1.0, 2654, 1},
        {"debug scaled: test frequency", panel_debug_tab[1], DBG_TAB2_NUMERIC_SET_10, 3,
         DBG_TAB2_DEBUG_TAB2_SEND_10, dataItem6[9], 3.0 * 32767 / 1000, 2657, 98},
        {"debug ring: run mode", panel_debug_tab[1], DBG_TAB2_RING_4, 2, DBG_TAB2_DEBUG_TAB2_SEND_4,
         dataItem6[3], 2.0, 2651, 2},
    };
    waitFirstDisplayPass();

    for (const Row& row : rows) {
        if (row.control != 0) {
            ASSERT_TRUE(headless::Enter(row.page, row.control, row.entered)) << row.what;
        }
        ASSERT_TRUE(headless::Press(row.page, row.button)) << row.what;
        EXPECT_DOUBLE_EQ(row.record.value, row.raw) << row.what;
        EXPECT_EQ(row.record.write_request, 1) << row.what;
    }
    EXPECT_TRUE(bench_.requests().empty());

    configure();
    for (const Row& row : rows) {
        BenchRequest write;
        std::size_t at = 0;
        ASSERT_TRUE(bench_.waitRequest(6, row.reg, &write, 4000, 0, &at)) << row.what;
        EXPECT_EQ(write.valueOrCount, row.wire) << row.what;
        EXPECT_FALSE(bench_.waitRequest(6, row.reg, nullptr, 0, at + 1)) << row.what;
        EXPECT_EQ(bench_.reg(row.reg), row.wire) << row.what;
    }
}

TEST_F(ConsoleProgram, APageChangeReadsThatPageAgain) {
    configure();
    waitPagesRead();
    struct Row {
        const Flag& panel;
        int tab;
        int page;
        int reg;
        int count;
    };
    const Row rows[] = {
        {panel_set, PANEL_SET_TAB, 1, kDataItem2Base, static_cast<int>(kDataItem2Count)},
        {panel_set, PANEL_SET_TAB, 4, kDataItem5Base, static_cast<int>(kDataItem5Count)},
        {panel_debug, PANEL_DEBG_TAB, 0, kDataItem6Base, static_cast<int>(kDataItem6Count)},
    };
    for (const Row& row : rows) {
        const std::size_t before = bench_.requests().size();
        ASSERT_TRUE(headless::ChooseTab(row.panel, row.tab, row.page));
        BenchRequest read;
        ASSERT_TRUE(bench_.waitRequest(3, row.reg, &read, 4000, before)) << "page " << row.page;
        EXPECT_EQ(read.valueOrCount, row.count);
    }
}

TEST_F(ConsoleProgram, QuitWaitsForBothWorkersClosesTheOpenPortAndEndsWith0) {
    configure();
    waitPagesRead();
    ASSERT_TRUE(quitAndWait());
    EXPECT_EQ(exitCode_, 0);
    EXPECT_EQ(RS232COMThreadStatue, 1);
    EXPECT_EQ(RefreshUIThreadStatue, 1);
    EXPECT_EQ(CloseCom(4), kRs232NotOpen) << "the port was left open";
    EXPECT_FALSE(ui::GetPanel(panelMain));
}

// The front end ends the loop when another X client destroys the main window; the program
// then ends as QUIT ends it: workers stopped, port closed, exit code 0.
TEST_F(ConsoleProgram, ALoopEndedWithoutQuitEndsTheProgramAsQuitDoes) {
    configure();
    waitPagesRead();
    QuitUserInterface(0); // what the front end does when the main window is gone
    ASSERT_TRUE(waitFor([this] { return ended_.load(); }, 6000)) << "WinMain did not end";
    EXPECT_EQ(exitCode_, 0);
    EXPECT_EQ(RS232COMThreadStatue, 1);
    EXPECT_EQ(RefreshUIThreadStatue, 1);
    EXPECT_EQ(CloseCom(4), kRs232NotOpen) << "the port was left open";
}

TEST_F(ConsoleProgram, QuitWithThePortClosedEndsWith0) {
    ASSERT_TRUE(quitAndWait());
    EXPECT_EQ(exitCode_, 0);
    EXPECT_EQ(RS232COMThreadStatue, 1);
    EXPECT_EQ(RefreshUIThreadStatue, 1);
}

TEST_F(ConsoleOnTheSimulator, OkWritesReachTheController) {
    waitFirstDisplayPass();
    ASSERT_TRUE(headless::Enter(panel_set_tab[3], TABPANEL_4_TAB4_NUMERIC_SET_2, 5.0));
    ASSERT_TRUE(headless::Press(panel_set_tab[3], TABPANEL_4_TAB4_SEND_2));
    EXPECT_DOUBLE_EQ(dataItem4[1].value, 32767.0);
    ASSERT_TRUE(headless::Press(panel_set_tab[5], TABPANEL_6_TAB6_SEND_8)); // Parameter store
    configure();
    ASSERT_TRUE(sim_->waitFor("^ACK access$", std::chrono::seconds(4)));
    ASSERT_TRUE(sim_->waitFor("^REQ fn=6 reg=2609 value=32767$", std::chrono::seconds(4)));
    ASSERT_TRUE(sim_->waitFor("^REQ fn=6 reg=2655 value=1$", std::chrono::seconds(4)));
    // The reads that follow the writes show that no write is pending any more.
    ASSERT_TRUE(sim_->waitFor("^REQ fn=3 reg=2548 count=15$", std::chrono::seconds(4)));
    EXPECT_EQ(sim_->count("^REQ fn=6 reg=2609 "), 1u);
    EXPECT_EQ(sim_->count("^REQ fn=6 reg=2655 "), 1u);
    EXPECT_EQ(sim_->get(2609), 32767);
    EXPECT_TRUE(headless::Boxes().empty());
}

// A write that the controller refused, or never answered, is not repeated and shows no box;
// its page is read again, so that it shows what the controller holds, not the refused entry.
struct RefusedWriteCase {
    const char* name;
    const char* fault;
};
void PrintTo(const RefusedWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedWrite : public ConsoleOnTheSimulator,
                     public ::testing::WithParamInterface<RefusedWriteCase> {};

TEST_P(RefusedWrite, LeavesThePageShowingWhatTheControllerHolds) {
    ASSERT_NE(sim_->get(2548), 999);
    waitFirstDisplayPass();
    ASSERT_TRUE(headless::Enter(panel_set_tab[0], TABPANEL_1_TAB1_NUMERIC_SET_1, 999.0));
    ASSERT_TRUE(headless::Press(panel_set_tab[0], TABPANEL_1_TAB1_SEND_1));
    configure();
    // The write is the first request after the acknowledgement; its reply gets the fault.
    ASSERT_TRUE(sim_->waitFor("^ACK access$", std::chrono::seconds(4)));
    ASSERT_TRUE(sim_->command(std::string("fault ") + GetParam().fault));
    const auto written = sim_->waitFor("^REQ fn=6 reg=2548 value=999$", std::chrono::seconds(4));
    ASSERT_TRUE(written);
    ASSERT_TRUE(sim_->waitFor("^FAULT kind=" + std::string(GetParam().fault) + "$",
                              std::chrono::seconds(2)));
    const std::size_t from = sim_->lines().size();
    ASSERT_TRUE(sim_->waitFor("^REQ fn=3 reg=2548 count=15$", std::chrono::seconds(6), from))
        << "the page was not read again";
    // A refused write left the controller's value; a silent controller may have stored it.
    const std::optional<uint16_t> now = sim_->get(2548);
    ASSERT_TRUE(now);
    EXPECT_TRUE(waitFor([&now] {
        double shown = 0;
        GetCtrlVal(panel_set_tab[0], TABPANEL_1_TAB1_NUMERIC_SET_1, &shown);
        return shown == *now;
    })) << "the page shows an entry that the controller does not hold";
    EXPECT_EQ(sim_->count("^REQ fn=6 reg=2548 "), 1u) << "the write was repeated";
    EXPECT_TRUE(headless::Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, RefusedWrite,
                         ::testing::Values(RefusedWriteCase{"IllegalDataValue", "exception3"},
                                           RefusedWriteCase{"NoAnswer", "silence"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Another controller that refuses access takes the first one's place: after Configure only
// access writes go out to it, the OK press waits, and the pages keep what they show.
TEST_F(ConsoleOnTheSimulator, AReopeningWaitsForTheAcknowledgementOfTheControllerNowOnTheLine) {
    configure();
    ASSERT_TRUE(sim_->waitFor("^REQ fn=3 reg=2748 count=26$", std::chrono::seconds(6)));
    ASSERT_EQ(hci_commnication_enable, 1);
    ASSERT_TRUE(sim_->command("fault exception1 100000"));
    ASSERT_TRUE(headless::Enter(panel_set_tab[0], TABPANEL_1_TAB1_NUMERIC_SET_2, 77.0));
    ASSERT_TRUE(headless::Press(panel_set_tab[0], TABPANEL_1_TAB1_SEND_2));
    const std::size_t from = sim_->lines().size();
    ASSERT_TRUE(headless::ChooseMenu(panelMain, MENUBAR_MENU_COMCONFIGURE));
    ASSERT_TRUE(headless::Press(child, PANEL_COM_CONFIGURE));
    ASSERT_TRUE(waitFor(
        [&] {
            std::size_t access = 0;
            const auto& lines = sim_->lines();
            for (std::size_t i = from; i < lines.size(); ++i) {
                access += lines[i].rfind("REQ fn=6 reg=4039 ", 0) == 0 ? 1 : 0;
            }
            return access >= 3;
        },
        10000))
        << "the access write is not repeated";
    EXPECT_EQ(hci_commnication_enable, 0);
    const auto& lines = sim_->lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].rfind("REQ ", 0) == 0) {
            EXPECT_EQ(lines[i].rfind("REQ fn=6 reg=4039 ", 0), 0u)
                << "parameter traffic to a controller that refused access: " << lines[i];
        }
    }
    EXPECT_EQ(dataItem1[1].write_request, 1) << "the OK press waits for the acknowledgement";

    // Once it acknowledges, the waiting write goes out first.
    ASSERT_TRUE(sim_->command("fault none"));
    ASSERT_TRUE(sim_->waitFor("^REQ fn=6 reg=2549 value=77$", std::chrono::seconds(6), from));
    EXPECT_TRUE(headless::Boxes().empty());
}

// After every successful Configure the controller now on the line is read afresh: the access
// write is answered on its own, then pages 1 to 6 one by one, then the poll. A technician who
// swaps controllers on the bench and presses Configure sees the new controller's parameters.
struct ReopenCase {
    const char* name;
    bool closeFirst; // CloseCOM, then Configure; else Configure on the open port
};
void PrintTo(const ReopenCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleReopening : public ConsoleOnTheSimulator,
                         public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(ConsoleReopening, ReadsEveryPageOfTheControllerNowOnTheLine) {
    const std::string poll = "^REQ fn=3 reg=2748 count=26$";
    configure();
    ASSERT_TRUE(sim_->waitFor(poll, std::chrono::seconds(6)));

    // Another controller: one register of each page now holds another value.
    struct Register {
        int reg;
        int value;
        DataItem& record;
        const Flag& page;
        int control;
    };
    const Register changed[] = {
        {2548, 111, dataItem1[0], panel_set_tab[0], TABPANEL_1_TAB1_NUMERIC_SET_1},
        {2568, 122, dataItem2[0], panel_set_tab[1], TABPANEL_2_TAB2_NUMERIC_SET_1},
        {2596, 133, dataItem3[8], panel_set_tab[2], TABPANEL_3_TAB3_NUMERIC_SET_9},
        {2610, 144, dataItem4[2], panel_set_tab[3], TABPANEL_4_TAB4_NUMERIC_SET_3},
        {2628, 155, dataItem5[0], panel_set_tab[4], TABPANEL_5_TAB5_NUMERIC_SET_1},
        {2648, 166, dataItem6[0], panel_set_tab[5], TABPANEL_6_TAB6_NUMERIC_SET_1},
    };
    for (const Register& r : changed) {
        ASSERT_TRUE(sim_->command("set " + std::to_string(r.reg) + " " + std::to_string(r.value)));
    }
    const std::size_t from = sim_->lines().size();
    ASSERT_TRUE(headless::ChooseMenu(panelMain, MENUBAR_MENU_COMCONFIGURE));
    if (GetParam().closeFirst) {
        ASSERT_TRUE(headless::Press(child, PANEL_COM_CLOSECOM));
        ASSERT_EQ(comConfigure_success_flag, 0);
    }
    ASSERT_TRUE(headless::Press(child, PANEL_COM_CONFIGURE));
    ASSERT_EQ(comConfigure_success_flag, 1);
    ASSERT_TRUE(sim_->waitFor(poll, std::chrono::seconds(6), from));

    // The order on the line, one request at a time.
    const std::vector<std::string> expected = {
        "REQ fn=6 reg=4039",          "ACK access",
        "REQ fn=3 reg=2548 count=15", "REQ fn=3 reg=2568 count=6",
        "REQ fn=3 reg=2588 count=16", "REQ fn=3 reg=2608 count=6",
        "REQ fn=3 reg=2628 count=11", "REQ fn=3 reg=2648 count=15",
        "REQ fn=3 reg=2748 count=26"};
    std::vector<std::string> seen;
    const auto& lines = sim_->lines();
    for (std::size_t i = from; i < lines.size() && seen.size() < expected.size(); ++i) {
        if (lines[i].rfind("REQ", 0) == 0 || lines[i].rfind("ACK", 0) == 0 ||
            lines[i].rfind("NAK", 0) == 0) {
            seen.push_back(lines[i].substr(0, lines[i].rfind("REQ fn=6", 0) == 0 ? 17 : 100));
        }
    }
    EXPECT_EQ(seen, expected);

    // Each reply was parsed on its own: every page holds, and shows, the new values.
    for (const Register& r : changed) {
        SCOPED_TRACE(r.reg);
        EXPECT_EQ(r.record.value, r.value);
        EXPECT_TRUE(waitFor([&r] {
            double shown = 0;
            GetCtrlVal(r.page, r.control, &shown);
            return shown == r.value;
        })) << "the page does not show the new controller's value";
    }
    EXPECT_TRUE(headless::Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, ConsoleReopening,
                         ::testing::Values(ReopenCase{"ConfigureOnTheOpenPort", false},
                                           ReopenCase{"CloseComThenConfigure", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Start-up failures ----------------------------------------------------------------------

int runWithUnloadableMainWindow() {
    static const char kNoPanels[] = R"({"panels": []})";
    ui::RegisterPanelFile("mainwin.uir", kNoPanels, sizeof kNoPanels - 1);
    setenv("CONSOLE_ACCESS_VALUE", kAccessText, 1);
    resetEverything();
    const int code = WinMain(&gInstance, nullptr, gCommandLine, 1);
    const bool noWorker = RS232COMThreadHandle == 0 && RefreshUIThreadHandle == 0;
    const bool noWindow = ui::PanelHandles().empty();
    std::fprintf(stderr, "code %d noWorker %d noWindow %d\n", code, noWorker, noWindow);
    return code == -1 && noWorker && noWindow ? 0 : 1;
}

TEST(ConsoleStartUp, AnUnloadableMainWindowEndsWithMinus1AndStartsNoWorker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(runWithUnloadableMainWindow()), ::testing::ExitedWithCode(0),
                "code -1 noWorker 1 noWindow 1");
}

TEST(ConsoleStartUp, AnUnsetOrMalformedAccessValueEndsWithAClearMessage) {
    const char* const settings[] = {nullptr, "", "abc", "70000", "-1", "0x1G"};
    for (const char* setting : settings) {
        const std::string shown = setting == nullptr ? "(unset)" : setting;
        if (setting == nullptr) {
            unsetenv("CONSOLE_ACCESS_VALUE");
        } else {
            setenv("CONSOLE_ACCESS_VALUE", setting, 1);
        }
        resetEverything();
        ::testing::internal::CaptureStderr();
        const int code = WinMain(&gInstance, nullptr, gCommandLine, 1);
        const std::string message = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, -1) << shown;
        EXPECT_NE(message.find("CONSOLE_ACCESS_VALUE"), std::string::npos) << message;
        if (setting != nullptr && *setting != '\0') {
            EXPECT_EQ(message.find(setting), std::string::npos) << "the setting was echoed";
        }
        EXPECT_TRUE(ui::PanelHandles().empty()) << shown;
        EXPECT_EQ(RS232COMThreadHandle, 0) << shown;
    }
}

} // namespace
