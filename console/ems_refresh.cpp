// The display refresh: the six parameter pages (with the debug pages) and the monitor block on
// the main window. Runs on the display worker only.
//
// A page record is shown by clearing its mark first and reading its value after, so a value
// that arrives meanwhile is marked again and shown on the next pass. A monitor read-out is
// shown first and its mark cleared after; the five status words keep their marks and redraw
// their tables only when the word differs from the one drawn.
#include "console/ems_refresh.h"

#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

#include "console/console.h"
#include "console/ems.h"
#include "debug.h"
#include "mainwin.h"
#include "platform/userint/userint.h"

std::int32_t inputIOstatue = 0;
std::int32_t outputIOstatue = 0;
std::int32_t err1statue = 0;
std::int32_t err2statue = 0;
std::int32_t err3statue = 0;

std::int32_t truncatedToInt(double value) {
    using limits = std::numeric_limits<std::int32_t>;
    if (std::isnan(value)) {
        return 0;
    }
    const double t = std::trunc(value);
    if (t <= static_cast<double>(limits::min())) {
        return limits::min();
    }
    if (t >= static_cast<double>(limits::max())) {
        return limits::max();
    }
    return static_cast<std::int32_t>(t);
}

namespace {

// ---- Parameter pages ----------------------------------------------------------------------

enum class Show {
    number,  // a numeric control, the raw value
    scaled,  // a numeric control, value * scale_num / scale_den
    integer, // a switch or a ring, the value truncated
};

// Where one record is shown: its control on its parameter page (0: none) and, for dataItem6,
// its control on a debug page (debugPage -1: none).
struct Shown {
    Show show;
    int control;
    int debugPage = -1;
    int debugControl = 0;
};

using enum Show;

constexpr Shown kPage1[] = {
    {number, TABPANEL_1_TAB1_NUMERIC_SET_1},  {number, TABPANEL_1_TAB1_NUMERIC_SET_2},
    {number, TABPANEL_1_TAB1_NUMERIC_SET_3},  {number, TABPANEL_1_TAB1_NUMERIC_SET_4},
    {number, TABPANEL_1_TAB1_NUMERIC_SET_5},  {number, TABPANEL_1_TAB1_NUMERIC_SET_6},
    {number, TABPANEL_1_TAB1_NUMERIC_SET_7},  {number, TABPANEL_1_TAB1_NUMERIC_SET_8},
    {number, TABPANEL_1_TAB1_NUMERIC_SET_9},  {number, TABPANEL_1_TAB1_NUMERIC_SET_10},
    {number, TABPANEL_1_TAB1_NUMERIC_SET_11}, {number, TABPANEL_1_TAB1_NUMERIC_SET_12},
    {number, TABPANEL_1_TAB1_NUMERIC_SET_13}, {number, TABPANEL_1_TAB1_NUMERIC_SET_14},
    {number, TABPANEL_1_TAB1_NUMERIC_SET_15},
};

// Record 4 is entered in NUMERIC_SET_7; the switch BINARYSWITCH_5 shows no record.
constexpr Shown kPage2[] = {
    {number, TABPANEL_2_TAB2_NUMERIC_SET_1}, {number, TABPANEL_2_TAB2_NUMERIC_SET_2},
    {number, TABPANEL_2_TAB2_NUMERIC_SET_3}, {number, TABPANEL_2_TAB2_NUMERIC_SET_4},
    {number, TABPANEL_2_TAB2_NUMERIC_SET_7}, {number, TABPANEL_2_TAB2_NUMERIC_SET_6},
};

// Record 4 is the ring RING_1; the switch BINARYSWITCH_5 ("BOOST") shows no record.
constexpr Shown kPage3[] = {
    {integer, TABPANEL_3_TAB3_BINARYSWITCH_1},  {integer, TABPANEL_3_TAB3_BINARYSWITCH_2},
    {integer, TABPANEL_3_TAB3_BINARYSWITCH_3},  {integer, TABPANEL_3_TAB3_BINARYSWITCH_4},
    {integer, TABPANEL_3_TAB3_RING_1},          {integer, TABPANEL_3_TAB3_BINARYSWITCH_6},
    {integer, TABPANEL_3_TAB3_BINARYSWITCH_7},  {integer, TABPANEL_3_TAB3_BINARYSWITCH_8},
    {number, TABPANEL_3_TAB3_NUMERIC_SET_9},    {integer, TABPANEL_3_TAB3_BINARYSWITCH_10},
    {number, TABPANEL_3_TAB3_NUMERIC_SET_11},   {number, TABPANEL_3_TAB3_NUMERIC_SET_12},
    {integer, TABPANEL_3_TAB3_BINARYSWITCH_13}, {number, TABPANEL_3_TAB3_NUMERIC_SET_14},
    {number, TABPANEL_3_TAB3_NUMERIC_SET_15},   {scaled, TABPANEL_3_TAB3_NUMERIC_SET_16},
};

constexpr Shown kPage4[] = {
    {scaled, TABPANEL_4_TAB4_NUMERIC_SET_1}, {scaled, TABPANEL_4_TAB4_NUMERIC_SET_2},
    {number, TABPANEL_4_TAB4_NUMERIC_SET_3}, {number, TABPANEL_4_TAB4_NUMERIC_SET_4},
    {scaled, TABPANEL_4_TAB4_NUMERIC_SET_5}, {number, TABPANEL_4_TAB4_NUMERIC_SET_6},
};

constexpr Shown kPage5[] = {
    {number, TABPANEL_5_TAB5_NUMERIC_SET_1},  {number, TABPANEL_5_TAB5_NUMERIC_SET_2},
    {number, TABPANEL_5_TAB5_NUMERIC_SET_3},  {number, TABPANEL_5_TAB5_NUMERIC_SET_4},
    {number, TABPANEL_5_TAB5_NUMERIC_SET_5},  {number, TABPANEL_5_TAB5_NUMERIC_SET_6},
    {number, TABPANEL_5_TAB5_NUMERIC_SET_7},  {integer, TABPANEL_5_TAB5_RING_8},
    {number, TABPANEL_5_TAB5_NUMERIC_SET_9},  {number, TABPANEL_5_TAB5_NUMERIC_SET_10},
    {number, TABPANEL_5_TAB5_NUMERIC_SET_11},
};

// dataItem6: records 0 to 7 on the page "DEBUG" and on the debug panel, 8 to 14 on the debug
// panel only. The two switches of the commands show the controller's registers 2654, 2655.
constexpr int kDbg1 = 0;
constexpr int kDbg2 = 1;
constexpr Shown kPage6[] = {
    {number, TABPANEL_6_TAB6_NUMERIC_SET_1, kDbg1, DBG_TAB1_NUMERIC_SET_1},
    {number, TABPANEL_6_TAB6_NUMERIC_SET_2, kDbg1, DBG_TAB1_NUMERIC_SET_2},
    {integer, TABPANEL_6_TAB6_BINARYSWITCH_3, kDbg2, DBG_TAB2_BINARYSWITCH_3},
    {integer, TABPANEL_6_TAB6_RING_4, kDbg2, DBG_TAB2_RING_4},
    {scaled, TABPANEL_6_TAB6_NUMERIC_SET_5, kDbg2, DBG_TAB2_NUMERIC_SET_5},
    {number, TABPANEL_6_TAB6_NUMERIC_SET_6, kDbg1, DBG_TAB1_NUMERIC_SET_6},
    {integer, TABPANEL_6_TAB6_BINARYSWITCH_7, kDbg1, DBG_TAB1_BINARYSWITCH_7},
    {integer, TABPANEL_6_TAB6_BINARYSWITCH_8, kDbg1, DBG_TAB1_BINARYSWITCH_8},
    {scaled, 0, kDbg2, DBG_TAB2_NUMERIC_SET_9},
    {scaled, 0, kDbg2, DBG_TAB2_NUMERIC_SET_10},
    {integer, 0, kDbg2, DBG_TAB2_RING_11},
    {scaled, 0, kDbg2, DBG_TAB2_NUMERIC_SET_12},
    {scaled, 0, kDbg2, DBG_TAB2_NUMERIC_SET_13},
    {scaled, 0, kDbg2, DBG_TAB2_NUMERIC_SET_14},
    {integer, 0, kDbg1, DBG_TAB1_BINARYSWITCH_15},
};

static_assert(std::size(kPage1) == kDataItem1Count);
static_assert(std::size(kPage2) == kDataItem2Count);
static_assert(std::size(kPage3) == kDataItem3Count);
static_assert(std::size(kPage4) == kDataItem4Count);
static_assert(std::size(kPage5) == kDataItem5Count);
static_assert(std::size(kPage6) == kDataItem6Count);

// Writes every marked record of one page's table into its control(s), the parameter page
// first; each value is worked out once.
template <std::size_t N> void refreshPage(int page, DataItem (&items)[N], const Shown (&shown)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        DataItem& item = items[i];
        if (item.updated == 0) {
            continue;
        }
        item.updated = 0;
        const double value = item.value;
        const Shown& s = shown[i];
        const auto write = [&](int panel, int control) {
            if (s.show == integer) {
                SetCtrlVal(panel, control, static_cast<int>(truncatedToInt(value)));
            } else {
                SetCtrlVal(panel, control,
                           s.show == scaled ? scaledForDisplay(item, value) : value);
            }
        };
        if (s.control != 0) {
            write(panel_set_tab[page], s.control);
        }
        if (s.debugPage >= 0) {
            write(panel_debug_tab[s.debugPage], s.debugControl);
        }
    }
}

