// Start-up and shutdown, the menus, the QUIT button, the access timers and the parameter pages.
#include <cstdint>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/ems.h"
#include "console/ems_refresh.h"
#include "console/okbutton.h"
#include "debug.h"
#include "link/access_value.h"
#include "link/linkui.h"
#include "link/modbus.h"
#include "link/rs232.h"
#include "mainwin.h"
#include "platform/rs232/rs232.h"
#include "platform/userint/userint.h"
#include "sample5.h"

Flag panelMain{0};
Flag child{0};
Flag panel_set{0};
Flag panel_set_tab[6]{};
Flag panel_debug{0};
Flag panel_debug_tab[2]{};

Flag comConfigure_flag{0};
Flag panelSet_display_flag{0};
Flag panel_debug_display_flag{0};

Flag communication_password_sendFlag{0};

namespace {

// The link's boxes are the console's message boxes, its lamps those of the main window.
class ConsoleScreen final : public LinkScreen {
  public:
    void ShowMessage(const char* title, const char* text) override { MessagePopup(title, text); }
    void SetLamp(LinkLamp lamp, int lit) override {
        SetCtrlVal(panelMain,
                   lamp == LinkLamp::Transmit ? PANEL_MAIN_LED_TRANSMIT : PANEL_MAIN_LED_RECIEVE,
                   lit);
    }
};

ConsoleScreen consoleScreen;

constexpr int kLampLitColour = 0x00FF00;   // green
constexpr int kLampUnlitColour = 0xA0A0A0; // grey

// Loads a child panel of the main window and fetches the handles of its tab pages.
int loadChildPanel(const char* file, int panelNumber, int tabControl, Flag* pages, int pageCount) {
    const int panel = LoadPanel(panelMain, file, panelNumber);
    for (int i = 0; i < pageCount; ++i) {
        int page = 0;
        GetPanelHandleFromTabPage(panel, tabControl, i, &page);
        pages[i] = page;
    }
    return panel;
}

// Waits until a worker has marked itself ended, serving the message boxes that it may still
// raise meanwhile. The worker returns right after it has marked itself ended; joining it then
// releases the thread.
void waitUntilEnded(const Flag& ended) {
    while (ended == 0) {
        ProcessSystemEvents();
        Sleep(5);
    }
}

// Asks every worker that was started to end after its current pass.
void askWorkersToStop() {
    if (RS232COMThreadHandle != 0) {
        RS232COMThreadStop = 1;
    }
    if (RefreshUIThreadHandle != 0) {
        RefreshUIThreadStop = 1;
    }
}

// One rule for the three menus: show the panel when its flag is 0, else hide it.
void togglePanel(const Flag& panel, Flag& shown) {
    if (shown == 0) {
        DisplayPanel(panel);
        shown = 1;
    } else {
        HidePanel(panel);
        shown = 0;
    }
}

} // namespace

int WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, char* /*commandLine*/,
            int /*showMode*/) {
    std::uint16_t accessValue = 0;
    std::string message;
    if (!readAccessValue(accessValue, message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return -1;
    }
    if (InitCVIRTEEx(instance, nullptr, nullptr) == 0) {
        return -1;
    }
    registerConsoleCallbacks();

    if (!loadConsolePanels()) {
        return -1;
    }
    // The tables, the access record and the link flags are complete before a worker exists.
    fillDataItems(accessValue);
    InitThread();

    for (const int lamp : {PANEL_MAIN_LED_TRANSMIT, PANEL_MAIN_LED_RECIEVE}) {
        SetCtrlAttribute(panelMain, lamp, ATTR_ON_COLOR, kLampLitColour);
        SetCtrlAttribute(panelMain, lamp, ATTR_OFF_COLOR, kLampUnlitColour);
    }
    DisplayPanel(panelMain);
    RunUserInterface();
    // QUIT has asked the workers to stop; the loop also ends when the main window was
    // destroyed from outside, and the program then ends as QUIT ends it.
    askWorkersToStop();

    if (RS232COMThreadHandle != 0) {
        waitUntilEnded(RS232COMThreadStatue);
        JoinThread(RS232COMThreadHandle);
    }
    if (RefreshUIThreadHandle != 0) {
        waitUntilEnded(RefreshUIThreadStatue);
        JoinThread(RefreshUIThreadHandle);
    }
    if (comConfigure_success_flag == 1) {
        CloseCom(active_comselect);
    }
    DiscardPanel(child);
    DiscardPanel(panel_set);
    DiscardPanel(panelMain);
    return 0;
}

bool loadConsolePanels() {
    panelMain = LoadPanel(0, "mainwin.uir", PANEL_MAIN);
    if (panelMain < 0) {
        return false;
    }
    child = LoadPanel(panelMain, "sample5.uir", PANEL_COM);
    panel_set = loadChildPanel("mainwin.uir", PANEL_SET, PANEL_SET_TAB, panel_set_tab, 6);
    panel_debug = loadChildPanel("debug.uir", PANEL_DEBG, PANEL_DEBG_TAB, panel_debug_tab, 2);
    return true;
}

void registerConsoleCallbacks() {
    SetLinkScreen(&consoleScreen);
    RegisterMenuCallback("comConfigure", comConfigure);
    RegisterMenuCallback("parameterSet", parameterSet);
    RegisterMenuCallback("debug", debug);
    RegisterCtrlCallback("QuitCallback", QuitCallback);
    RegisterCtrlCallback("timer_cmPW", timer_cmPW);
    RegisterCtrlCallback("timer_cmPW_rt", timer_cmPW_rt);
    RegisterCtrlCallback("cb_refreshTab1", cb_refreshTab1);
    registerParameterPageCallbacks();
    RegisterCtrlCallback("Configure", Configure);
    RegisterCtrlCallback("CloseCOM", CloseCOM);
    RegisterCtrlCallback("Quit", Quit);
    RegisterCtrlCallback("refreshDebugTab", refreshDebugTab);
    registerDebugPanelCallbacks();
}

// ---- Menus and QUIT -----------------------------------------------------------------------

void comConfigure(int /*menuBar*/, int /*menuItem*/, void* /*callbackData*/, int /*panel*/) {
    togglePanel(child, comConfigure_flag);
}

void parameterSet(int /*menuBar*/, int /*menuItem*/, void* /*callbackData*/, int /*panel*/) {
    togglePanel(panel_set, panelSet_display_flag);
}

void debug(int /*menuBar*/, int /*menuItem*/, void* /*callbackData*/, int /*panel*/) {
    togglePanel(panel_debug, panel_debug_display_flag);
}

int QuitCallback(int /*panel*/, int /*control*/, int event, void* /*callbackData*/,
                 int /*eventData1*/, int /*eventData2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    askWorkersToStop();
    QuitUserInterface(0);
    return 0;
}

// ---- Access timers ------------------------------------------------------------------------

int timer_cmPW(int /*panel*/, int /*control*/, int event, void* /*callbackData*/,
               int /*eventData1*/, int /*eventData2*/) {
    if (event == EVENT_TIMER_TICK) {
        communication_password_sendFlag = 1;
    }
    return 0;
}

int timer_cmPW_rt(int /*panel*/, int /*control*/, int event, void* /*callbackData*/,
                  int /*eventData1*/, int /*eventData2*/) {
    if (event != EVENT_TIMER_TICK || communication_password_sendFlag != 1) {
        return 0;
    }
    // Finding the line free, claiming it and writing the access write are one step against
    // the link worker's reception. The write is no longer due once it is sent (a box it shows
    // may run timer ticks that make the next one due); on a busy line it stays due.
    communication_password_sendFlag = 0;
    const int sent =
        claimLineAndSend_1frame(6, communication_password_hci.address,
                                static_cast<int>(communication_password_hci.value.load()));
    if (sent == kLineBusy) {
        communication_password_sendFlag = 1;
        return 0;
    }
    if (sent == -1) {
        SetCtrlAttribute(panelMain, PANEL_MAIN_TIMER_CMPW, ATTR_ENABLED, 0);
        SetCtrlAttribute(panelMain, PANEL_MAIN_TIMER_CMPW_RT, ATTR_ENABLED, 0);
        return -1;
    }
    return 0;
}

// ---- Parameter pages ----------------------------------------------------------------------

namespace {

using enum Entry;

// The 62 OK buttons of the six pages, in page and record order.
constexpr OkButton kParameterOkButtons[] = {
    {"tab1_send_1", 0, 0, TABPANEL_1_TAB1_NUMERIC_SET_1, plain},
    {"tab1_send_2", 0, 1, TABPANEL_1_TAB1_NUMERIC_SET_2, plain},
    {"tab1_send_3", 0, 2, TABPANEL_1_TAB1_NUMERIC_SET_3, plain},
    {"tab1_send_4", 0, 3, TABPANEL_1_TAB1_NUMERIC_SET_4, plain},
    {"tab1_send_5", 0, 4, TABPANEL_1_TAB1_NUMERIC_SET_5, plain},
    {"tab1_send_6", 0, 5, TABPANEL_1_TAB1_NUMERIC_SET_6, plain},
    {"tab1_send_7", 0, 6, TABPANEL_1_TAB1_NUMERIC_SET_7, plain},
    {"tab1_send_8", 0, 7, TABPANEL_1_TAB1_NUMERIC_SET_8, plain},
    {"tab1_send_9", 0, 8, TABPANEL_1_TAB1_NUMERIC_SET_9, plain},
    {"tab1_send_10", 0, 9, TABPANEL_1_TAB1_NUMERIC_SET_10, plain},
    {"tab1_send_11", 0, 10, TABPANEL_1_TAB1_NUMERIC_SET_11, plain},
    {"tab1_send_12", 0, 11, TABPANEL_1_TAB1_NUMERIC_SET_12, plain},
    {"tab1_send_13", 0, 12, TABPANEL_1_TAB1_NUMERIC_SET_13, plain},
    {"tab1_send_14", 0, 13, TABPANEL_1_TAB1_NUMERIC_SET_14, plain},
    {"tab1_send_15", 0, 14, TABPANEL_1_TAB1_NUMERIC_SET_15, plain},

    {"tab2_send_1", 1, 0, TABPANEL_2_TAB2_NUMERIC_SET_1, plain},
    {"tab2_send_2", 1, 1, TABPANEL_2_TAB2_NUMERIC_SET_2, plain},
    {"tab2_send_3", 1, 2, TABPANEL_2_TAB2_NUMERIC_SET_3, plain},
    {"tab2_send_4", 1, 3, TABPANEL_2_TAB2_NUMERIC_SET_4, plain},
    {"tab2_send_5", 1, 4, TABPANEL_2_TAB2_NUMERIC_SET_7, plain},
    {"tab2_send_6", 1, 5, TABPANEL_2_TAB2_NUMERIC_SET_6, plain},

    {"tab3_send_1", 2, 0, TABPANEL_3_TAB3_BINARYSWITCH_1, setting},
    {"tab3_send_2", 2, 1, TABPANEL_3_TAB3_BINARYSWITCH_2, setting},
    {"tab3_send_3", 2, 2, TABPANEL_3_TAB3_BINARYSWITCH_3, setting},
    {"tab3_send_4", 2, 3, TABPANEL_3_TAB3_BINARYSWITCH_4, setting},
    {"tab3_send_5", 2, 4, TABPANEL_3_TAB3_RING_1, setting},
    {"tab3_send_6", 2, 5, TABPANEL_3_TAB3_BINARYSWITCH_6, setting},
    {"tab3_send_7", 2, 6, TABPANEL_3_TAB3_BINARYSWITCH_7, setting},
    {"tab3_send_8", 2, 7, TABPANEL_3_TAB3_BINARYSWITCH_8, setting},
    {"tab3_send_9", 2, 8, TABPANEL_3_TAB3_NUMERIC_SET_9, plain},
    {"tab3_send_10", 2, 9, TABPANEL_3_TAB3_BINARYSWITCH_10, setting},
    {"tab3_send_11", 2, 10, TABPANEL_3_TAB3_NUMERIC_SET_11, plain},
    {"tab3_send_12", 2, 11, TABPANEL_3_TAB3_NUMERIC_SET_12, plain},
    {"tab3_send_13", 2, 12, TABPANEL_3_TAB3_BINARYSWITCH_13, setting},
    {"tab3_send_14", 2, 13, TABPANEL_3_TAB3_NUMERIC_SET_14, plain},
    {"tab3_send_15", 2, 14, TABPANEL_3_TAB3_NUMERIC_SET_15, plain},
    {"tab3_send_16", 2, 15, TABPANEL_3_TAB3_NUMERIC_SET_16, scaled},

    {"tab4_send_1", 3, 0, TABPANEL_4_TAB4_NUMERIC_SET_1, scaled},
    {"tab4_send_2", 3, 1, TABPANEL_4_TAB4_NUMERIC_SET_2, scaled},
    {"tab4_send_3", 3, 2, TABPANEL_4_TAB4_NUMERIC_SET_3, plain},
    {"tab4_send_4", 3, 3, TABPANEL_4_TAB4_NUMERIC_SET_4, plain},
    {"tab4_send_5", 3, 4, TABPANEL_4_TAB4_NUMERIC_SET_5, scaled},
    {"tab4_send_6", 3, 5, TABPANEL_4_TAB4_NUMERIC_SET_6, plain},

    {"tab5_send_1", 4, 0, TABPANEL_5_TAB5_NUMERIC_SET_1, plain},
    {"tab5_send_2", 4, 1, TABPANEL_5_TAB5_NUMERIC_SET_2, plain},
    {"tab5_send_3", 4, 2, TABPANEL_5_TAB5_NUMERIC_SET_3, plain},
    {"tab5_send_4", 4, 3, TABPANEL_5_TAB5_NUMERIC_SET_4, plain},
    {"tab5_send_5", 4, 4, TABPANEL_5_TAB5_NUMERIC_SET_5, plain},
    {"tab5_send_6", 4, 5, TABPANEL_5_TAB5_NUMERIC_SET_6, plain},
    {"tab5_send_7", 4, 6, TABPANEL_5_TAB5_NUMERIC_SET_7, plain},
    {"tab5_send_8", 4, 7, TABPANEL_5_TAB5_RING_8, setting},
    {"tab5_send_9", 4, 8, TABPANEL_5_TAB5_NUMERIC_SET_9, plain},
    {"tab5_send_10", 4, 9, TABPANEL_5_TAB5_NUMERIC_SET_10, plain},
    {"tab5_send_11", 4, 10, TABPANEL_5_TAB5_NUMERIC_SET_11, plain},

    {"tab6_send_1", 5, 0, TABPANEL_6_TAB6_NUMERIC_SET_1, plain},
    {"tab6_send_2", 5, 1, TABPANEL_6_TAB6_NUMERIC_SET_2, plain},
    {"tab6_send_3", 5, 2, TABPANEL_6_TAB6_BINARYSWITCH_3, setting},
    {"tab6_send_4", 5, 3, TABPANEL_6_TAB6_RING_4, setting},
    {"tab6_send_5", 5, 4, TABPANEL_6_TAB6_NUMERIC_SET_5, scaled},
    {"tab6_send_6", 5, 5, TABPANEL_6_TAB6_NUMERIC_SET_6, plain},
    // Restore factory settings and Parameter store: commands, whatever the switches show.
    {"tab6_send_7", 5, 6, 0, command},
    {"tab6_send_8", 5, 7, 0, command},
};
static_assert(std::size(kParameterOkButtons) == 62);

void pressParameterOk(const OkButton& row) {
    pressOkButton(row, panel_set_tab[row.page], kPageTables[row.page].items[row.record]);
}

} // namespace

void registerParameterPageCallbacks() {
    registerOkButtons<kParameterOkButtons, pressParameterOk>(
        std::make_index_sequence<std::size(kParameterOkButtons)>{});
}

int cb_refreshTab1(int /*panel*/, int /*control*/, int event, void* /*callbackData*/,
                   int /*eventData1*/, int /*eventData2*/) {
    if (event != EVENT_ACTIVE_TAB_CHANGE) {
        return 0;
    }
    int page = -1;
    if (GetActiveTabPage(panel_set, PANEL_SET_TAB, &page) < 0 || page < 0 || page > 5) {
        return 0;
    }
    const PageTable& table = kPageTables[page];
    table.items[0].read_request = 1;
    for (std::size_t i = 0; i < table.count; ++i) {
        table.items[i].updated = 1;
    }
    return 0;
}

// ---- Tests --------------------------------------------------------------------------------

void resetConsoleState() {
    for (Flag* flag :
         {&panelMain, &child, &panel_set, &panel_debug, &comConfigure_flag, &panelSet_display_flag,
          &panel_debug_display_flag, &communication_password_sendFlag, &RefreshUIThreadStop,
          &RefreshUIThreadStatue}) {
        *flag = 0;
    }
    for (Flag& page : panel_set_tab) {
        page = 0;
    }
    for (Flag& page : panel_debug_tab) {
        page = 0;
    }
    RefreshUIThreadHandle = 0;
    RS232COMThreadHandle = 0;
    inputIOstatue = outputIOstatue = err1statue = err2statue = err3statue = 0;
    comvalue = comselect = btlvalue = btlselect = jhvalue = jhselect = 0;
    longvalue = longselect = stopvalue = stopselect = 0;
}
