// The operator console: start-up and shutdown, the menus, the port dialog, the access timers,
// the parameter pages and the debug panel.
//
// Every callback runs on the user-interface thread. The panel handles are set by start-up
// before any worker exists; the flags that other threads read are atomic.
#pragma once

#include <cstdint>

#include "link/dataitem.h"
#include "platform/runtime/runtime.h"

// ---- Panel handles (mainwin) --------------------------------------------------------------
extern Flag panelMain;          // the main window PANEL_MAIN
extern Flag child;              // the port dialog PANEL_COM
extern Flag panel_set;          // the parameter panel PANEL_SET
extern Flag panel_set_tab[6];   // its pages TABPANEL_1 .. TABPANEL_6
extern Flag panel_debug;        // the debug panel PANEL_DEBG
extern Flag panel_debug_tab[2]; // its pages DBG_TAB1, DBG_TAB2

// ---- Display flags of the child panels (1: shown) ----------------------------------------
extern Flag comConfigure_flag;
extern Flag panelSet_display_flag;
extern Flag panel_debug_display_flag;

// ---- Start-up and menus (mainwin) ---------------------------------------------------------
// Registers every callback of the console under the name its panel file binds, and gives the
// link the console's screen: its message boxes and the two lamps of the main window.
void registerConsoleCallbacks();
// Loads the main window and, as its children, the port dialog, the parameter panel and the
// debug panel, with the handles of their pages. False when the main window cannot be loaded:
// then nothing else is loaded.
bool loadConsolePanels();

void comConfigure(int menuBar, int menuItem, void* callbackData, int panel);
void parameterSet(int menuBar, int menuItem, void* callbackData, int panel);
void debug(int menuBar, int menuItem, void* callbackData, int panel);
int QuitCallback(int panel, int control, int event, void* callbackData, int eventData1,
                 int eventData2);

// ---- Access timers (mainwin) --------------------------------------------------------------
extern Flag communication_password_sendFlag; // 1: an access write is due
int timer_cmPW(int panel, int control, int event, void* callbackData, int eventData1,
               int eventData2);
int timer_cmPW_rt(int panel, int control, int event, void* callbackData, int eventData1,
                  int eventData2);

// ---- Parameter pages (mainwin) ------------------------------------------------------------
// The 62 OK buttons tab1_send_1 .. tab6_send_8 are registered by name from the page table.
int cb_refreshTab1(int panel, int control, int event, void* callbackData, int eventData1,
                   int eventData2);
void registerParameterPageCallbacks();

// ---- Port dialog (sample5) ----------------------------------------------------------------
// The ring values as read and the port settings made of them.
extern std::int32_t comvalue, comselect;
extern std::int32_t btlvalue, btlselect;
extern std::int32_t jhvalue, jhselect;
extern std::int32_t longvalue, longselect;
extern std::int32_t stopvalue, stopselect;

int Configure(int panel, int control, int event, void* callbackData, int eventData1,
              int eventData2);
int CloseCOM(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int Quit(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// Shows "<label> (Error = <n>).\n\nQuit? " in a box titled "ErrorCheck" and ends the program
// with exit code -1 when the box is closed. The port dialog's fatal port-error box.
[[noreturn]] void ErrorCheck(const char* label, int errorNumber, const char* errorText);

// ---- Debug panel (debug) ------------------------------------------------------------------
// The 15 OK buttons debug_tab1_send_1 .. debug_tab1_send_15 (on DBG_TAB1 or DBG_TAB2, as
// their names say) are registered by name from the debug page table.
int refreshDebugTab(int panel, int control, int event, void* callbackData, int eventData1,
                    int eventData2);
void registerDebugPanelCallbacks();

// ---- Tests --------------------------------------------------------------------------------
// Puts every console global back to its start value, so that WinMain can run again.
void resetConsoleState();