// ---- Monitor block ------------------------------------------------------------------------

using enum MonitorShow;

// Row i shows record i of dataItemOR (register 2748 + i): record 12 is the input word, 13 the
// output word, 14 to 16 the three error words on 16 rows each of the error list.
constexpr MonitorRow queryItemID[] = {
    {ring, PANEL_MAIN_RING_QUERY_0},
    {readout, PANEL_MAIN_NUMERIC_QUERY_1},
    {readout, PANEL_MAIN_NUMERIC_QUERY_2},
    {readout, PANEL_MAIN_NUMERIC_QUERY_3},
    {readout, PANEL_MAIN_NUMERIC_QUERY_4},
    {readout, PANEL_MAIN_NUMERIC_QUERY_5},
    {readout, PANEL_MAIN_NUMERIC_QUERY_6},
    {readout, PANEL_MAIN_NUMERIC_QUERY_7},
    {readout, PANEL_MAIN_NUMERIC_QUERY_8},
    {readout, PANEL_MAIN_NUMERIC_QUERY_9},
    {readout, PANEL_MAIN_NUMERIC_QUERY_10},
    {readout, PANEL_MAIN_NUMERIC_QUERY_11},
    {inputTable, PANEL_MAIN_TABLE_2, &inputIOstatue},
    {outputTable, PANEL_MAIN_TABLE_3, &outputIOstatue},
    {errorTable, PANEL_MAIN_TABLE_1, &err1statue, 1},
    {errorTable, PANEL_MAIN_TABLE_1, &err2statue, 17},
    {errorTable, PANEL_MAIN_TABLE_1, &err3statue, 33},
    {readout, PANEL_MAIN_NUMERIC_QUERY_17},
    {ring, PANEL_MAIN_RING_QUERY_18},
    {readout, PANEL_MAIN_NUMERIC_QUERY_19},
    {readout, PANEL_MAIN_NUMERIC_QUERY_20},
    {readout, PANEL_MAIN_NUMERIC_QUERY_21},
    {readout, PANEL_MAIN_NUMERIC_QUERY_22},
    {readout, PANEL_MAIN_NUMERIC_QUERY_23},
    {readout, PANEL_MAIN_NUMERIC_QUERY_24},
    {ring, PANEL_MAIN_RING_QUERY_25},
};

