// The panel files of one build (PANEL_BUILD 2017 or 2014): the control numbers that the
// generated headers give, and the texts, items and start values that the loaded files hold.
#include "debug.h"
#include "mainwin.h"
#include "sample5.h"

#include "platform/userint/frontend.h"
#include "platform/userint/userint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

// Compares the panel headers and the loaded panel files with literal expectations. The
// PanelNumbers tests only check header constants against tables and load nothing. The LoadedPanels
// tests read titles, labels, callbacks, start values and table cells through ui views, using panel
// handles kept in static members. Those handles are filled once, before the first of these tests,
// and loading works only after the callback names have been registered. Expectations that differ
// between the two builds are picked by the preprocessor or by k2014.
struct Number {
    const char* constant;
    int actual;
    int expected;
};
// The # operator takes the argument before it is expanded, while the second use expands to the
// header's number. So NUM(PANEL_COM_QUIT, 7) becomes the name "PANEL_COM_QUIT", the number the
// header gives, and 7, and a failure can print the name.
#define NUM(c, n)                                                                                  \
    Number {                                                                                       \
#c, c, n                                                                                   \
    }

// Uses EXPECT, so the loop runs on after a mismatch. One control inserted early in a panel shifts
// the numbers behind it, and a single run then lists each shifted constant by name.
void ExpectNumbers(const std::vector<Number>& table) {
    for (const Number& n : table)
        EXPECT_EQ(n.actual, n.expected) << n.constant;
}

#if PANEL_BUILD == 2014
// Meant for choosing between two values in an expression, where both arms are compiled in both
// builds. Constants that only one header may define cannot be chosen this way and need #if, as in
// the main window table.
constexpr bool k2014 = true;
#else
// Any PANEL_BUILD other than 2014 lands here. That includes an undefined one, which the
// preprocessor reads as 0.
constexpr bool k2014 = false;
#endif

// The numbers up to 22 are common to both builds, then the lists drift apart. Without TEXTMSG_14
// and TEXTMSG_13, the 2014 numbers are two lower: TEXTMSG_11 is 23 instead of 25. TEXTMSG_8 is
// listed only for 2014, at 31, so from TEXTMSG_4 on the gap is one: 32 against 33. PANEL_SET and
// PANEL_SET_TAB may both be 2 because panels and the controls inside a panel are numbered
// separately.
TEST(PanelNumbers, MainWindow) {
    // ExpectNumbers has to stay a function. The #if lines below stand inside its argument list,
    // and directives inside the arguments of a macro have undefined behaviour.
    ExpectNumbers({
        NUM(PANEL_MAIN, 1), NUM(PANEL_SET, 2), NUM(PANEL_SET_TAB, 2), NUM(PANEL_MAIN_QUITBUTTON, 2),
            NUM(PANEL_MAIN_NUMERIC_QUERY_2, 3), NUM(PANEL_MAIN_NUMERIC_QUERY_9, 4),
            NUM(PANEL_MAIN_NUMERIC_QUERY_24, 5), NUM(PANEL_MAIN_NUMERIC_QUERY_23, 6),
            NUM(PANEL_MAIN_NUMERIC_QUERY_22, 7), NUM(PANEL_MAIN_NUMERIC_QUERY_21, 8),
            NUM(PANEL_MAIN_NUMERIC_QUERY_20, 9), NUM(PANEL_MAIN_NUMERIC_QUERY_19, 10),
            NUM(PANEL_MAIN_NUMERIC_QUERY_17, 11), NUM(PANEL_MAIN_NUMERIC_QUERY_11, 12),
            NUM(PANEL_MAIN_NUMERIC_QUERY_10, 13), NUM(PANEL_MAIN_NUMERIC_QUERY_8, 14),
            NUM(PANEL_MAIN_NUMERIC_QUERY_7, 15), NUM(PANEL_MAIN_NUMERIC_QUERY_6, 16),
            NUM(PANEL_MAIN_NUMERIC_QUERY_5, 17), NUM(PANEL_MAIN_NUMERIC_QUERY_4, 18),
            NUM(PANEL_MAIN_NUMERIC_QUERY_3, 19), NUM(PANEL_MAIN_NUMERIC_QUERY_1, 20),
            NUM(PANEL_MAIN_LED_TRANSMIT, 21), NUM(PANEL_MAIN_LED_RECIEVE, 22),
#if PANEL_BUILD == 2014
            NUM(PANEL_MAIN_TEXTMSG_11, 23), NUM(PANEL_MAIN_TEXTMSG, 24),
            NUM(PANEL_MAIN_TEXTMSG_9, 25), NUM(PANEL_MAIN_TEXTMSG_10, 26),
            NUM(PANEL_MAIN_TEXTMSG_2, 27), NUM(PANEL_MAIN_TEXTMSG_3, 28),
            NUM(PANEL_MAIN_TEXTMSG_7, 29), NUM(PANEL_MAIN_TEXTMSG_12, 30),
            NUM(PANEL_MAIN_TEXTMSG_8, 31), NUM(PANEL_MAIN_TEXTMSG_4, 32),
            NUM(PANEL_MAIN_PICTURE, 33), NUM(PANEL_MAIN_RING_QUERY_25, 34),
            NUM(PANEL_MAIN_RING_QUERY_18, 35), NUM(PANEL_MAIN_RING_QUERY_0, 36),
            NUM(PANEL_MAIN_TABLE_3, 37), NUM(PANEL_MAIN_TABLE_2, 38), NUM(PANEL_MAIN_TABLE_1, 39),
            NUM(PANEL_MAIN_TEXTMSG_6, 40), NUM(PANEL_MAIN_SPLITTER_2, 41),
            NUM(PANEL_MAIN_SPLITTER, 42), NUM(PANEL_MAIN_TIMER_CMPW_RT, 43),
            NUM(PANEL_MAIN_TIMER_CMPW, 44),
#else
            NUM(PANEL_MAIN_TEXTMSG_14, 23), NUM(PANEL_MAIN_TEXTMSG_13, 24),
            NUM(PANEL_MAIN_TEXTMSG_11, 25), NUM(PANEL_MAIN_TEXTMSG, 26),
            NUM(PANEL_MAIN_TEXTMSG_9, 27), NUM(PANEL_MAIN_TEXTMSG_10, 28),
            NUM(PANEL_MAIN_TEXTMSG_2, 29), NUM(PANEL_MAIN_TEXTMSG_3, 30),
            NUM(PANEL_MAIN_TEXTMSG_7, 31), NUM(PANEL_MAIN_TEXTMSG_12, 32),
            NUM(PANEL_MAIN_TEXTMSG_4, 33), NUM(PANEL_MAIN_PICTURE, 34),
            NUM(PANEL_MAIN_RING_QUERY_25, 35), NUM(PANEL_MAIN_RING_QUERY_18, 36),
            NUM(PANEL_MAIN_RING_QUERY_0, 37), NUM(PANEL_MAIN_TABLE_3, 38),
            NUM(PANEL_MAIN_TABLE_2, 39), NUM(PANEL_MAIN_TABLE_1, 40), NUM(PANEL_MAIN_TEXTMSG_6, 41),
            NUM(PANEL_MAIN_SPLITTER_2, 42), NUM(PANEL_MAIN_SPLITTER, 43),
            NUM(PANEL_MAIN_TIMER_CMPW_RT, 44), NUM(PANEL_MAIN_TIMER_CMPW, 45),
#endif
    });
}

