// The console with the Qt front end (offscreen) against the simulated controller: WinMain runs
// on the test's main thread, an operator thread drives it through tasks posted to the
// user-interface thread. After Configure every page and the main window show the
// simulator's values; the monitor follows the simulator; an OK press reaches its register.
// Each panel is grabbed to a PNG in SCREENSHOT_DIR (scripts/screenshots copies them to docs/).
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QPixmap>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/ems.h"
#include "debug.h"
#include "link/dataitem.h"
#include "mainwin.h"
#include "platform/userint/frontend.h"
#include "platform/userint/qt/frontend_qt.h"
#include "platform/userint/userint.h"
#include "sample5.h"
#include "testsupport/sim/simprocess.h"
#include "testsupport/wait/onui.h"
#include "testsupport/wait/wait.h"

namespace {

using namespace std::chrono_literals;

// SetUp hands this text to the console through CONSOLE_ACCESS_VALUE. The session later waits for
// the simulator to log that an access write was acknowledged.
constexpr const char* kAccessText = "0x2b67";

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s) {
    return testwait::waitFor(done, bound, 20ms);
}

using testwait::onUi;

double shown(int panel, int control) {
    const auto c = ui::GetControl(panel, control);
    return c ? c->value : std::nan("");
}

// Looks in column 1 of a table on the main panel. The -1 for a missing control or cell equals
// neither colour tested below (0 and 0xFF0000), so a missing cell cannot pass for a black one.
int cellColour(int control, int row) {
    const auto c = ui::GetControl(panelMain, control);
    const ui::Cell* cell = c ? c->CellAt(1, row) : nullptr;
    return cell ? cell->textColor : -1;
}

// A register as the console stores it: the simulator's 16 bits as a signed number.
std::optional<double> simValue(sim::SimProcess& sim, int reg) {
    const auto raw = sim.get(reg);
    if (!raw) {
        return std::nullopt;
    }
    // The cast through int16_t gives the sign: 0xFFFF becomes -1 and 0x8000 becomes -32768.
    return static_cast<double>(static_cast<std::int16_t>(*raw));
}

bool grab(int panel, const std::string& name) {
    bool saved = false;
    const std::string path = std::string(SCREENSHOT_DIR) + "/" + name + ".png";
    const bool ran = onUi([&] {
        // Brings the widgets up to date with the model first, so that the picture does not lag
        // behind values the caller has just waited for.
        uiqt::ApplyPendingChanges();
        // The main panel is taken as its whole window, any other panel as its own frame.
        QWidget* w = panel == panelMain ? uiqt::MainWindow(panel) : uiqt::PanelFrame(panel);
        if (w != nullptr && panel == panelMain) {
            w->adjustSize(); // a child panel shown before may have widened it
        }
        saved = w != nullptr && w->grab().save(QString::fromStdString(path));
    });
    return ran && saved;
}

// Every record of a table holds the simulator's register.
bool tableMatches(sim::SimProcess& sim, const DataItem* items, std::size_t count, int base) {
    // Record i belongs to register base + i. The comparison can be exact because a double holds
    // every 16-bit integer without rounding.
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = simValue(sim, base + static_cast<int>(i));
        if (!v || items[i].value != *v) {
            return false;
        }
    }
    return true;
}

// One control on a page and the record it shows.
struct Shown {
    // A pointer, so each check reads the handle the page has at that moment and not one copied
    // when the list was built.
    const Flag* page;
    int control;
    const DataItem* item;
    bool scaled;
};

bool controlsMatch(std::initializer_list<Shown> controls) {
    for (const Shown& s : controls) {
        const double raw = s.item->value;
        // A scaled control is expected at the console's own conversion of the record, any other at
        // the record's whole-number part.
        const double expected = s.scaled ? scaledForDisplay(*s.item, raw) : std::trunc(raw);
        if (std::fabs(shown(*s.page, s.control) - expected) > 1e-9) {
            return false;
        }
    }
    return true;
}

class ConsoleGui : public ::testing::Test {
  protected:
    // The order matters: the simulator's port is known only once it has been started, and both
    // variables must be in place before the test body calls WinMain.
    void SetUp() override {
        std::filesystem::create_directories(SCREENSHOT_DIR);
        setenv("CONSOLE_ACCESS_VALUE", kAccessText, 1);
        sim_ = std::make_unique<sim::SimProcess>(std::vector<std::string>{"--tick-ms", "200"});
        setenv("CONSOLE_COM4", sim_->port().c_str(), 1);
        resetLinkState();
        resetConsoleState();
    }
    // Runs after the test body has joined both threads, so operate() no longer holds its reference
    // to the simulator.
    void TearDown() override { sim_.reset(); }

