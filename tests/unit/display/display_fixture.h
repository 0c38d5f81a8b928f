// The panels of one build loaded as start-up loads them, the tables filled, the status words
// at their start; the refresh functions then run on the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/ems.h"
#include "console/ems_refresh.h"
#include "debug.h"
#include "mainwin.h"
#include "platform/userint/headless.h"
#include "platform/userint/userint.h"

// Each test starts from fresh panels and refilled records, then calls the refresh pass directly,
// so it can check controls as soon as the call returns. Panel handles and records are globals
// shared with the console code, which is why they are reset both before and after a test.
inline void refreshAll() {
    RefreshUIThreadPass();
}

class Display : public ::testing::Test {
  protected:
    void SetUp() override {
        headless::Reset();
        resetLinkState();
        resetConsoleState();
        ASSERT_EQ(InitCVIRTEEx(nullptr, nullptr, nullptr), 1);
        registerConsoleCallbacks();
        // The main panel comes first because its handle is the parent of the other two.
        panelMain = LoadPanel(0, "mainwin.uir", PANEL_MAIN);
        ASSERT_GT(panelMain, 0);
        panel_set = LoadPanel(panelMain, "mainwin.uir", PANEL_SET);
        panel_debug = LoadPanel(panelMain, "debug.uir", PANEL_DEBG);
        // Tab indexes start at 0 while control names start at 1: panel_set_tab[3] holds the
        // TABPANEL_4 controls.
        for (int i = 0; i < 6; ++i) {
            int page = 0;
            ASSERT_EQ(GetPanelHandleFromTabPage(panel_set, PANEL_SET_TAB, i, &page), 0);
            panel_set_tab[i] = page;
        }
        for (int i = 0; i < 2; ++i) {
            int page = 0;
            ASSERT_EQ(GetPanelHandleFromTabPage(panel_debug, PANEL_DEBG_TAB, i, &page), 0);
            panel_debug_tab[i] = page;
        }
        // Leaves the records marked as updated, so a test's first refreshAll() draws their start
        // values.
        fillDataItems(0x1234);
    }
    void TearDown() override {
        headless::Reset();
        resetLinkState();
        resetConsoleState();
    }

    static double mainValue(int control) { return headless::Value(panelMain, control); }
    static std::string cell(int control, int column, int row) {
        return headless::CellText(panelMain, control, column, row);
    }
    // Text colour of one error row, counted from 1: bit 4 of the third word is row 33 + 4 = 37.
    static int errorColour(int row) {
        return headless::CellColor(panelMain, PANEL_MAIN_TABLE_1, 1, row);
    }
};