// The same numbers in both builds.
TEST(PanelNumbers, ParameterPages) {
    // Rows follow the records on the screen, not the numbers, and numbering restarts on each page.
    // A record is an entry, a unit text where it has one, and its button: the first THROTTLE
    // record is 8, 16, 13. The suffixes of one record need not agree. TEMP record 5 pairs
    // NUMERIC_SET_7 with SEND_5, and FUNC record 5 pairs RING_1 with SEND_5; the BINARYSWITCH_5 of
    // each of these pages is listed last, by itself.
    ExpectNumbers({
        // BASIC: entry, unit, OK button of each record
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_1, 45),
        NUM(TABPANEL_1_TEXTMSG_4, 43),
        NUM(TABPANEL_1_TAB1_SEND_1, 46),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_2, 37),
        NUM(TABPANEL_1_TEXTMSG_5, 42),
        NUM(TABPANEL_1_TAB1_SEND_2, 44),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_3, 34),
        NUM(TABPANEL_1_TEXTMSG_6, 41),
        NUM(TABPANEL_1_TAB1_SEND_3, 36),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_4, 31),
        NUM(TABPANEL_1_TEXTMSG_7, 40),
        NUM(TABPANEL_1_TAB1_SEND_4, 33),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_5, 28),
        NUM(TABPANEL_1_TEXTMSG_8, 39),
        NUM(TABPANEL_1_TAB1_SEND_5, 30),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_6, 24),
        NUM(TABPANEL_1_TEXTMSG_9, 35),
        NUM(TABPANEL_1_TAB1_SEND_6, 27),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_7, 21),
        NUM(TABPANEL_1_TEXTMSG_10, 32),
        NUM(TABPANEL_1_TAB1_SEND_7, 23),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_8, 18),
        NUM(TABPANEL_1_TEXTMSG_11, 29),
        NUM(TABPANEL_1_TAB1_SEND_8, 20),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_9, 13),
        NUM(TABPANEL_1_TEXTMSG_12, 26),
        NUM(TABPANEL_1_TAB1_SEND_9, 16),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_10, 10),
        NUM(TABPANEL_1_TEXTMSG_13, 22),
        NUM(TABPANEL_1_TAB1_SEND_10, 11),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_11, 8),
        NUM(TABPANEL_1_TEXTMSG_14, 19),
        NUM(TABPANEL_1_TAB1_SEND_11, 9),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_12, 3),
        NUM(TABPANEL_1_TEXTMSG_16, 14),
        NUM(TABPANEL_1_TAB1_SEND_12, 7),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_13, 2),
        NUM(TABPANEL_1_TEXTMSG_17, 38),
        NUM(TABPANEL_1_TAB1_SEND_13, 6),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_14, 17),
        NUM(TABPANEL_1_TEXTMSG_15, 15),
        NUM(TABPANEL_1_TAB1_SEND_14, 5),
        NUM(TABPANEL_1_TAB1_NUMERIC_SET_15, 12),
        NUM(TABPANEL_1_TEXTMSG_18, 25),
        NUM(TABPANEL_1_TAB1_SEND_15, 4),
        // TEMP
        NUM(TABPANEL_2_TAB2_NUMERIC_SET_1, 11),
        NUM(TABPANEL_2_TEXTMSG_11, 16),
        NUM(TABPANEL_2_TAB2_SEND_1, 13),
        NUM(TABPANEL_2_TAB2_NUMERIC_SET_2, 9),
        NUM(TABPANEL_2_TEXTMSG_10, 14),
        NUM(TABPANEL_2_TAB2_SEND_2, 10),
        NUM(TABPANEL_2_TAB2_NUMERIC_SET_3, 7),
        NUM(TABPANEL_2_TEXTMSG_12, 15),
        NUM(TABPANEL_2_TAB2_SEND_3, 8),
        NUM(TABPANEL_2_TAB2_NUMERIC_SET_4, 5),
        NUM(TABPANEL_2_TEXTMSG_7, 18),
        NUM(TABPANEL_2_TAB2_SEND_4, 6),
        NUM(TABPANEL_2_TAB2_NUMERIC_SET_7, 20),
        NUM(TABPANEL_2_TEXTMSG_13, 17),
        NUM(TABPANEL_2_TAB2_SEND_5, 4),
        NUM(TABPANEL_2_TAB2_NUMERIC_SET_6, 2),
        NUM(TABPANEL_2_TEXTMSG_9, 12),
        NUM(TABPANEL_2_TAB2_SEND_6, 3),
        NUM(TABPANEL_2_TAB2_BINARYSWITCH_5, 19),
        // FUNC
        NUM(TABPANEL_3_TAB3_BINARYSWITCH_1, 38),
        NUM(TABPANEL_3_TAB3_SEND_1, 25),
        NUM(TABPANEL_3_TAB3_BINARYSWITCH_2, 37),
        NUM(TABPANEL_3_TAB3_SEND_2, 24),
        NUM(TABPANEL_3_TAB3_BINARYSWITCH_3, 35),
        NUM(TABPANEL_3_TAB3_SEND_3, 21),
        NUM(TABPANEL_3_TAB3_BINARYSWITCH_4, 36),
        NUM(TABPANEL_3_TAB3_SEND_4, 20),
        NUM(TABPANEL_3_TAB3_RING_1, 39),
        NUM(TABPANEL_3_TAB3_SEND_5, 18),
        NUM(TABPANEL_3_TAB3_BINARYSWITCH_6, 33),
        NUM(TABPANEL_3_TAB3_SEND_6, 16),
        NUM(TABPANEL_3_TAB3_BINARYSWITCH_7, 29),
        NUM(TABPANEL_3_TAB3_SEND_7, 11),
        NUM(TABPANEL_3_TAB3_BINARYSWITCH_8, 32),
        NUM(TABPANEL_3_TAB3_SEND_8, 10),
        NUM(TABPANEL_3_TAB3_NUMERIC_SET_9, 19),
        NUM(TABPANEL_3_TEXTMSG_8, 28),
        NUM(TABPANEL_3_TAB3_SEND_9, 9),
        NUM(TABPANEL_3_TAB3_BINARYSWITCH_10, 30),
        NUM(TABPANEL_3_TAB3_SEND_10, 8),
        NUM(TABPANEL_3_TAB3_NUMERIC_SET_11, 17),
        NUM(TABPANEL_3_TEXTMSG_9, 26),
        NUM(TABPANEL_3_TAB3_SEND_11, 7),
        NUM(TABPANEL_3_TAB3_NUMERIC_SET_12, 15),
        NUM(TABPANEL_3_TEXTMSG_10, 23),
        NUM(TABPANEL_3_TAB3_SEND_12, 6),
        NUM(TABPANEL_3_TAB3_BINARYSWITCH_13, 31),
        NUM(TABPANEL_3_TAB3_SEND_13, 5),
        NUM(TABPANEL_3_TAB3_NUMERIC_SET_14, 14),
        NUM(TABPANEL_3_TEXTMSG_11, 22),
        NUM(TABPANEL_3_TAB3_SEND_14, 4),
        NUM(TABPANEL_3_TAB3_NUMERIC_SET_15, 13),
        NUM(TABPANEL_3_TEXTMSG_12, 27),
        NUM(TABPANEL_3_TAB3_SEND_15, 3),
        NUM(TABPANEL_3_TAB3_NUMERIC_SET_16, 12),
        NUM(TABPANEL_3_TAB3_SEND_16, 2),
        NUM(TABPANEL_3_TAB3_BINARYSWITCH_5, 34),
        // THROTTLE
        NUM(TABPANEL_4_TAB4_NUMERIC_SET_1, 8),
        NUM(TABPANEL_4_TEXTMSG_5, 16),
        NUM(TABPANEL_4_TAB4_SEND_1, 13),
        NUM(TABPANEL_4_TAB4_NUMERIC_SET_2, 6),
        NUM(TABPANEL_4_TEXTMSG_6, 17),
        NUM(TABPANEL_4_TAB4_SEND_2, 12),
        NUM(TABPANEL_4_TAB4_NUMERIC_SET_3, 5),
        NUM(TABPANEL_4_TEXTMSG_8, 18),
        NUM(TABPANEL_4_TAB4_SEND_3, 11),
        NUM(TABPANEL_4_TAB4_NUMERIC_SET_4, 4),
        NUM(TABPANEL_4_TEXTMSG_7, 19),
        NUM(TABPANEL_4_TAB4_SEND_4, 10),
        NUM(TABPANEL_4_TAB4_NUMERIC_SET_5, 3),
        NUM(TABPANEL_4_TEXTMSG_9, 15),
        NUM(TABPANEL_4_TAB4_SEND_5, 9),
        NUM(TABPANEL_4_TAB4_NUMERIC_SET_6, 2),
        NUM(TABPANEL_4_TEXTMSG_10, 14),
        NUM(TABPANEL_4_TAB4_SEND_6, 7),
        // MOTOR
        NUM(TABPANEL_5_TAB5_NUMERIC_SET_1, 11),
        NUM(TABPANEL_5_TAB5_SEND_1, 22),
        NUM(TABPANEL_5_TAB5_NUMERIC_SET_2, 10),
        NUM(TABPANEL_5_TAB5_SEND_2, 21),
        NUM(TABPANEL_5_TAB5_NUMERIC_SET_3, 9),
        NUM(TABPANEL_5_TAB5_SEND_3, 20),
        NUM(TABPANEL_5_TAB5_NUMERIC_SET_4, 8),
        NUM(TABPANEL_5_TAB5_SEND_4, 19),
        NUM(TABPANEL_5_TAB5_NUMERIC_SET_5, 7),
        NUM(TABPANEL_5_TAB5_SEND_5, 18),
        NUM(TABPANEL_5_TAB5_NUMERIC_SET_6, 6),
        NUM(TABPANEL_5_TAB5_SEND_6, 17),
        NUM(TABPANEL_5_TAB5_NUMERIC_SET_7, 5),
        NUM(TABPANEL_5_TAB5_SEND_7, 16),
        NUM(TABPANEL_5_TAB5_RING_8, 23),
        NUM(TABPANEL_5_TAB5_SEND_8, 15),
        NUM(TABPANEL_5_TAB5_NUMERIC_SET_9, 4),
        NUM(TABPANEL_5_TEXTMSG_8, 26),
        NUM(TABPANEL_5_TAB5_SEND_9, 14),
        NUM(TABPANEL_5_TAB5_NUMERIC_SET_10, 3),
        NUM(TABPANEL_5_TEXTMSG_9, 25),
        NUM(TABPANEL_5_TAB5_SEND_10, 13),
        NUM(TABPANEL_5_TAB5_NUMERIC_SET_11, 2),
        NUM(TABPANEL_5_TEXTMSG_10, 24),
        NUM(TABPANEL_5_TAB5_SEND_11, 12),
        // DEBUG
        NUM(TABPANEL_6_TAB6_NUMERIC_SET_1, 4),
        NUM(TABPANEL_6_TAB6_SEND_1, 12),
        NUM(TABPANEL_6_TAB6_NUMERIC_SET_2, 3),
        NUM(TABPANEL_6_TAB6_SEND_2, 11),
        NUM(TABPANEL_6_TAB6_BINARYSWITCH_3, 19),
        NUM(TABPANEL_6_TAB6_SEND_3, 10),
        NUM(TABPANEL_6_TAB6_RING_4, 20),
        NUM(TABPANEL_6_TAB6_SEND_4, 9),
        NUM(TABPANEL_6_TAB6_NUMERIC_SET_5, 7),
        NUM(TABPANEL_6_TEXTMSG_7, 21),
        NUM(TABPANEL_6_TAB6_SEND_5, 16),
        NUM(TABPANEL_6_TAB6_NUMERIC_SET_6, 2),
        NUM(TABPANEL_6_TEXTMSG_8, 15),
        NUM(TABPANEL_6_TAB6_SEND_6, 8),
        NUM(TABPANEL_6_TAB6_BINARYSWITCH_7, 18),
        NUM(TABPANEL_6_TEXTMSG_9, 14),
        NUM(TABPANEL_6_TAB6_SEND_7, 6),
        NUM(TABPANEL_6_TAB6_BINARYSWITCH_8, 17),
        NUM(TABPANEL_6_TEXTMSG_10, 13),
        NUM(TABPANEL_6_TAB6_SEND_8, 5),
    });
}

