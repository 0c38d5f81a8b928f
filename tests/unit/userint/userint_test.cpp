// The user-interface library driven from one thread: loading, the generated header, bad
// panel files, values, rings, tables, menus, tab pages and timers on the test clock.
#include "platform/userint/embedded.h"
#include "platform/userint/frontend.h"
#include "platform/userint/headless.h"
#include "platform/userint/userint.h"

#include "testpanels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Plays both program and operator against the library and compares what the calls return with what
// the headless front end shows. Before each test the fixture registers the callbacks by name,
// empties the recorders and loads the main panel; the loader rejects callback names it doesn't
// know, so registration has to come first. The callbacks append to the shared vectors calls and
// menus, which the tests read directly or through Count. Tests of timing switch to the test clock,
// so that ticks depend on the milliseconds the test advances and not on how fast it runs.
struct Call {
    int panel, control, event, data1, data2;
};
// File-scope, so it outlives each test; SetUp empties it. Entries stay in the order the callbacks
// ran, which lets a test take calls.back() as the latest event.
std::vector<Call> calls;

// The three control callbacks record alike into one vector, and an entry doesn't say which of them
// ran. Tests tell the entries apart by panel, control and event.
int onPress(int panel, int control, int event, void*, int d1, int d2) {
    calls.push_back({panel, control, event, d1, d2});
    return 0;
}
int onTab(int panel, int control, int event, void*, int d1, int d2) {
    calls.push_back({panel, control, event, d1, d2});
    return 0;
}
int onTick(int panel, int control, int event, void*, int d1, int d2) {
    calls.push_back({panel, control, event, d1, d2});
    return 0;
}
std::vector<int> menus;
// Keeps only the item id, in the order chosen; the other arguments are dropped.
void onMenu(int, int menuItem, void*, int) {
    menus.push_back(menuItem);
}

// The panel is not compared. Control ids start again at 2 on every tab page, so a page's control
// and a main panel control can share a number, and the event then has to tell them apart.
int Count(int control, int event) {
    int n = 0;
    for (const Call& c : calls) {
        // The comparison adds 1 for a match and 0 otherwise.
        n += c.control == control && c.event == event;
    }
    return n;
}

class UserInterface : public ::testing::Test {
  protected:
    // A failed ASSERT here makes GoogleTest skip the test body but still run TearDown, so tests
    // can rely on panel being a valid handle.
    void SetUp() override {
        ASSERT_EQ(InitCVIRTEEx(nullptr, nullptr, nullptr), 1);
        RegisterCtrlCallback("onPress", onPress);
        RegisterCtrlCallback("onTab", onTab);
        RegisterCtrlCallback("onTick", onTick);
        RegisterMenuCallback("onMenu", onMenu);
        calls.clear();
        menus.clear();
        // Comes after the registrations: a panel file that names an unregistered callback fails to
        // load with UIE_BAD_CALLBACK, and the handle would then not be positive.
        panel = LoadPanel(0, "testpanels.uir", PANEL_T);
        ASSERT_GT(panel, 0);
    }
    void TearDown() override {
        headless::Reset();
        // Puts the clock back for tests that switched to the test clock, so the next test doesn't
        // start on it.
        testclock::Use(false);
    }
    int panel = 0;
};

