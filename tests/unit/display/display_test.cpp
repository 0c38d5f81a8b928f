// The display refresh of one build (PANEL_BUILD 2017 or 2014): what the parameter pages, the
// debug pages and the main window show for the records' values and marks. The panels are
// loaded as start-up loads them; the refresh functions run on the test's own thread.
#include "display_fixture.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/userint/frontend.h"

namespace {

constexpr int kRed = 0xFF0000;

// Stores a value the way the reply parser does: the value first, then the mark.
void arrive(DataItem& item, double value) {
    item.value = value;
    item.updated = 1;
}

// ---- First pass: every record's start value ----------------------------------------------

TEST_F(Display, FirstPassShowsStartValuesOnTheMainWindow) {
    refreshAll();

    const double motorAngleScale = kConsoleBuildYear == 2014 ? 360.0 : 5.0;
    struct Readout {
        int control;
        double expected;
    };
    const Readout readouts[] = {
        {PANEL_MAIN_NUMERIC_QUERY_1, 600.0 / 32767},
        {PANEL_MAIN_NUMERIC_QUERY_2, 1200.0 / 32767},
        {PANEL_MAIN_NUMERIC_QUERY_5, 3000.0 / 32767},
        {PANEL_MAIN_NUMERIC_QUERY_6, 6},
        {PANEL_MAIN_NUMERIC_QUERY_8, 8 * motorAngleScale / 32767},
        {PANEL_MAIN_NUMERIC_QUERY_9, 9},
        {PANEL_MAIN_NUMERIC_QUERY_11, 55.0 / 32767},
        {PANEL_MAIN_NUMERIC_QUERY_17, 17},
        {PANEL_MAIN_NUMERIC_QUERY_19, 19},
        {PANEL_MAIN_NUMERIC_QUERY_24, 24},
    };
    for (const Readout& r : readouts) {
        EXPECT_DOUBLE_EQ(mainValue(r.control), r.expected) << "control " << r.control;
    }
    EXPECT_EQ(mainValue(PANEL_MAIN_RING_QUERY_0), 0);
    EXPECT_EQ(headless::Shown(panelMain, PANEL_MAIN_RING_QUERY_0).substr(0, 2), "0:");
    EXPECT_EQ(mainValue(PANEL_MAIN_RING_QUERY_18), 18);
    EXPECT_EQ(mainValue(PANEL_MAIN_RING_QUERY_25), 25);

    // 12 = bits 2 and 3; 13 = bits 0, 2 and 3.
    for (int row = 1; row <= 8; ++row) {
        EXPECT_EQ(cell(PANEL_MAIN_TABLE_2, 2, row), row == 3 || row == 4 ? "HIGH" : "LOW")
            << "input row " << row;
    }
    for (int row = 1; row <= 4; ++row) {
        EXPECT_EQ(cell(PANEL_MAIN_TABLE_3, 2, row), row == 2 ? "低" : "高") << "output row " << row;
    }
    // 14 = bits 1-3, 15 = bits 0-3, 16 = bit 4.
    for (int row = 1; row <= 48; ++row) {
        const bool red = (row >= 2 && row <= 4) || (row >= 17 && row <= 20) || row == 37;
        EXPECT_EQ(errorColour(row), red ? kRed : 0) << "error row " << row;
    }
    EXPECT_EQ(inputIOstatue, 12);
    EXPECT_EQ(outputIOstatue, 13);
    EXPECT_EQ(err3statue, 16);
    // The status words keep their marks; every other record is cleared.
    for (std::size_t i = 0; i < kDataItemORCount; ++i) {
        EXPECT_EQ(dataItemOR[i].updated, i >= 12 && i <= 16 ? 1 : 0) << "record " << i;
    }
}

// A second start in the same process (fresh panels, tables filled again) draws the status
// tables again: the words drawn by the first run do not carry over.
TEST_F(Display, ASecondStartDrawsTheStatusTablesAgain) {
    refreshAll();
    TearDown();
    SetUp();
    refreshAll();
    EXPECT_EQ(cell(PANEL_MAIN_TABLE_2, 2, 3), "HIGH");
    EXPECT_EQ(cell(PANEL_MAIN_TABLE_3, 2, 1), "高");
    EXPECT_EQ(errorColour(37), kRed);
}

// ---- What a value shows where -------------------------------------------------------------

struct Case {
    const char* what;
    DataItem* item;
    double raw;
    const Flag* panel; // page handle
    int control;
    double shown;
};

TEST_F(Display, EachRecordShowsInItsControlsScaledOrNot) {
    refreshAll();
    const Case cases[] = {
        {"throttle min volt, 5/32767", &dataItem4[0], 16384, &panel_set_tab[3],
         TABPANEL_4_TAB4_NUMERIC_SET_1, 2.5000763},
        {"throttle mid current, unscaled", &dataItem4[5], 16384, &panel_set_tab[3],
         TABPANEL_4_TAB4_NUMERIC_SET_6, 16384},
        {"test given current, page", &dataItem6[4], -32768, &panel_set_tab[5],
         TABPANEL_6_TAB6_NUMERIC_SET_5, -600.0183},
        {"test given current, debug", &dataItem6[4], -32768, &panel_debug_tab[1],
         DBG_TAB2_NUMERIC_SET_5, -600.0183},
        {"guard coeff, 1/10", &dataItem3[15], 8, &panel_set_tab[2], TABPANEL_3_TAB3_NUMERIC_SET_16,
         0.8},
        {"M_Rework temperature in NUMERIC_SET_7", &dataItem2[4], 95, &panel_set_tab[1],
         TABPANEL_2_TAB2_NUMERIC_SET_7, 95},
        {"Boost/3 Spd ring", &dataItem3[4], 4, &panel_set_tab[2], TABPANEL_3_TAB3_RING_1, 4},
        {"speed limit ring, no such item", &dataItem5[7], 7, &panel_set_tab[4],
         TABPANEL_5_TAB5_RING_8, 7},
        {"hall angle test switch, page", &dataItem6[2], 1, &panel_set_tab[5],
         TABPANEL_6_TAB6_BINARYSWITCH_3, 1},
        {"hall angle test switch, debug", &dataItem6[2], 1, &panel_debug_tab[1],
         DBG_TAB2_BINARYSWITCH_3, 1},
        {"parameter store switch shows the register", &dataItem6[7], 1, &panel_set_tab[5],
         TABPANEL_6_TAB6_BINARYSWITCH_8, 1},
        {"current loop kp, debug", &dataItem6[0], -3, &panel_debug_tab[0], DBG_TAB1_NUMERIC_SET_1,
         -3},
        {"debug only, 360/32767", &dataItem6[13], 16384, &panel_debug_tab[1],
         DBG_TAB2_NUMERIC_SET_14, 16384 * 360.0 / 32767},
        {"debug only, 1000/32767", &dataItem6[9], 32767, &panel_debug_tab[1],
         DBG_TAB2_NUMERIC_SET_10, 1000},
        {"debug only switch", &dataItem6[14], 1, &panel_debug_tab[0], DBG_TAB1_BINARYSWITCH_15, 1},
        {"battery voltage", &dataItemOR[1], 32767, &panelMain, PANEL_MAIN_NUMERIC_QUERY_1, 600},
        {"battery voltage, negative", &dataItemOR[1], -32768, &panelMain,
         PANEL_MAIN_NUMERIC_QUERY_1, -600.0183},
        {"throttle voltage", &dataItemOR[11], 32767, &panelMain, PANEL_MAIN_NUMERIC_QUERY_11, 5},
        {"motor speed", &dataItemOR[9], -1234, &panelMain, PANEL_MAIN_NUMERIC_QUERY_9, -1234},
        {"system status by value", &dataItemOR[0], 23, &panelMain, PANEL_MAIN_RING_QUERY_0, 23},
    };
    for (const Case& c : cases) {
        arrive(*c.item, c.raw);
        refreshAll();
        EXPECT_NEAR(headless::Value(*c.panel, c.control), c.shown, 5e-5) << c.what;
        EXPECT_EQ(c.item->updated, 0) << c.what;
    }
    EXPECT_EQ(headless::Shown(panelMain, PANEL_MAIN_RING_QUERY_0),
              "23:system runing(flux weaken enable)");
}

TEST_F(Display, ControlsWithoutARecordAreNeverWritten) {
    SetCtrlVal(panel_set_tab[1], TABPANEL_2_TAB2_BINARYSWITCH_5, 1);
    SetCtrlVal(panel_set_tab[2], TABPANEL_3_TAB3_BINARYSWITCH_5, 1);
    arrive(dataItem2[4], 0);
    arrive(dataItem3[4], 0);
    refreshAll();
    EXPECT_EQ(headless::Value(panel_set_tab[1], TABPANEL_2_TAB2_BINARYSWITCH_5), 1);
    EXPECT_EQ(headless::Value(panel_set_tab[2], TABPANEL_3_TAB3_BINARYSWITCH_5), 1);
}

// "hall fixed angle" takes 0 to 359 from the operator, but shows whatever the controller
// holds; an OK press then writes that value back unchanged, not a clipped one.
TEST_F(Display, ARangedNumericShowsTheControllersValueAndOkWritesItBack) {
    for (const double raw : {400.0, -5.0, 359.0, 0.0}) {
        SCOPED_TRACE(raw);
        arrive(dataItem5[1], raw);
        refreshAll();
        EXPECT_EQ(headless::Value(panel_set_tab[4], TABPANEL_5_TAB5_NUMERIC_SET_2), raw);
        ASSERT_TRUE(headless::Press(panel_set_tab[4], TABPANEL_5_TAB5_SEND_2));
        EXPECT_EQ(dataItem5[1].value, raw);
        EXPECT_EQ(dataItem5[1].write_request, 1);
        dataItem5[1].write_request = 0;
    }
}

// ---- Marks --------------------------------------------------------------------------------

// After the first pass every control is overwritten by the test; a pass that finds no new
// value must leave all of them as they are, the status tables included.
TEST_F(Display, APassWithNothingNewWritesNoControl) {
    refreshAll();
    SetCtrlVal(panel_set_tab[0], TABPANEL_1_TAB1_NUMERIC_SET_1, 77.0);
    SetCtrlVal(panel_debug_tab[1], DBG_TAB2_NUMERIC_SET_9, 77.0);
    SetCtrlVal(panelMain, PANEL_MAIN_NUMERIC_QUERY_9, 77.0);
    SetCtrlVal(panelMain, PANEL_MAIN_RING_QUERY_18, 1);
    SetTableCellVal(panelMain, PANEL_MAIN_TABLE_2, MakePoint(2, 3), "x");
    SetTableCellVal(panelMain, PANEL_MAIN_TABLE_3, MakePoint(2, 1), "x");
    SetTableCellAttribute(panelMain, PANEL_MAIN_TABLE_1, MakePoint(1, 2), ATTR_TEXT_COLOR,
                          0x123456);

    refreshAll(); // the status words are still marked and equal to the words drawn

    EXPECT_EQ(headless::Value(panel_set_tab[0], TABPANEL_1_TAB1_NUMERIC_SET_1), 77.0);
    EXPECT_EQ(headless::Value(panel_debug_tab[1], DBG_TAB2_NUMERIC_SET_9), 77.0);
    EXPECT_EQ(mainValue(PANEL_MAIN_NUMERIC_QUERY_9), 77.0);
    EXPECT_EQ(mainValue(PANEL_MAIN_RING_QUERY_18), 1);
    EXPECT_EQ(cell(PANEL_MAIN_TABLE_2, 2, 3), "x");
    EXPECT_EQ(cell(PANEL_MAIN_TABLE_3, 2, 1), "x");
    EXPECT_EQ(errorColour(2), 0x123456);
}

TEST_F(Display, ARecordMarkedTwiceIsShownOnceWithItsLatestValue) {
    refreshAll();
    arrive(dataItem1[3], 100);
    arrive(dataItem1[3], 120);
    arrive(dataItemOR[9], 1500);
    arrive(dataItemOR[9], 1600);
    refreshAll();
    EXPECT_EQ(headless::Value(panel_set_tab[0], TABPANEL_1_TAB1_NUMERIC_SET_4), 120);
    EXPECT_EQ(mainValue(PANEL_MAIN_NUMERIC_QUERY_9), 1600);

    SetCtrlVal(panel_set_tab[0], TABPANEL_1_TAB1_NUMERIC_SET_4, -1.0);
    SetCtrlVal(panelMain, PANEL_MAIN_NUMERIC_QUERY_9, -1.0);
    refreshAll();
    EXPECT_EQ(headless::Value(panel_set_tab[0], TABPANEL_1_TAB1_NUMERIC_SET_4), -1.0);
    EXPECT_EQ(mainValue(PANEL_MAIN_NUMERIC_QUERY_9), -1.0);
}

// ---- Status words -------------------------------------------------------------------------

TEST_F(Display, StatusWordsRedrawTheirWholeRangeOnChange) {
    refreshAll();
    struct Word {
        const char* what;
        std::size_t record;
        double raw;
        int firstRow; // of the error list; 0 for the input table
        int redRow;   // 0: none
    };
    const Word words[] = {
        {"bit 15 of error word 1", 14, -32768, 1, 16},
        {"bit 15 of error word 2", 15, -32768, 17, 32},
        {"bit 15 of error word 3", 16, -32768, 33, 48},
        {"bit 0 of error word 3", 16, 1, 33, 33},
        {"error word 1 cleared", 14, 0, 1, 0},
    };
    for (const Word& w : words) {
        dataItemOR[w.record].value = w.raw;
        refreshQUERY();
        for (int row = w.firstRow; row < w.firstRow + 16; ++row) {
            EXPECT_EQ(errorColour(row), row == w.redRow ? kRed : 0) << w.what << ", row " << row;
        }
    }

    // Bits above 7 are not shown: the table turns all LOW.
    dataItemOR[12].value = 0x0100;
    refreshQUERY();
    for (int row = 1; row <= 8; ++row) {
        EXPECT_EQ(cell(PANEL_MAIN_TABLE_2, 2, row), "LOW") << "input row " << row;
    }
    EXPECT_EQ(inputIOstatue, 0x0100);
    // Output bits 4 and up are not shown; bit 1 is.
    dataItemOR[13].value = 0xFFF2;
    refreshQUERY();
    for (int row = 1; row <= 4; ++row) {
        EXPECT_EQ(cell(PANEL_MAIN_TABLE_3, 2, row), row == 2 ? "高" : "低") << "output row " << row;
    }
}

// ---- The monitor table --------------------------------------------------------------------

// The monitor table against this build's main window: each record's control exists, is of the
// kind its row writes and has the rows its bits need; every read-out and ring of the main
// window shows exactly one record; each status table keeps a word of its own; and the error
// words cover the error list, each row once.
TEST_F(Display, TheMonitorTableFitsTheMainWindow) {
    const std::span<const MonitorRow, kDataItemORCount> table = monitorTable();
    std::map<int, int> records;                // read-out or ring: the records it shows
    std::set<const std::int32_t*> words;       // the status words drawn
    std::map<int, std::vector<int>> errorRows; // error list: the words on each row
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const MonitorRow& row = table[i];
        const std::optional<ui::ControlView> control = ui::GetControl(panelMain, row.control);
        ASSERT_TRUE(control.has_value()) << "control " << row.control;
        if (row.show == MonitorShow::readout || row.show == MonitorShow::ring) {
            EXPECT_EQ(control->kind,
                      row.show == MonitorShow::ring ? ui::Kind::Ring : ui::Kind::Numeric);
            EXPECT_EQ(row.drawn, nullptr);
            ++records[row.control];
            continue;
        }
        ASSERT_EQ(control->kind, ui::Kind::Table);
        ASSERT_NE(row.drawn, nullptr);
        EXPECT_TRUE(words.insert(row.drawn).second) << "a word drawn by two tables";
        switch (row.show) {
        case MonitorShow::inputTable:
        case MonitorShow::outputTable:
            EXPECT_GE(control->rows, row.show == MonitorShow::inputTable ? 8 : 4);
            EXPECT_GE(control->cols, 2);
            break;
        case MonitorShow::errorTable: {
            ASSERT_GE(row.firstRow, 1);
            ASSERT_LE(row.firstRow + 15, control->rows);
            std::vector<int>& uses = errorRows[row.control];
            uses.resize(static_cast<std::size_t>(control->rows));
            for (int r = row.firstRow; r < row.firstRow + 16; ++r) {
                ++uses[static_cast<std::size_t>(r - 1)];
            }
            break;
        }
        default:
            break;
        }
    }
    const std::optional<ui::PanelView> panel = ui::GetPanel(panelMain);
    ASSERT_TRUE(panel.has_value());
    for (const ui::ControlView& c : panel->controls) {
        if (c.kind == ui::Kind::Numeric || c.kind == ui::Kind::Ring) {
            EXPECT_EQ(records[c.id], 1) << c.constant;
        }
    }
    EXPECT_EQ(words.size(), 5U);
    ASSERT_EQ(errorRows.size(), 1U);
    for (const auto& [control, uses] : errorRows) {
        for (std::size_t r = 0; r < uses.size(); ++r) {
            EXPECT_EQ(uses[r], 1) << "error list row " << r + 1;
        }
    }
}

TEST(TruncatedToInt, TowardZeroAndBoundedOutsideTheIntRange) {
    using limits = std::numeric_limits<std::int32_t>;
    const struct {
        double in;
        std::int32_t out;
    } cases[] = {
        {3.9, 3},
        {-3.9, -3},
        {-32768, -32768},
        {1e12, limits::max()},
        {-1e12, limits::min()},
        {std::numeric_limits<double>::infinity(), limits::max()},
        {-std::numeric_limits<double>::infinity(), limits::min()},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncatedToInt(c.in), c.out) << c.in;
    }
}

} // namespace