TEST(PanelNumbers, PortDialog) {
    // One table serves both builds. Controls 2 to 6 are the five selections whose start values
    // StartValues reads back, so a shifted number here would make that test read the wrong
    // control.
    ExpectNumbers({
        NUM(PANEL_COM, 1),
        NUM(PANEL_COM_COMSELECT, 2),
        NUM(PANEL_COM_BTLSELECT, 3),
        NUM(PANEL_COM_JYSELECT, 4),
        NUM(PANEL_COM_LONGSELECT, 5),
        NUM(PANEL_COM_STOPSELECT, 6),
        NUM(PANEL_COM_QUIT, 7),
        NUM(PANEL_COM_CLOSECOM, 8),
        NUM(PANEL_COM_CONFIGURE, 9),
    });
}

TEST(PanelNumbers, DebugPages) {
    // The two tab pages are numbered independently: DBG_TAB1 uses 2 to 14 and DBG_TAB2 uses 2 to
    // 22, each without a gap. The record suffixes do have gaps, for example 1, 2, 6, 7, 8, 15 on
    // the first page, and CallbackNames has to list the same ones.
    ExpectNumbers({
        NUM(PANEL_DEBG, 1),
        NUM(PANEL_DEBG_TAB, 2),
        NUM(DBG_TAB1_NUMERIC_SET_1, 9),
        NUM(DBG_TAB1_DEBUG_TAB1_SEND_1, 3),
        NUM(DBG_TAB1_NUMERIC_SET_2, 5),
        NUM(DBG_TAB1_DEBUG_TAB1_SEND_2, 4),
        NUM(DBG_TAB1_NUMERIC_SET_6, 2),
        NUM(DBG_TAB1_TEXTMSG_8, 11),
        NUM(DBG_TAB1_DEBUG_TAB1_SEND_6, 10),
        NUM(DBG_TAB1_BINARYSWITCH_7, 14),
        NUM(DBG_TAB1_DEBUG_TAB1_SEND_7, 8),
        NUM(DBG_TAB1_BINARYSWITCH_8, 13),
        NUM(DBG_TAB1_DEBUG_TAB1_SEND_8, 7),
        NUM(DBG_TAB1_BINARYSWITCH_15, 12),
        NUM(DBG_TAB1_DEBUG_TAB1_SEND_15, 6),
        NUM(DBG_TAB2_RING_4, 21),
        NUM(DBG_TAB2_DEBUG_TAB2_SEND_4, 15),
        NUM(DBG_TAB2_BINARYSWITCH_3, 20),
        NUM(DBG_TAB2_DEBUG_TAB2_SEND_3, 16),
        NUM(DBG_TAB2_NUMERIC_SET_5, 7),
        NUM(DBG_TAB2_TEXTMSG_7, 19),
        NUM(DBG_TAB2_DEBUG_TAB2_SEND_5, 14),
        NUM(DBG_TAB2_NUMERIC_SET_9, 3),
        NUM(DBG_TAB2_TEXTMSG_9, 18),
        NUM(DBG_TAB2_DEBUG_TAB2_SEND_9, 13),
        NUM(DBG_TAB2_RING_11, 22),
        NUM(DBG_TAB2_DEBUG_TAB2_SEND_11, 8),
        NUM(DBG_TAB2_NUMERIC_SET_10, 2),
        NUM(DBG_TAB2_TEXTMSG_10, 17),
        NUM(DBG_TAB2_DEBUG_TAB2_SEND_10, 12),
        NUM(DBG_TAB2_NUMERIC_SET_12, 6),
        NUM(DBG_TAB2_DEBUG_TAB2_SEND_12, 11),
        NUM(DBG_TAB2_NUMERIC_SET_13, 5),
        NUM(DBG_TAB2_DEBUG_TAB2_SEND_13, 10),
        NUM(DBG_TAB2_NUMERIC_SET_14, 4),
        NUM(DBG_TAB2_DEBUG_TAB2_SEND_14, 9),
    });
}