TEST_F(UserInterface, LoadsEveryKindNumberedFromTwoAsTheHeaderSays) {
    // One row for each control of the panel. A control added to the panel file needs a row here,
    // or the size check below fails.
    const struct {
        int control;
        ui::Kind kind;
        const char* constant;
    } expected[] = {
        {PANEL_T_QUIT, ui::Kind::Button, "QUIT"},
        {PANEL_T_NUMBER, ui::Kind::Numeric, "NUMBER"},
        {PANEL_T_RING, ui::Kind::Ring, "RING"},
        {PANEL_T_SWITCH, ui::Kind::Switch, "SWITCH"},
        {PANEL_T_UNIT, ui::Kind::Text, "UNIT"},
        {PANEL_T_LED, ui::Kind::Lamp, "LED"},
        {PANEL_T_TABLE, ui::Kind::Table, "TABLE"},
        {PANEL_T_TAB, ui::Kind::Tab, "TAB"},
        {PANEL_T_PICTURE, ui::Kind::Picture, "PICTURE"},
        {PANEL_T_SPLITTER, ui::Kind::Splitter, "SPLITTER"},
        {PANEL_T_FAST, ui::Kind::Timer, "FAST"},
        {PANEL_T_SLOW, ui::Kind::Timer, "SLOW"},
        {PANEL_T_READOUT, ui::Kind::Numeric, "READOUT"},
    };
    const auto view = ui::GetPanel(panel);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->title, "Test panel");
    EXPECT_FALSE(view->visible);
    // Has to be fatal: the loop indexes controls by id, and a shorter list would be read past its
    // end.
    ASSERT_EQ(view->controls.size(), std::size(expected));
    EXPECT_EQ(PANEL_T_QUIT, 2);
    for (const auto& e : expected) {
        // Ids start at 2 and the list at 0, so id 2 (QUIT) is element 0 and id 5 is element 3. The
        // id check that follows proves that the list is in id order without gaps.
        const ui::ControlView& c = view->controls[static_cast<std::size_t>(e.control - 2)];
        EXPECT_EQ(c.id, e.control) << e.constant;
        EXPECT_EQ(c.kind, e.kind) << e.constant;
        EXPECT_EQ(c.constant, e.constant);
    }
    EXPECT_EQ(headless::Shown(panel, PANEL_T_QUIT), "QUIT");
    EXPECT_EQ(headless::Shown(panel, PANEL_T_NUMBER), "0.00");
    EXPECT_EQ(headless::Shown(panel, PANEL_T_RING), "3 Speed");
    EXPECT_EQ(headless::Shown(panel, PANEL_T_SWITCH), "diable");
    EXPECT_EQ(headless::CellText(panel, PANEL_T_TABLE, 1, 2), "brake");
    EXPECT_FALSE(ui::ImageData("dot.png").empty());

    // Tab pages are panels of their own, numbered from 2 on their own.
    int pageA = 0, pageB = 0, active = -1;
    ASSERT_EQ(GetPanelHandleFromTabPage(panel, PANEL_T_TAB, 0, &pageA), 0);
    ASSERT_EQ(GetPanelHandleFromTabPage(panel, PANEL_T_TAB, 1, &pageB), 0);
    // Pages count from 0, so index 2 is one past the second page. The failing call gets pageB as
    // its output too, and pageB is used again below, so the test also depends on a failure leaving
    // the handle as it was.
    EXPECT_LT(GetPanelHandleFromTabPage(panel, PANEL_T_TAB, 2, &pageB), 0);
    ASSERT_EQ(GetActiveTabPage(panel, PANEL_T_TAB, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(ui::GetControl(pageA, PAGE_A_SEND)->callback, "onPress");
    EXPECT_EQ(ui::GetControl(pageB, PAGE_B_FLAG)->kind, ui::Kind::Switch);
    EXPECT_EQ(ui::GetPanel(pageA)->parent, panel);
    EXPECT_EQ(ui::GetPanel(pageA)->title, "BASIC");

    // The menu bar and the child panel.
    ASSERT_TRUE(view->menuBar);
    // Fatal because menus[1] is read next.
    ASSERT_EQ(view->menuBar->menus.size(), 2u);
    EXPECT_EQ(view->menuBar->menus[1].id, TBAR_MENU_HELP);
    EXPECT_TRUE(view->menuBar->menus[1].dimmed);
    // Passing a panel handle in place of 0 makes the loaded panel a child of it, which is what
    // lets the discard below take it along.
    const int child = LoadPanel(panel, "testpanels.uir", PANEL_CHILD);
    ASSERT_GT(child, 0);
    EXPECT_EQ(ui::GetPanel(child)->parent, panel);

    // Discarding a panel discards its pages and children.
    EXPECT_EQ(DiscardPanel(panel), 0);
    // Looking up a discarded handle gives an empty result, not a stale panel. The page and the
    // child were never discarded by name, only through their parent.
    EXPECT_FALSE(ui::GetPanel(pageA));
    EXPECT_FALSE(ui::GetPanel(child));
}

TEST_F(UserInterface, BadPanelFilesFailWithWhereAndWhy) {
    // Controls count from 2 in the messages as well, so the second control of a panel is reported
    // as control 3. The table case fixes the order of a cell's numbers: with 2 rows and 1 column,
    // cell 2,1 is outside only if the column comes first; read as row 2, column 1 it would fit.
    const struct {
        const char* text;
        int code;
        // Needs to be only a part of what is printed, so some rows leave out the file and panel
        // prefix.
        const char* message;
    } cases[] = {
        {"{ \"panels\": [ ", UIE_BAD_FILE, "bad.uir: not valid JSON"},
        {R"({"panels": [{"number": 1, "constant": "P", "title": "t"}]})", UIE_BAD_FILE,
         "bad.uir, panel 1 (P): missing \"controls\""},
        {R"({"panels": [{"number": 1, "constant": "P", "title": "t", "controls": [
            {"constant": "A", "kind": "button"}, {"constant": "B", "kind": "knob"}]}]})",
         UIE_BAD_FILE, "bad.uir, panel 1 (P), control 3 (B): unknown kind \"knob\""},
        {R"({"panels": [{"number": 1, "constant": "P", "title": "t", "controls": [
            {"constant": "A", "kind": "button"}, {"constant": "A", "kind": "text"}]}]})",
         UIE_BAD_FILE, "control 3 (A): constant \"P_A\" used twice"},
        {R"({"panels": [{"number": 1, "constant": "P", "title": "t", "controls": [
            {"constant": "R", "kind": "ring", "items": [["a", "1"]]}]}]})",
         UIE_BAD_FILE, "control 2 (R): an item must be"},
        {R"({"panels": [{"number": 1, "constant": "P", "title": "t", "controls": [
            {"constant": "T", "kind": "table", "rows": 2, "cols": 1, "cells": [[2, 1, "x"]]}]}]})",
         UIE_BAD_FILE, "control 2 (T): cell 2,1 lies outside the table"},
        {R"({"panels": [{"number": 1, "constant": "P", "title": "t", "controls": [
            {"constant": "TAB", "kind": "tab", "pages": [{"constant": "PG", "title": "x",
             "controls": [{"constant": "GO", "kind": "button", "callback": "nowhere"}]}]}]}]})",
         UIE_BAD_CALLBACK,
         "bad.uir, panel 1 (P), page 0 (PG), control 2 (GO): unknown callback \"nowhere\""},
        {R"({"panels": [{"number": 1, "constant": "P", "title": "t", "controls": [],
            "menubar": {"constant": "MB", "menus": [{"constant": "M", "text": "x",
            "callback": "nowhere"}]}}]})",
         UIE_BAD_CALLBACK, "menu 2 (M): unknown callback \"nowhere\""},
    };
    for (const auto& c : cases) {
        // Every case registers under the same name, so each registration has to replace the text
        // of the case before it; otherwise the load would report the earlier error.
        ui::RegisterPanelFile("bad.uir", c.text, std::strlen(c.text));
        // Capture starts just before the load and ends right after it, so err holds the output of
        // this case alone.
        testing::internal::CaptureStderr();
        const int result = LoadPanel(0, "bad.uir", 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.code) << c.text;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // These two failures are checked by code only; the capture keeps their messages out of the
    // test's output. A known file without panel 9 gives a different code from a file that isn't
    // registered.
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadPanel(0, "testpanels.uir", 9), UIE_BAD_PANEL);
    EXPECT_EQ(LoadPanel(0, "missing.uir", 1), UIE_BAD_FILE);
    testing::internal::GetCapturedStderr();
}