    // The operator's session; ends the program whatever happens.
    void operate();

    std::unique_ptr<sim::SimProcess> sim_;
};

// Runs on the operator thread. A failed ASSERT returns from this function only, and the thread
// then goes on to press Quit. Steps that later ones depend on use ASSERT, while checks of single
// values mostly use EXPECT, so one wrong page does not hide the others.
void ConsoleGui::operate() {
    sim::SimProcess& sim = *sim_;
    ASSERT_TRUE(waitFor([] {
        // The handle is tested before it is used, as the window may not be loaded yet. The front
        // end and the serial thread must be up too before the session starts posting operator
        // actions.
        const auto p = panelMain != 0 ? ui::GetPanel(panelMain) : std::nullopt;
        return p && p->visible && ui::GetFrontEnd() != nullptr && RS232COMThreadHandle != 0;
    })) << "the main window did not come up";

    // ---- Port dialog and Configure ----
    ASSERT_TRUE(onUi([] { ui::OperatorChooseMenu(panelMain, MENUBAR_MENU_COMCONFIGURE); }));
    EXPECT_TRUE(grab(child, "port_dialog"));
    ASSERT_TRUE(onUi([] { ui::OperatorPress(child, PANEL_COM_CONFIGURE); }));
    ASSERT_TRUE(sim.waitFor("^ACK access$", 5s)) << "no access write acknowledged";
    // The poll covers 26 registers from 2748, that is 2748 to 2773. Record n of dataItemOR is
    // therefore register 2748 + n.
    ASSERT_TRUE(sim.waitFor("^REQ fn=3 reg=2748 count=26$", 5s)) << "no monitor poll";
    // With the simulator's values held still, a register read here can be compared with one the
    // console polled a little earlier.
    ASSERT_TRUE(sim.command("freeze"));

    // The six tables read and shown.
    const PageTable tables[] = {
        {dataItem1, kDataItem1Count}, {dataItem2, kDataItem2Count}, {dataItem3, kDataItem3Count},
        {dataItem4, kDataItem4Count}, {dataItem5, kDataItem5Count}, {dataItem6, kDataItem6Count},
    };
    // In the same order as tables. The parameter page loop below uses the same index for the page,
    // its table and its base.
    const int bases[] = {kDataItem1Base, kDataItem2Base, kDataItem3Base,
                         kDataItem4Base, kDataItem5Base, kDataItem6Base};
    for (int t = 0; t < 6; ++t) {
        EXPECT_TRUE(waitFor([&] {
            return tableMatches(sim, tables[t].items, tables[t].count, bases[t]);
        })) << "table "
            << t + 1 << " does not hold the simulator's registers";
    }
    // The monitor block, frozen: every read-out at its register × scale.
    const struct {
        int record;
        int control;
    } readouts[] = {
        {1, PANEL_MAIN_NUMERIC_QUERY_1},   {2, PANEL_MAIN_NUMERIC_QUERY_2},
        {3, PANEL_MAIN_NUMERIC_QUERY_3},   {4, PANEL_MAIN_NUMERIC_QUERY_4},
        {5, PANEL_MAIN_NUMERIC_QUERY_5},   {6, PANEL_MAIN_NUMERIC_QUERY_6},
        {7, PANEL_MAIN_NUMERIC_QUERY_7},   {8, PANEL_MAIN_NUMERIC_QUERY_8},
        {9, PANEL_MAIN_NUMERIC_QUERY_9},   {10, PANEL_MAIN_NUMERIC_QUERY_10},
        {11, PANEL_MAIN_NUMERIC_QUERY_11}, {17, PANEL_MAIN_NUMERIC_QUERY_17},
        {19, PANEL_MAIN_NUMERIC_QUERY_19}, {24, PANEL_MAIN_NUMERIC_QUERY_24},
    };
    // The records and the controls are checked in one predicate, and the whole of it is tried
    // again until both agree in the same pass.
    EXPECT_TRUE(waitFor([&] {
        if (!tableMatches(sim, dataItemOR, kDataItemORCount, kDataItemORBase)) {
            return false;
        }
        for (const auto& r : readouts) {
            const DataItem& item = dataItemOR[r.record];
            if (std::fabs(shown(panelMain, r.control) - scaledForDisplay(item, item.value)) >
                1e-9) {
                return false;
            }
        }
        return shown(panelMain, PANEL_MAIN_RING_QUERY_0) == dataItemOR[0].value;
    })) << "the main window does not show the simulator's monitor block";
    // The read-outs above are compared with the console's own scaling, so a wrong scale would
    // agree with itself. This check is against a fixed range: 48 V is a raw value near 2621, and
    // 2621 × 600 / 32767 is about 47.99.
    const double battery = shown(panelMain, PANEL_MAIN_NUMERIC_QUERY_1);
    EXPECT_GT(battery, 40.0) << "battery voltage at 600/32767 should read about 48 V";
    EXPECT_LT(battery, 60.0);
    EXPECT_TRUE(grab(panelMain, "main_window"));

    // ---- Parameter pages ----
    ASSERT_TRUE(onUi([] { ui::OperatorChooseMenu(panelMain, MENUBAR_MENU_SET); }));
    const char* names[] = {"1_BASIC", "2_TEMP", "3_FUNC", "4_THROTTLE", "5_MOTOR", "6_DEBUG"};
    // One control stands for each page. In five of the six the record index is the control's
    // number less one (SET_16 shows dataItem3[15]), but SET_7 on the second page shows
    // dataItem2[4], so an index cannot be derived from the name alone.
    const Shown spot[6] = {
        {&panel_set_tab[0], TABPANEL_1_TAB1_NUMERIC_SET_2, &dataItem1[1], false},
        {&panel_set_tab[1], TABPANEL_2_TAB2_NUMERIC_SET_7, &dataItem2[4], false},
        {&panel_set_tab[2], TABPANEL_3_TAB3_NUMERIC_SET_16, &dataItem3[15], true},
        {&panel_set_tab[3], TABPANEL_4_TAB4_NUMERIC_SET_2, &dataItem4[1], true},
        {&panel_set_tab[4], TABPANEL_5_TAB5_RING_8, &dataItem5[7], false},
        {&panel_set_tab[5], TABPANEL_6_TAB6_NUMERIC_SET_5, &dataItem6[4], true},
    };
    for (int p = 0; p < 6; ++p) {
        ASSERT_TRUE(onUi([p] { ui::OperatorChooseTab(panel_set, PANEL_SET_TAB, p); }));
        EXPECT_TRUE(waitFor([&] {
            return tableMatches(sim, tables[p].items, tables[p].count, bases[p]) &&
                   controlsMatch({spot[p]});
        })) << "page "
            << names[p] << " does not show the simulator's values";
        EXPECT_TRUE(grab(panel_set, std::string("page_") + names[p]));
    }
    // The throttle page: "Throttle max volt" 4.2 V in the simulator (5/32767).
    EXPECT_NEAR(shown(panel_set_tab[3], TABPANEL_4_TAB4_NUMERIC_SET_2), 4.2, 1e-3);
    ASSERT_TRUE(onUi([] { ui::OperatorChooseMenu(panelMain, MENUBAR_MENU_SET); }));

    // ---- Debug panel ----
    ASSERT_TRUE(onUi([] { ui::OperatorChooseMenu(panelMain, MENUBAR_MENU_DEBUG); }));
    // Both debug pages show records of dataItem6, the table the sixth parameter page shows as
    // well.
    const Shown debugSpot[2] = {
        {&panel_debug_tab[0], DBG_TAB1_NUMERIC_SET_1, &dataItem6[0], false},
        {&panel_debug_tab[1], DBG_TAB2_NUMERIC_SET_14, &dataItem6[13], true},
    };
    for (int p = 0; p < 2; ++p) {
        ASSERT_TRUE(onUi([p] { ui::OperatorChooseTab(panel_debug, PANEL_DEBG_TAB, p); }));
        EXPECT_TRUE(waitFor([&] {
            return tableMatches(sim, dataItem6, kDataItem6Count, kDataItem6Base) &&
                   controlsMatch({debugSpot[p]});
        })) << "debug page "
            << p + 1 << " does not show the simulator's values";
        EXPECT_TRUE(grab(panel_debug, "debug_" + std::to_string(p + 1)));
    }
    ASSERT_TRUE(onUi([] { ui::OperatorChooseMenu(panelMain, MENUBAR_MENU_DEBUG); }));

    // ---- The monitor follows the simulator ----
    ASSERT_TRUE(sim.command("set 2757 1234"));
    // Register 2757 is 2748 + 9, so record 9 and its read-out must change.
    EXPECT_TRUE(waitFor([] { return shown(panelMain, PANEL_MAIN_NUMERIC_QUERY_9) == 1234; }))
        << "motor speed did not follow the simulator";
    ASSERT_TRUE(sim.command("set 2763 0x8000"));
    // Register 2763 now has only bit 15 set. That is also the sign bit, so the record holds -32768
    // and the row must still be found from the bit.
    EXPECT_TRUE(waitFor([] { return cellColour(PANEL_MAIN_TABLE_1, 32) == 0xFF0000; }))
        << "error row 32 did not turn red";
    // Row 17 lies 15 rows above row 32. It must stay black, which shows that the one set bit did
    // not colour the other end of that range.
    EXPECT_EQ(cellColour(PANEL_MAIN_TABLE_1, 17), 0);

    // ---- An OK press: "Throttle mid volt" 3 V is written as 3 × 32767 / 5 ----
    ASSERT_TRUE(onUi([] {
        ui::OperatorEnter(panel_set_tab[3], TABPANEL_4_TAB4_NUMERIC_SET_5, 3.0);
        ui::OperatorPress(panel_set_tab[3], TABPANEL_4_TAB4_SEND_5);
    }));
    // 3 × 32767 / 5 is 19660.2, sent as the whole number 19660. Register 2612 is the one behind
    // dataItem4[4], checked below.
    EXPECT_TRUE(sim.waitFor("^REQ fn=6 reg=2612 value=19660$", 5s)) << "no write of 2612";
    EXPECT_TRUE(waitFor([&] { return sim.get(2612) == 19660; }));
    // Going to the first page and back makes the return to the throttle page a real page change,
    // whichever page was active before.
    ASSERT_TRUE(onUi([] { ui::OperatorChooseTab(panel_set, PANEL_SET_TAB, 0); }));
    ASSERT_TRUE(onUi([] { ui::OperatorChooseTab(panel_set, PANEL_SET_TAB, 3); }));
    // 19660 × 5 / 32767 is about 2.99997, some 0.00003 below the 3.0 typed in. The 1e-9 tolerance
    // tells the two apart, so the operator's own entry left standing in the control does not pass.
    EXPECT_TRUE(waitFor([] {
        return dataItem4[4].value == 19660 &&
               std::fabs(shown(panel_set_tab[3], TABPANEL_4_TAB4_NUMERIC_SET_5) -
                         19660.0 * 5 / 32767) < 1e-9;
    })) << "the page does not show the value read back";
}