// ---- The files as the library loads them --------------------------------------------------

int NoOp(int, int, int, void*, int, int) {
    // One body is enough for all control callbacks, because the tests read which name a control is
    // bound to and do not depend on what the callback does.
    return 0;
}
// Menu callbacks have another signature, so they need their own function and are registered
// through RegisterMenuCallback.
void NoOpMenu(int, int, void*, int) {}

// Every callback name the files bind; a name the files spell otherwise fails the load.
std::vector<std::string> CallbackNames() {
    // These names follow no numbering pattern and are written out. Their mixed case matters:
    // StartValues compares "timer_cmPW_rt" and "timer_cmPW" letter by letter.
    std::vector<std::string> names = {"QuitCallback",   "timer_cmPW_rt",  "timer_cmPW",
                                      "cb_refreshTab1", "Quit",           "CloseCOM",
                                      "Configure",      "refreshDebugTab"};
    // Number of OK buttons on each parameter page, from BASIC to DEBUG. The sum is 62, which
    // OkButtonsCallTheirOwnCallbacks expects again, so a button added to a page changes both
    // places.
    const int perPage[] = {15, 6, 16, 6, 11, 8};
    // Pages count from 1 in the names and from 0 in the array, hence page - 1. The loops yield
    // "tab1_send_1" up to "tab6_send_8".
    for (int page = 1; page <= 6; ++page)
        for (int n = 1; n <= perPage[page - 1]; ++n)
            names.push_back("tab" + std::to_string(page) + "_send_" + std::to_string(n));
    // The suffixes on the debug pages are not consecutive, so they are listed one by one instead
    // of being counted up.
    for (int n : {1, 2, 6, 7, 8, 15})
        names.push_back("debug_tab1_send_" + std::to_string(n));
    // Nine names here and six above make the 15 debug buttons that the button test counts.
    for (int n : {3, 4, 5, 9, 10, 11, 12, 13, 14})
        names.push_back("debug_tab2_send_" + std::to_string(n));
    // The result holds 85 names: 8 written out, 62 for the parameter pages and 15 for the debug
    // pages.
    return names;
}