TEST_F(UserInterface, ValuesRingsSwitchesLampsAndTables) {
    int n = -1;
    double x = -1;
    // A ring selects the item of the value; a value no item has is kept and shows nothing.
    const struct {
        int value;
        const char* shown;
    } rings[] = {{4, "BoostStart"}, {1, "Boost"}, {18, ""}, {0, "3 Speed"}};
    // The row with 18 is followed by 0, which shows that a ring displaying nothing recovers as
    // soon as it gets a value that has an item.
    for (const auto& r : rings) {
        EXPECT_EQ(SetCtrlVal(panel, PANEL_T_RING, r.value), 0);
        EXPECT_EQ(GetCtrlVal(panel, PANEL_T_RING, &n), 0);
        EXPECT_EQ(n, r.value);
        EXPECT_EQ(headless::Shown(panel, PANEL_T_RING), r.shown) << r.value;
    }
    SetCtrlVal(panel, PANEL_T_SWITCH, 1);
    EXPECT_EQ(headless::Shown(panel, PANEL_T_SWITCH), "enable");
    // 7 is neither of the switch's two values. As with the ring, it is accepted and the control
    // shows no label.
    SetCtrlVal(panel, PANEL_T_SWITCH, 7);
    EXPECT_EQ(headless::Shown(panel, PANEL_T_SWITCH), "");

    // A numeric's range (0..359) bounds what the operator enters, never what the program
    // sets: a controller value outside it is kept and shown as it is.
    const struct {
        // Picks the path: headless::Enter acts as the operator and clamps, SetCtrlVal acts as the
        // program and doesn't. So -5 stays -5 when set but becomes 0 when entered, and 1000
        // entered becomes 359.
        bool byOperator;
        double in, out;
        const char* shown;
    } numbers[] = {
        {false, 12.345, 12.345, "12.35"},
        {false, 400, 400, "400.00"},
        {false, -5, -5, "-5.00"},
        {false, 359, 359, "359.00"},
        {false, 0, 0, "0.00"},
        {true, 1000, 359, "359.00"},
        {true, -5, 0, "0.00"},
        {true, 200, 200, "200.00"},
    };
    for (const auto& v : numbers) {
        if (v.byOperator) {
            // Enter returns true for a clamped value too, so its result doesn't tell whether the
            // number was changed.
            EXPECT_TRUE(headless::Enter(panel, PANEL_T_NUMBER, v.in));
        } else {
            EXPECT_EQ(SetCtrlVal(panel, PANEL_T_NUMBER, v.in), 0);
        }
        EXPECT_EQ(GetCtrlVal(panel, PANEL_T_NUMBER, &x), 0);
        // The model keeps full precision while the display rounds to two decimals: 12.345 reads
        // back as 12.345 but shows as 12.35.
        EXPECT_DOUBLE_EQ(x, v.out) << v.in << (v.byOperator ? " entered" : " set");
        EXPECT_EQ(headless::Shown(panel, PANEL_T_NUMBER), v.shown);
    }
    // The out-of-range value set by the program reads back unchanged (what an OK press
    // writes back to the controller).
    EXPECT_EQ(SetCtrlVal(panel, PANEL_T_NUMBER, 400), 0);
    // Read through an int pointer this time, where the loop used a double; the numeric serves
    // both.
    EXPECT_EQ(GetCtrlVal(panel, PANEL_T_NUMBER, &n), 0);
    EXPECT_EQ(n, 400);

    EXPECT_FALSE(headless::LampLit(panel, PANEL_T_LED));
    SetCtrlVal(panel, PANEL_T_LED, 1);
    EXPECT_TRUE(headless::LampLit(panel, PANEL_T_LED));
    EXPECT_EQ(SetCtrlAttribute(panel, PANEL_T_LED, ATTR_ON_COLOR, 0x00FF00), 0);
    EXPECT_EQ(SetCtrlAttribute(panel, PANEL_T_LED, ATTR_OFF_COLOR, 0xA0A0A0), 0);
    EXPECT_EQ(GetCtrlAttribute(panel, PANEL_T_LED, ATTR_OFF_COLOR, &n), 0);
    EXPECT_EQ(n, 0xA0A0A0);

    // Points are column first, then row, both counted from 1: this is column 2, row 3.
    EXPECT_EQ(SetTableCellVal(panel, PANEL_T_TABLE, MakePoint(2, 3), "HIGH"), 0);
    EXPECT_EQ(
        SetTableCellAttribute(panel, PANEL_T_TABLE, MakePoint(1, 2), ATTR_TEXT_COLOR, 0xFF0000), 0);
    EXPECT_EQ(headless::CellText(panel, PANEL_T_TABLE, 2, 3), "HIGH");
    EXPECT_EQ(headless::CellColor(panel, PANEL_T_TABLE, 1, 2), 0xFF0000);
    // Room for two characters and the terminator, so "HIGH" comes back cut to "HI". The call still
    // returns 0, so a caller can't learn of the cut from the result.
    char text[3];
    EXPECT_EQ(GetTableCellVal(panel, PANEL_T_TABLE, MakePoint(2, 3), text, sizeof text), 0);
    EXPECT_STREQ(text, "HI");

    // Wrong targets give their codes.
    EXPECT_EQ(SetCtrlVal(panel + 1000, PANEL_T_RING, 1), UIE_BAD_HANDLE);
    EXPECT_EQ(SetCtrlVal(panel, 99, 1), UIE_BAD_CONTROL);
    // A table has no value of its own, only cells, so a plain set is refused as a wrong control
    // although the id exists.
    EXPECT_EQ(SetCtrlVal(panel, PANEL_T_TABLE, 1), UIE_BAD_CONTROL);
    // Column 3 lies outside the table, and the code is about the argument, not the control.
    EXPECT_EQ(SetTableCellVal(panel, PANEL_T_TABLE, MakePoint(3, 1), "x"), UIE_BAD_ARGUMENT);
    EXPECT_EQ(SetCtrlAttribute(panel, PANEL_T_RING, ATTR_ENABLED, 1), UIE_BAD_ATTRIBUTE);

    EXPECT_EQ(DisplayPanel(panel), 0);
    EXPECT_TRUE(headless::Visible(panel));
    EXPECT_EQ(HidePanel(panel), 0);
    EXPECT_FALSE(headless::Visible(panel));
}