TEST_F(ConsoleGui, ShowsTheSimulatorsValuesAndWritesAnOkPress) {
    // Written by the operator thread and read by the watchdog, hence atomic.
    std::atomic<bool> finished{false};
    std::thread operatorThread([&] {
        operate();
        // Set also when operate() returned early on a failed ASSERT, so the watchdog stops waiting
        // and reports only a session that really hangs.
        finished = true;
        if (ui::GetFrontEnd() != nullptr && panelMain != 0) {
            // WinMain below blocks this test until the program ends, and pressing Quit is how the
            // session ends it.
            onUi([] { ui::OperatorPress(panelMain, PANEL_MAIN_QUITBUTTON); });
        }
    });
    // A watchdog: the program is ended after 90 s whatever the operator thread does.
    std::thread watchdog([&] {
        if (!waitFor([&] { return finished.load(); }, 90s)) {
            ADD_FAILURE() << "the session did not end within 90 s";
            onUi([] { ui::OperatorPress(panelMain, PANEL_MAIN_QUITBUTTON); });
        }
    });
    // A writable array, because WinMain takes a non-const char pointer and a string literal does
    // not convert to one.
    char commandLine[] = "";
    // Only its address is used here, as a non-null instance handle.
    static char instance;
    const int result = WinMain(&instance, nullptr, commandLine, 1);
    // Both threads use locals of this function by reference, and destroying a std::thread that is
    // still joinable would terminate the process, so both are joined before the result is checked.
    operatorThread.join();
    watchdog.join();
    EXPECT_EQ(result, 0);
}

} // namespace