// Loads the panel files once for the whole suite. The tests share the handles and only read from
// the panels; a test that changed a control would alter what the tests after it see.
class LoadedPanels : public ::testing::Test {
  protected:
    // A failed ASSERT leaves only this function, so the handles not yet filled stay 0. The checks
    // run in the order of dependence: library, names, main panel, its child panels, and last the
    // tab pages.
    static void SetUpTestSuite() {
        // Success is 1 for this call, unlike the calls further down, where it is 0 or a positive
        // handle.
        ASSERT_EQ(InitCVIRTEEx(0, nullptr, nullptr), 1);
        // This must come before the first LoadPanel, since names are bound to functions while a
        // file is being loaded.
        for (const std::string& name : CallbackNames())
            RegisterCtrlCallback(name.c_str(), NoOp);
        // The same three names are expected again in MenuBar; the fourth menu, Help, has no
        // callback to register.
        for (const char* name : {"comConfigure", "parameterSet", "debug"})
            RegisterMenuCallback(name, NoOpMenu);
        // Parent 0 makes this a top-level window. It is checked at once because its handle is the
        // parent for the three loads that follow.
        main_ = LoadPanel(0, "mainwin.uir", PANEL_MAIN);
        ASSERT_GT(main_, 0);
        // The port dialog, the parameter window and the debug window are loaded as children of the
        // main panel. PANEL_SET comes from the same file as PANEL_MAIN, so mainwin.uir is read a
        // second time with another panel number.
        com_ = LoadPanel(main_, "sample5.uir", PANEL_COM);
        set_ = LoadPanel(main_, "mainwin.uir", PANEL_SET);
        debug_ = LoadPanel(main_, "debug.uir", PANEL_DEBG);
        ASSERT_GT(com_, 0);
        ASSERT_GT(set_, 0);
        ASSERT_GT(debug_, 0);
        // Tab pages are indexed from 0 while the constants count from 1: setTab_[0] holds the
        // controls named TABPANEL_1_..., and setTab_[5] those named TABPANEL_6_....
        for (int k = 0; k < 6; ++k)
            ASSERT_EQ(GetPanelHandleFromTabPage(set_, PANEL_SET_TAB, k, &setTab_[k]), 0);
        // Likewise debugTab_[0] goes with the DBG_TAB1_ constants and debugTab_[1] with the
        // DBG_TAB2_ ones.
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(GetPanelHandleFromTabPage(debug_, PANEL_DEBG_TAB, k, &debugTab_[k]), 0);
    }