// A set that leaves a control as it was tells the front end nothing, save a value set into an
// entry: that may replace an entry the operator has not committed, so it is told every time.
TEST_F(UserInterface, ASetThatLeavesTheControlAsItWasTellsNothingSaveAnEntrysValue) {
    testclock::Use(true);
    // NaN compares unequal to itself, so a plain comparison of old and new would report a change
    // at every set. The second NaN on the read-out expects 0 notes and guards against that.
    const double nan = std::nan("");
    // The rows run in order on one panel, and each expects the state the earlier ones left, so
    // moving or removing a row changes the counts of later ones. The ring's 4.7 becomes 4, which
    // it already holds, yet is told because a ring is an entry. The lamp's 0x1FF0000 loses its
    // bits above 24, equals the red it has and is not told.
    const struct {
        const char* what;
        // Called in the loop, not while the table is built, so the clock can be advanced and the
        // count read before the set happens.
        std::function<int()> set;
        int control;
        int notes;                 // changes told for `control`
        std::uint32_t advance = 0; // test clock, before the set
        int result = 0;
    } steps[] = {
        {"read-out 5", [&] { return SetCtrlVal(panel, PANEL_T_READOUT, 5.0); }, PANEL_T_READOUT, 1},
        {"read-out 5 again", [&] { return SetCtrlVal(panel, PANEL_T_READOUT, 5.0); },
         PANEL_T_READOUT, 0},
        {"read-out 5 as int", [&] { return SetCtrlVal(panel, PANEL_T_READOUT, 5); },
         PANEL_T_READOUT, 0},
        {"read-out 6", [&] { return SetCtrlVal(panel, PANEL_T_READOUT, 6.0); }, PANEL_T_READOUT, 1},
        {"read-out NaN", [&] { return SetCtrlVal(panel, PANEL_T_READOUT, nan); }, PANEL_T_READOUT,
         1},
        {"read-out NaN again", [&] { return SetCtrlVal(panel, PANEL_T_READOUT, nan); },
         PANEL_T_READOUT, 0},
        {"number 5", [&] { return SetCtrlVal(panel, PANEL_T_NUMBER, 5.0); }, PANEL_T_NUMBER, 1},
        {"number 5 again", [&] { return SetCtrlVal(panel, PANEL_T_NUMBER, 5.0); }, PANEL_T_NUMBER,
         1},
        {"number 5 as int", [&] { return SetCtrlVal(panel, PANEL_T_NUMBER, 5); }, PANEL_T_NUMBER,
         1},
        {"number 6", [&] { return SetCtrlVal(panel, PANEL_T_NUMBER, 6.0); }, PANEL_T_NUMBER, 1},
        {"number NaN", [&] { return SetCtrlVal(panel, PANEL_T_NUMBER, nan); }, PANEL_T_NUMBER, 1},
        {"number NaN again", [&] { return SetCtrlVal(panel, PANEL_T_NUMBER, nan); }, PANEL_T_NUMBER,
         1},
        {"ring 4", [&] { return SetCtrlVal(panel, PANEL_T_RING, 4); }, PANEL_T_RING, 1},
        {"ring 4.7 (is 4)", [&] { return SetCtrlVal(panel, PANEL_T_RING, 4.7); }, PANEL_T_RING, 1},
        {"switch on", [&] { return SetCtrlVal(panel, PANEL_T_SWITCH, 1); }, PANEL_T_SWITCH, 1},
        {"switch on again", [&] { return SetCtrlVal(panel, PANEL_T_SWITCH, 1); }, PANEL_T_SWITCH,
         1},
        {"lamp lit", [&] { return SetCtrlVal(panel, PANEL_T_LED, 1); }, PANEL_T_LED, 1},
        {"lamp lit again", [&] { return SetCtrlVal(panel, PANEL_T_LED, 1); }, PANEL_T_LED, 0},
        {"lamp its own colour",
         [&] { return SetCtrlAttribute(panel, PANEL_T_LED, ATTR_ON_COLOR, 0x00FF00); }, PANEL_T_LED,
         0},
        {"lamp red", [&] { return SetCtrlAttribute(panel, PANEL_T_LED, ATTR_ON_COLOR, 0xFF0000); },
         PANEL_T_LED, 1},
        {"lamp red above 24 bits",
         [&] { return SetCtrlAttribute(panel, PANEL_T_LED, ATTR_ON_COLOR, 0x1FF0000); },
         PANEL_T_LED, 0},
        {"cell text", [&] { return SetTableCellVal(panel, PANEL_T_TABLE, MakePoint(2, 1), "ON"); },
         PANEL_T_TABLE, 1},
        {"cell text again",
         [&] { return SetTableCellVal(panel, PANEL_T_TABLE, MakePoint(2, 1), "ON"); },
         PANEL_T_TABLE, 0},
        {"cell colour again",
         [&] {
             // Colour 0 is what this cell already has, though no earlier row set it, so the first
             // set of it is no change.
             return SetTableCellAttribute(panel, PANEL_T_TABLE, MakePoint(2, 1), ATTR_TEXT_COLOR,
                                          0);
         },
         PANEL_T_TABLE, 0},
        {"cell red",
         [&] {
             return SetTableCellAttribute(panel, PANEL_T_TABLE, MakePoint(2, 1), ATTR_TEXT_COLOR,
                                          0xFF0000);
         },
         PANEL_T_TABLE, 1},
        {"page shown", [&] { return SetActiveTabPage(panel, PANEL_T_TAB, 1); }, PANEL_T_TAB, 0},
        {"enabled timer enabled",
         [&] { return SetCtrlAttribute(panel, PANEL_T_SLOW, ATTR_ENABLED, 1); }, PANEL_T_SLOW, 0},
        {"stopped timer stopped",
         [&] { return SetCtrlAttribute(panel, PANEL_T_FAST, ATTR_ENABLED, 0); }, PANEL_T_FAST, 0},
        {"timer started", [&] { return SetCtrlAttribute(panel, PANEL_T_FAST, ATTR_ENABLED, 1); },
         PANEL_T_FAST, 1},
        {"started timer enabled",
         [&] { return SetCtrlAttribute(panel, PANEL_T_FAST, ATTR_ENABLED, 1); }, PANEL_T_FAST, 0},
        // Setting the interval starts a new count, the same interval too: its due time moves.
        {"same interval, 30 ms on",
         [&] { return SetCtrlAttribute(panel, PANEL_T_FAST, ATTR_INTERVAL, 0.05); }, PANEL_T_FAST,
         1, 30},
        {"same interval, same time",
         [&] { return SetCtrlAttribute(panel, PANEL_T_FAST, ATTR_INTERVAL, 0.05); }, PANEL_T_FAST,
         0},
        {"bad interval", [&] { return SetCtrlAttribute(panel, PANEL_T_FAST, ATTR_INTERVAL, -1.0); },
         PANEL_T_FAST, 0, 0, UIE_BAD_ARGUMENT},
    };
    for (const auto& s : steps) {
        testclock::Advance(s.advance);
        // Counts add up over the rows, so only the difference across the set is compared. The
        // clock is advanced before this reading, which keeps the advance itself out of the
        // difference.
        const int before = headless::Changes(panel, s.control);
        const int result = s.set();
        EXPECT_EQ(result, s.result) << s.what;
        EXPECT_EQ(headless::Changes(panel, s.control) - before, s.notes) << s.what;
    }
    // The count restarted 30 ms in: the next tick is at 80 ms, not at 50.
    ASSERT_TRUE(headless::AdvanceTimers(49));
    EXPECT_EQ(Count(PANEL_T_FAST, EVENT_TIMER_TICK), 0);
    ASSERT_TRUE(headless::AdvanceTimers(1));
    EXPECT_EQ(Count(PANEL_T_FAST, EVENT_TIMER_TICK), 1);

    // Showing a shown panel tells nothing either.
    EXPECT_EQ(DisplayPanel(panel), 0);
    // Read after the first display, so only the repeated one is measured.
    const int shown = headless::Changes(panel);
    EXPECT_EQ(DisplayPanel(panel), 0);
    EXPECT_EQ(headless::Changes(panel), shown);
}

