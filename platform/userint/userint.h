// The user-interface library: panels loaded from panel files, their controls, menus, timers,
// tables and message boxes, and the event loop that runs the callbacks.
//
// Panels are addressed by handles (positive ints), controls by their numbers in the panel
// file (from 2). The set operations may be called from any thread; callbacks, timer ticks and
// menu callbacks run on the thread of RunUserInterface. Every call returns 0 (or a handle) on
// success and a negative code on failure, unless told otherwise.
#pragma once

#include "platform/runtime/runtime.h"

// ---- Events and attributes ----------------------------------------------------------------
enum UiEvent {
    EVENT_COMMIT = 1,
    EVENT_TIMER_TICK = 15,
    EVENT_ACTIVE_TAB_CHANGE = 31,
};

enum UiAttribute {
    ATTR_TEXT_COLOR = 680, // table cell text colour, 0xRRGGBB
    ATTR_ON_COLOR = 920,   // lamp lit colour, 0xRRGGBB
    ATTR_OFF_COLOR = 921,  // lamp unlit colour, 0xRRGGBB
    ATTR_INTERVAL = 1270,  // timer interval, seconds (double)
    ATTR_ENABLED = 1271,   // timer enabling, 0 or 1
};

enum UiError {
    UIE_BAD_HANDLE = -1,    // no such panel
    UIE_BAD_CONTROL = -2,   // no such control on the panel
    UIE_BAD_ATTRIBUTE = -3, // attribute not valid for the control
    UIE_BAD_FILE = -4,      // panel file missing or malformed
    UIE_BAD_PANEL = -5,     // no such panel in the file
    UIE_BAD_CALLBACK = -6,  // the file names a callback that is not registered
    UIE_NO_FRONT_END = -7,  // InitCVIRTEEx has not started a front end
    UIE_BAD_ARGUMENT = -8,  // a null pointer, a bad cell or page index
};

// ---- Callbacks ----------------------------------------------------------------------------
using CtrlCallbackPtr = int (*)(int panel, int control, int event, void* callbackData,
                                int eventData1, int eventData2);
using MenuCallbackPtr = void (*)(int menuBar, int menuItem, void* callbackData, int panel);

// The console registers its callbacks by name before it loads panels; a panel file binds a
// control, timer, tab control or menu to a callback by that name.
void RegisterCtrlCallback(const char* name, CtrlCallbackPtr callback);
void RegisterMenuCallback(const char* name, MenuCallbackPtr callback);

// ---- Run time attach ----------------------------------------------------------------------
// Starts the user-interface front end. Returns 1 on success, 0 when it cannot (for example
// no display), after saying why on standard error. Each front end library provides it.
int InitCVIRTEEx(HINSTANCE instance, void* reserved1, void* reserved2);

// ---- Panels -------------------------------------------------------------------------------
// Loads panel panelNumber of the panel file fileName (embedded in the program); parent 0 makes
// a top-level panel, a panel handle a child panel drawn inside that panel. Returns the new
// panel's handle, or a negative code (the reason goes to standard error, naming the file, the
// panel and the control).
int LoadPanel(int parentPanel, const char* fileName, int panelNumber);
int GetPanelHandleFromTabPage(int panel, int tabControl, int pageIndex, int* tabPanelHandle);
int DisplayPanel(int panel);
int HidePanel(int panel);
int DiscardPanel(int panel);

// ---- Event loop ---------------------------------------------------------------------------
// Runs callbacks until QuitUserInterface; returns the code given to it.
int RunUserInterface();
int QuitUserInterface(int returnCode);
// Serves pending work of the user-interface thread once (message boxes raised by workers
// among it); for waits on the user-interface thread outside RunUserInterface.
void ProcessSystemEvents();

// ---- Controls -----------------------------------------------------------------------------
int GetActiveTabPage(int panel, int tabControl, int* pageIndex);
int SetActiveTabPage(int panel, int tabControl, int pageIndex);
int GetCtrlVal(int panel, int control, double* value);
int GetCtrlVal(int panel, int control, int* value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, int value);
int SetCtrlAttribute(int panel, int control, int attribute, int value);
int SetCtrlAttribute(int panel, int control, int attribute, double value);
int GetCtrlAttribute(int panel, int control, int attribute, int* value);
int GetCtrlAttribute(int panel, int control, int attribute, double* value);

// ---- Tables -------------------------------------------------------------------------------
struct Point {
    int x; // column, from 1
    int y; // row, from 1
};
Point MakePoint(int column, int row);
int SetTableCellVal(int panel, int control, Point cell, const char* text);
int GetTableCellVal(int panel, int control, Point cell, char* text, int size);
int SetTableCellAttribute(int panel, int control, Point cell, int attribute, int value);
int GetTableCellAttribute(int panel, int control, Point cell, int attribute, int* value);

// ---- Message boxes ------------------------------------------------------------------------
// A modal box with an OK button; returns when the operator has closed it. On the
// user-interface thread it runs a nested loop; on a worker it hands the box to the
// user-interface thread and blocks that worker only.
int MessagePopup(const char* title, const char* message);