    // Gives the caller its own copy of the view. A missing control is recorded as a failure with
    // its panel and number, and a default view is returned, so the calling test can go on without
    // touching an empty optional.
    static ui::ControlView Control(int panel, int control) {
        std::optional<ui::ControlView> view = ui::GetControl(panel, control);
        EXPECT_TRUE(view.has_value()) << "panel " << panel << " control " << control;
        return view.value_or(ui::ControlView{});
    }
    // The substitute text equals no expected title, so a panel that cannot be found shows up as a
    // readable mismatch in the calling test.
    static std::string Title(int panel) {
        std::optional<ui::PanelView> view = ui::GetPanel(panel);
        return view ? view->title : "<no panel>";
    }

    // Static because SetUpTestSuite is static and runs before any fixture object exists; inline
    // lets them be defined inside the class. The initial 0 is never a loaded panel, as the checks
    // above demand handles greater than 0.
    static inline int main_ = 0, com_ = 0, set_ = 0, debug_ = 0;
    static inline int setTab_[6] = {}, debugTab_[2] = {};
};

// A tab page is a panel of its own, so the titles of pages and of windows are read by the same
// helper.
TEST_F(LoadedPanels, TitlesAndFirstPages) {
    EXPECT_EQ(Title(main_), k2014 ? "ZORV" : "Novrak");
    EXPECT_EQ(Title(com_), "COM CONFIGURE");
    EXPECT_EQ(Title(set_), "PARAMETER SET");
    EXPECT_EQ(Title(debug_), "DEBUG");
    const char* pages[] = {"BASIC", "TEMP", "FUNC", "THROTTLE", "MOTOR", "DEBUG"};
    // Also proves that the handles were stored in page order, on which the other tests rely when
    // they pair setTab_[k] with the constants of page k + 1.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(Title(setTab_[k]), pages[k]);
    EXPECT_EQ(Title(debugTab_[0]), "设置");
    EXPECT_EQ(Title(debugTab_[1]), "调试");

    int page = -1;
    // Has to be an ASSERT, because page is used as an array index on the next line and would still
    // be -1 if the call had failed.
    ASSERT_EQ(GetActiveTabPage(set_, PANEL_SET_TAB, &page), 0);
    // The page in front after loading is stored in the file and differs by build: index 5 for
    // 2014, index 3 otherwise.
    EXPECT_EQ(Title(setTab_[page]), k2014 ? "DEBUG" : "THROTTLE");
    ASSERT_EQ(GetActiveTabPage(debug_, PANEL_DEBG_TAB, &page), 0);
    // Index 1 is the second debug page, the one titled "调试".
    EXPECT_EQ(page, 1);
}

TEST_F(LoadedPanels, MenuBar) {
    std::optional<ui::PanelView> view = ui::GetPanel(main_);
    // Both the panel and its menu bar are optional. The test stops here if either is absent, as
    // the next line follows both.
    ASSERT_TRUE(view && view->menuBar);
    // A reference into view, so view has to stay in scope for as long as menus is used.
    const std::vector<ui::MenuView>& menus = view->menuBar->menus;
    // Fatal on purpose: texts has four rows, and the loop below is bounded by the number of menus,
    // not by texts.
    ASSERT_EQ(menus.size(), 4u);
    // Each row is the menu text and the name of its callback. An empty name stands for a menu
    // without a callback of its own.
    const char* texts[][2] = {{"COMMUNICATION", "comConfigure"},
                              {"SET", "parameterSet"},
                              {"DEBUG", "debug"},
                              {"Help", ""}};
    for (std::size_t i = 0; i < menus.size(); ++i) {
        EXPECT_EQ(menus[i].text, texts[i][0]);
        EXPECT_EQ(menus[i].callback, texts[i][1]);
        EXPECT_FALSE(menus[i].dimmed) << menus[i].text;
    }
}