// What the operator types into a numeric stays the front end's until committed; a set of the
// control's value replaces it, also a set of the value the model holds.
TEST_F(UserInterface, ASetReplacesAnEntryNotCommitted) {
    const struct {
        const char* what;
        std::function<void()> then;
        const char* shown;
        double value; // the model's
    } cases[] = {
        {"nothing", [] {}, "999", 100},
        {"the value it holds set", [&] { SetCtrlVal(panel, PANEL_T_NUMBER, 100.0); }, "100.00",
         100},
        {"the value it holds set as int", [&] { SetCtrlVal(panel, PANEL_T_NUMBER, 100); }, "100.00",
         100},
        {"another value set", [&] { SetCtrlVal(panel, PANEL_T_NUMBER, 200.0); }, "200.00", 200},
        {"a value entered", [&] { headless::Enter(panel, PANEL_T_NUMBER, 150); }, "150.00", 150},
        {"another control set", [&] { SetCtrlVal(panel, PANEL_T_RING, 4); }, "999", 100},
    };
    for (const auto& c : cases) {
        // Gives every case the same start: the model holds 100, and text left over from the case
        // before is replaced.
        SetCtrlVal(panel, PANEL_T_NUMBER, 100.0);
        // 999 is above the numeric's limit of 359 and still shows as typed, since the range
        // applies when a value is entered, not while it is being typed.
        ASSERT_TRUE(headless::Type(panel, PANEL_T_NUMBER, "999"));
        c.then();
        EXPECT_EQ(headless::Shown(panel, PANEL_T_NUMBER), c.shown) << c.what;
        // Checked apart from the shown text because the two may differ: with nothing done after
        // typing, the screen says 999 while the model holds 100.
        EXPECT_DOUBLE_EQ(headless::Value(panel, PANEL_T_NUMBER), c.value) << c.what;
    }
    // Only a numeric the operator can type into takes typed text.
    EXPECT_FALSE(headless::Type(panel, PANEL_T_READOUT, "1"));
    EXPECT_FALSE(headless::Type(panel, PANEL_T_RING, "1"));
    EXPECT_FALSE(headless::Type(panel, 99, "1"));
}