static_assert(std::size(queryItemID) == kDataItemORCount);

constexpr int kRed = 0xFF0000;
constexpr int kBlack = 0;

// For a status table: when the record's stored value differs from the word drawn, takes
// the new word (truncated) into `drawn` and returns true; else leaves it and returns false.
bool takeNewWord(const DataItem& item, std::int32_t& drawn) {
    const double value = item.value;
    if (value == static_cast<double>(drawn)) {
        return false;
    }
    drawn = truncatedToInt(value);
    return true;
}

int bit(std::int32_t word, int k) {
    return (word >> k) & 1;
}

void drawLevels(int control, std::int32_t word, int bits, const char* high, const char* low) {
    for (int k = 0; k < bits; ++k) {
        SetTableCellVal(panelMain, control, MakePoint(2, k + 1), bit(word, k) != 0 ? high : low);
    }
}

// An error word colours rows firstRow to firstRow + 15 of the error list, bit 0 first.
void drawErrors(int control, std::int32_t word, int firstRow) {
    for (int k = 0; k < 16; ++k) {
        SetTableCellAttribute(panelMain, control, MakePoint(1, firstRow + k), ATTR_TEXT_COLOR,
                              bit(word, k) != 0 ? kRed : kBlack);
    }
}

} // namespace

void refreshTABPANEL_1() {
    refreshPage(0, dataItem1, kPage1);
}
void refreshTABPANEL_2() {
    refreshPage(1, dataItem2, kPage2);
}
void refreshTABPANEL_3() {
    refreshPage(2, dataItem3, kPage3);
}
void refreshTABPANEL_4() {
    refreshPage(3, dataItem4, kPage4);
}
void refreshTABPANEL_5() {
    refreshPage(4, dataItem5, kPage5);
}
void refreshTABPANEL_6() {
    refreshPage(5, dataItem6, kPage6);
}

std::span<const MonitorRow, kDataItemORCount> monitorTable() {
    return queryItemID;
}

void refreshQUERY() {
    for (std::size_t i = 0; i < kDataItemORCount; ++i) {
        DataItem& item = dataItemOR[i];
        if (item.updated == 0) {
            continue;
        }
        const MonitorRow& row = queryItemID[i];
        switch (row.show) {
        case readout:
            SetCtrlVal(panelMain, row.control, scaledForDisplay(item, item.value));
            item.updated = 0;
            break;
        case ring:
            SetCtrlVal(panelMain, row.control, static_cast<int>(truncatedToInt(item.value)));
            item.updated = 0;
            break;
        // The status words keep their marks: they are compared on every pass.
        case inputTable:
            if (takeNewWord(item, *row.drawn)) {
                drawLevels(row.control, *row.drawn, 8, "HIGH", "LOW");
            }
            break;
        case outputTable:
            if (takeNewWord(item, *row.drawn)) {
                drawLevels(row.control, *row.drawn, 4, "高", "低");
            }
            break;
        case errorTable:
            if (takeNewWord(item, *row.drawn)) {
                drawErrors(row.control, *row.drawn, row.firstRow);
            }
            break;
        }
    }
}