// Texts that are used exactly as stored, misspellings and trailing blanks included.
TEST_F(LoadedPanels, ExactTexts) {
    // The panel is a handle known only after loading, which is why the list is built inside the
    // test and not as a constant table.
    struct Label {
        int panel;
        int control;
        std::string text;
    };
    // Strings are compared byte by byte, so a dropped trailing blank as in "Motor angle " fails.
    // The Chinese texts match only while this source is compiled in the encoding that the views
    // deliver. The double underscore marks the letter that follows as the underlined shortcut key
    // and is part of the stored label.
    const std::vector<Label> labels = {
        {main_, PANEL_MAIN_QUITBUTTON, "__QUIT"},
        {main_, PANEL_MAIN_LED_TRANSMIT, "TX"},
        {main_, PANEL_MAIN_LED_RECIEVE, "RX"},
        {main_, PANEL_MAIN_RING_QUERY_18, "HALL anlge test status"},
        {main_, PANEL_MAIN_TABLE_3, "输出口状态"},
        {main_, PANEL_MAIN_NUMERIC_QUERY_8, k2014 ? "Motor angle " : "EbsThrottle voltage"},
        {setTab_[0], TABPANEL_1_TAB1_NUMERIC_SET_5, k2014 ? "Max dc current" : "Boost dc current"},
        {setTab_[2], TABPANEL_3_TAB3_NUMERIC_SET_15,
         k2014 ? "Slide rechage speed" : "Slide regenerative charge speed"},
        {setTab_[4], TABPANEL_5_TAB5_NUMERIC_SET_1, "hall squence"},
        {setTab_[5], TABPANEL_6_TAB6_RING_4, "Control mode "},
        {setTab_[5], TABPANEL_6_TEXTMSG_9, "Restore factory settings"},
        {setTab_[5], TABPANEL_6_TEXTMSG_10, "Parameter store"},
        {com_, PANEL_COM_CLOSECOM, "__CloseCOM"},
        {com_, PANEL_COM_CONFIGURE, "__Configure"},
        {debugTab_[0], DBG_TAB1_NUMERIC_SET_6, "电角度偏移量"},
        {debugTab_[0], DBG_TAB1_TEXTMSG_8, "度"},
        {debugTab_[0], DBG_TAB1_BINARYSWITCH_15, "HALL故障屏蔽使能"},
        {debugTab_[1], DBG_TAB2_NUMERIC_SET_12, "测试给定电压VD"},
        {debugTab_[1], DBG_TAB2_NUMERIC_SET_13, "测试给定电压VD"},
        {debugTab_[1], DBG_TAB2_RING_4, "运行模式选择"},
    };
    // The message names only the control number, which repeats from page to page; the two printed
    // texts tell which row has failed.
    for (const Label& l : labels)
        EXPECT_EQ(Control(l.panel, l.control).label, l.text) << "control " << l.control;

    // A switch carries two further texts besides its label, one for each position, and they are
    // checked separately.
    ui::ControlView throttle = Control(setTab_[2], TABPANEL_3_TAB3_BINARYSWITCH_1);
    EXPECT_EQ(throttle.offText, "diable");
    EXPECT_EQ(throttle.onText, "enable");
    ui::ControlView restore = Control(setTab_[5], TABPANEL_6_TAB6_BINARYSWITCH_7);
    EXPECT_EQ(restore.offText, "No");
    EXPECT_EQ(restore.onText, "Yes");
    ui::ControlView test = Control(debugTab_[1], DBG_TAB2_BINARYSWITCH_3);
    EXPECT_EQ(test.offText, "停止");
    EXPECT_EQ(test.onText, "使能");

    ui::ControlView status = Control(main_, PANEL_MAIN_RING_QUERY_0);
    // Guards the indexed reads below, the highest of which is items[15].
    ASSERT_EQ(status.items.size(), 16u);
    EXPECT_EQ(status.items[0].text,
              k2014 ? "0:power up no finished" : "0:power up no finished-lack voltage");
    // The number at the front of the text is not the position: the third item begins with "20:".
    EXPECT_EQ(status.items[2].text, "20:electronic brake ");
    // The value of an item is independent of its position as well: the last of the 16 items, at
    // index 15, has the value 10. Code that selects an item must know whether it holds an index or
    // a value.
    EXPECT_EQ(status.items[15].value, 10);
}