TEST_F(UserInterface, OperatorPressTabAndMenu) {
    int pageA = 0;
    GetPanelHandleFromTabPage(panel, PANEL_T_TAB, 0, &pageA);
    // The button sits on the tab page, so it is pressed through the page's handle, and the
    // callback gets that handle and not the main panel's.
    EXPECT_TRUE(headless::Press(pageA, PAGE_A_SEND));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].panel, pageA);
    EXPECT_EQ(calls[0].event, EVENT_COMMIT);

    EXPECT_TRUE(headless::ChooseTab(panel, PANEL_T_TAB, 1)); // already shown: no event
    EXPECT_TRUE(headless::ChooseTab(panel, PANEL_T_TAB, 0));
    // Two choices but one event: the first named the page already shown, and still returned true.
    EXPECT_EQ(Count(PANEL_T_TAB, EVENT_ACTIVE_TAB_CHANGE), 1);
    // data1 is the page left and data2 the page now shown, here from 1 to 0.
    EXPECT_EQ(calls.back().data1, 1);
    EXPECT_EQ(calls.back().data2, 0);
    int active = -1;
    GetActiveTabPage(panel, PANEL_T_TAB, &active);
    EXPECT_EQ(active, 0);
    // A page that doesn't exist is refused with false, unlike the page already shown.
    EXPECT_FALSE(headless::ChooseTab(panel, PANEL_T_TAB, 5));

    EXPECT_TRUE(headless::ChooseMenu(panel, TBAR_MENU_SHOW));
    EXPECT_TRUE(headless::ChooseMenu(panel, TBAR_MENU_HELP)); // no callback: nothing
    EXPECT_EQ(menus, std::vector<int>{TBAR_MENU_SHOW});
}

TEST_F(UserInterface, TimersTickAtTheirIntervalStopAndChangeInterval) {
    testclock::Use(true);
    // Timers count from the moment they are enabled or their interval is set.
    ASSERT_EQ(SetCtrlAttribute(panel, PANEL_T_SLOW, ATTR_ENABLED, 0), 0);
    // Intervals are in seconds, while the clock advances in milliseconds: 0.05 is 50 ms.
    ASSERT_EQ(SetCtrlAttribute(panel, PANEL_T_FAST, ATTR_INTERVAL, 0.05), 0);
    ASSERT_EQ(SetCtrlAttribute(panel, PANEL_T_FAST, ATTR_ENABLED, 1), 0);
    const struct {
        std::uint32_t advance;
        // The clock reaches 49, 50, 150 and 1150 ms, and dividing by 50 gives 0, 1, 3 and 23. The
        // last step covers 20 intervals in one advance, so ticks that fall due together are
        // delivered one by one, not merged.
        int ticks; // total ticks of FAST so far
    } steps[] = {{49, 0}, {1, 1}, {100, 3}, {1000, 23}};
    for (const auto& s : steps) {
        ASSERT_TRUE(headless::AdvanceTimers(s.advance));
        EXPECT_EQ(Count(PANEL_T_FAST, EVENT_TIMER_TICK), s.ticks) << s.advance;
    }
    SetCtrlAttribute(panel, PANEL_T_FAST, ATTR_ENABLED, 0);
    headless::AdvanceTimers(1000);
    // The second that passes while the timer is stopped adds nothing, and the totals below show
    // that it isn't made up for after the restart.
    EXPECT_EQ(Count(PANEL_T_FAST, EVENT_TIMER_TICK), 23);

    // A new interval, and a second timer on its own cadence.
    SetCtrlAttribute(panel, PANEL_T_FAST, ATTR_INTERVAL, 0.2);
    SetCtrlAttribute(panel, PANEL_T_FAST, ATTR_ENABLED, 1);
    SetCtrlAttribute(panel, PANEL_T_SLOW, ATTR_INTERVAL, 10.0);
    SetCtrlAttribute(panel, PANEL_T_SLOW, ATTR_ENABLED, 1);
    headless::AdvanceTimers(10000);
    // 10000 ms at 200 ms each give 50 ticks on top of the 23 counted before; calls is not emptied
    // in between.
    EXPECT_EQ(Count(PANEL_T_FAST, EVENT_TIMER_TICK), 23 + 50);
    // The 10 s interval falls due exactly at the end of the advance, and a tick due at that moment
    // is included.
    EXPECT_EQ(Count(PANEL_T_SLOW, EVENT_TIMER_TICK), 1);
    double interval = 0;
    GetCtrlAttribute(panel, PANEL_T_FAST, ATTR_INTERVAL, &interval);
    EXPECT_DOUBLE_EQ(interval, 0.2);
}

} // namespace