// Each OK button is labelled "__OK" and bound to the callback its constant names.
TEST_F(LoadedPanels, OkButtonsCallTheirOwnCallbacks) {
    // Counted so that the test cannot pass by finding no buttons at all, or by missing some on a
    // page.
    int buttons = 0;
    for (int page : {setTab_[0], setTab_[1], setTab_[2], setTab_[3], setTab_[4], setTab_[5],
                     debugTab_[0], debugTab_[1]}) {
        std::optional<ui::PanelView> view = ui::GetPanel(page);
        ASSERT_TRUE(view);
        for (const ui::ControlView& c : view->controls) {
            // Entries, switches, rings and unit texts share the list with the buttons and are
            // passed over.
            if (c.kind != ui::Kind::Button)
                continue;
            ++buttons;
            // The callback is the control's constant in lower case. TAB1_SEND_1 gives
            // "tab1_send_1" and DEBUG_TAB1_SEND_1 gives "debug_tab1_send_1", so a button bound to
            // its neighbour's callback is caught.
            std::string expected = c.constant;
            // The lambda takes unsigned char because std::tolower is undefined for negative values
            // other than EOF, which a plain char can hold.
            std::transform(expected.begin(), expected.end(), expected.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            EXPECT_EQ(c.callback, expected) << view->constant << " " << c.id;
            EXPECT_EQ(c.label, "__OK") << view->constant << " " << c.id;
        }
    }
    // 62 buttons on the six parameter pages (15 + 6 + 16 + 6 + 11 + 8) and 15 on the two debug
    // pages (6 + 9).
    EXPECT_EQ(buttons, 62 + 15);
}

TEST_F(LoadedPanels, StartValues) {
    // The port dialog starts at COM4, 19200 baud, odd parity, 8 data bits, 1 stop bit.
    const int rings[][2] = {{PANEL_COM_COMSELECT, 4},
                            {PANEL_COM_BTLSELECT, 5},
                            {PANEL_COM_JYSELECT, 2},
                            {PANEL_COM_LONGSELECT, 2},
                            {PANEL_COM_STOPSELECT, 1}};
    // Each row is a control and the value it should give. The values are the codes of the selected
    // entries, not the settings themselves: 19200 baud reads as 5.
    for (const auto& [control, value] : rings) {
        // Starts at a value that no row expects, so a call that stores nothing cannot pass for a
        // match.
        int v = -1;
        EXPECT_EQ(GetCtrlVal(com_, control, &v), 0);
        EXPECT_EQ(v, value) << "control " << control;
    }
    struct Shown {
        int panel;
        int control;
        std::string text;
    };
    // Rings and switches are mixed here. ShownText gives the text now on display for either kind,
    // so the start state is compared as the operator reads it, not as a number.
    const std::vector<Shown> shown = {
        {setTab_[2], TABPANEL_3_TAB3_RING_1, k2014 ? "3 Speed" : "3 Speed (button)"},
        {setTab_[4], TABPANEL_5_TAB5_RING_8, "extern resistance"},
        {setTab_[5], TABPANEL_6_TAB6_RING_4, "normal run"},
        {debugTab_[1], DBG_TAB2_RING_4, "正常运行"},
        {debugTab_[1], DBG_TAB2_RING_11, "HALL"},
        {debugTab_[0], DBG_TAB1_BINARYSWITCH_7, "否"},
    };
    for (const Shown& s : shown)
        EXPECT_EQ(Control(s.panel, s.control).ShownText(), s.text) << "control " << s.control;

    // Neither the transmit nor the receive lamp may be lit before any traffic.
    for (int lamp : {PANEL_MAIN_LED_TRANSMIT, PANEL_MAIN_LED_RECIEVE})
        EXPECT_FALSE(Control(main_, lamp).Lit());
    // Both access timers start stopped.
    ui::ControlView fast = Control(main_, PANEL_MAIN_TIMER_CMPW_RT);
    // Intervals are in seconds, so the fast timer is set for 20 ticks a second and the slow one
    // for one tick in ten seconds. Neither ticks until it is enabled.
    ui::ControlView slow = Control(main_, PANEL_MAIN_TIMER_CMPW);
    EXPECT_EQ(fast.callback, "timer_cmPW_rt");
    EXPECT_DOUBLE_EQ(fast.interval, 0.05);
    EXPECT_FALSE(fast.enabled);
    EXPECT_EQ(slow.callback, "timer_cmPW");
    EXPECT_DOUBLE_EQ(slow.interval, 10.0);
    EXPECT_FALSE(slow.enabled);

    // The picture is embedded with the panel files.
    EXPECT_FALSE(ui::ImageData(Control(main_, PANEL_MAIN_PICTURE).image).empty());

    // The minimum and maximum carry meaning only when hasRange is set. This entry is limited to 0
    // to 359, while its neighbour NUMERIC_SET_1 has no limits.
    ui::ControlView angle = Control(setTab_[4], TABPANEL_5_TAB5_NUMERIC_SET_2);
    EXPECT_TRUE(angle.hasRange);
    EXPECT_EQ(angle.min, 0);
    EXPECT_EQ(angle.max, 359);
    EXPECT_FALSE(Control(setTab_[4], TABPANEL_5_TAB5_NUMERIC_SET_1).hasRange);
}

// The sizes are asserted before any cell is read, since the row numbers used further down depend
// on them.
TEST_F(LoadedPanels, StatusTables) {
    ui::ControlView errors = Control(main_, PANEL_MAIN_TABLE_1);
    ASSERT_EQ(errors.rows, 48);
    ASSERT_EQ(errors.cols, 1);
    ui::ControlView inputs = Control(main_, PANEL_MAIN_TABLE_2);
    ASSERT_EQ(inputs.rows, 8);
    ASSERT_EQ(inputs.cols, 2);
    ui::ControlView outputs = Control(main_, PANEL_MAIN_TABLE_3);
    ASSERT_EQ(outputs.rows, 4);
    ASSERT_EQ(outputs.cols, 2);
    // The output table is delivered blank in both columns.
    for (const ui::Cell& cell : outputs.cells)
        EXPECT_EQ(cell.text, "");

    // CellAt takes the column first, then the row, both counted from 1: (1, 48) is the last cell
    // of the 48-row, one-column error table. A null result becomes a text that no expectation
    // uses.
    auto text = [](const ui::ControlView& table, int column, int row) {
        const ui::Cell* cell = table.CellAt(column, row);
        return cell ? cell->text : "<no cell>";
    };
    EXPECT_EQ(text(inputs, 1, 1), k2014 ? "reverse" : "resvd");
    EXPECT_EQ(text(inputs, 1, 8), "anti-- theft");
    // In the input table the first column holds names and the second starts empty.
    EXPECT_EQ(text(inputs, 2, 1), "");
    // The two builds word the same row differently, and the 2014 text ends in a blank that belongs
    // to it.
    EXPECT_EQ(text(errors, 1, 8), k2014 ? "overCurrent " : "overcurrent Fault");
    EXPECT_EQ(text(errors, 1, 26), "brake");
    EXPECT_EQ(text(errors, 1, 30), k2014 ? "resvd" : "throttle-err");
    // Reads the last row, so an offset of one in the row count would show here.
    EXPECT_EQ(text(errors, 1, 48), "resvd");
}

} // namespace
