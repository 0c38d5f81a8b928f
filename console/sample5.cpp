// The port dialog: opens and closes the serial port with the chosen settings.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "console/console.h"
#include "console/ems.h"
#include "link/modbus.h"
#include "link/rs232.h"
#include "mainwin.h"
#include "platform/rs232/rs232.h"
#include "platform/runtime/runtime.h"
#include "platform/userint/userint.h"
#include "sample5.h"

std::int32_t comvalue = 0, comselect = 0;
std::int32_t btlvalue = 0, btlselect = 0;
std::int32_t jhvalue = 0, jhselect = 0;
std::int32_t longvalue = 0, longselect = 0;
std::int32_t stopvalue = 0, stopselect = 0;

namespace {

constexpr int kQueueSize = 1024;
constexpr double kPortTimeoutSeconds = 5.0;

// A ring value and the port setting it stands for.
struct RingSetting {
    std::int32_t value;
    std::int32_t setting;
};

constexpr RingSetting kBaudRates[] = {{1, 1200}, {2, 2400},  {3, 4800},
                                      {4, 9600}, {5, 19200}, {6, 115200}};
constexpr RingSetting kParities[] = {{1, 0}, {2, 1}, {3, 2}}; // none, odd, even
constexpr RingSetting kDataBits[] = {{1, 7}, {2, 8}, {3, 9}};
constexpr RingSetting kStopBits[] = {{1, 1}, {2, 2}};

// Reads a ring of the dialog into value and makes setting of it; a value without a row in
// the table leaves setting as it was.
template <std::size_t N>
void readRing(int control, const RingSetting (&table)[N], std::int32_t& value,
              std::int32_t& setting) {
    int read = 0;
    GetCtrlVal(child, control, &read);
    value = read;
    for (const RingSetting& row : table) {
        if (row.value == value) {
            setting = row.setting;
        }
    }
}

// The box keeps its short text; why the port call failed (the port, its device, what failed and
// the fix where one is known) goes to standard error as one line.
void portFailure(const char* text) {
    std::fprintf(stderr, "%s %s\n", text, GetRS232ErrorString(ReturnRS232Err()));
    MessagePopup("Error", text);
}

// Holds the link worker between two of its passes for the lifetime of the object.
class LinkWorkerHold {
  public:
    LinkWorkerHold() : handle_(RS232COMThreadHandle) {
        if (handle_ != 0) {
            SuspendThread(handle_);
        }
    }
    ~LinkWorkerHold() {
        if (handle_ != 0) {
            ResumeThread(handle_);
        }
    }
    LinkWorkerHold(const LinkWorkerHold&) = delete;
    LinkWorkerHold& operator=(const LinkWorkerHold&) = delete;

  private:
    HANDLE handle_;
};

// The dialog's access write on the line that the opening has just freed. A write that failed
// frees its claim again: nothing will answer it, and the access timer must find the line free
// to report the port that now counts as closed.
void sendAccessWrite() {
    if (!claimLine()) {
        return;
    }
    if (send_1frame(6, communication_password_hci.address,
                    static_cast<int>(communication_password_hci.value.load())) == -1) {
        com_idle = 1;
    }
}

} // namespace

int Configure(int /*panel*/, int /*control*/, int event, void* /*callbackData*/, int /*eventData1*/,
              int /*eventData2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    int port = 0;
    GetCtrlVal(child, PANEL_COM_COMSELECT, &port);
    comvalue = port;
    if (comvalue >= 1 && comvalue <= 20) {
        comselect = comvalue;
    }
    readRing(PANEL_COM_BTLSELECT, kBaudRates, btlvalue, btlselect);
    readRing(PANEL_COM_JYSELECT, kParities, jhvalue, jhselect);
    readRing(PANEL_COM_LONGSELECT, kDataBits, longvalue, longselect);
    readRing(PANEL_COM_STOPSELECT, kStopBits, stopvalue, stopselect);

    bool opened = false;
    {
        const LinkWorkerHold hold;
        if (comConfigure_success_flag == 1 && CloseCom(active_comselect) != 0) {
            portFailure("close failed!");
        }
        if (OpenComConfig(comselect, "", btlselect, jhselect, longselect, stopselect, kQueueSize,
                          kQueueSize) != 0) {
            portFailure("config failed!");
            comConfigure_success_flag = 0;
        } else {
            opened = true;
            active_comselect = comselect;
            comConfigure_success_flag = 1;
            FlushInQ(comselect);
            SetComTime(comselect, kPortTimeoutSeconds);
            const int error = ReturnRS232Err();
            if (error < 0) {
                // Ends the program; the worker stays held.
                ErrorCheck("Error Setting Com Time", error, GetRS232ErrorString(error));
            }
            // A new line, perhaps a new controller: nothing outstanding carries over, every
            // page is read again, and the access write is the first request on it. It claims
            // the line and goes out before the worker runs on, so that no reception poll falls
            // between its claim and its write: its answer is parsed on its own, then the pages
            // are read one by one, then the poll.
            linkPortOpened();
            sendAccessWrite();
        }
    }
    // A failed access write has made the port count as closed; the dialog hides and the
    // timers start all the same.
    if (!opened) {
        return 0;
    }
    HidePanel(child);
    comConfigure_flag = 0;
    SetCtrlAttribute(panelMain, PANEL_MAIN_TIMER_CMPW, ATTR_INTERVAL, 10.0);
    SetCtrlAttribute(panelMain, PANEL_MAIN_TIMER_CMPW_RT, ATTR_INTERVAL, 0.05);
    SetCtrlAttribute(panelMain, PANEL_MAIN_TIMER_CMPW, ATTR_ENABLED, 1);
    SetCtrlAttribute(panelMain, PANEL_MAIN_TIMER_CMPW_RT, ATTR_ENABLED, 1);
    return 0;
}

int CloseCOM(int /*panel*/, int /*control*/, int event, void* /*callbackData*/, int /*eventData1*/,
             int /*eventData2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    const LinkWorkerHold hold;
    if (comConfigure_success_flag == 1) {
        if (CloseCom(active_comselect) != 0) {
            portFailure("close failed!");
        } else {
            comConfigure_success_flag = 0;
            SetCtrlVal(panelMain, PANEL_MAIN_LED_TRANSMIT, 0);
            SetCtrlVal(panelMain, PANEL_MAIN_LED_RECIEVE, 0);
        }
    }
    return 0;
}

int Quit(int /*panel*/, int /*control*/, int event, void* /*callbackData*/, int /*eventData1*/,
         int /*eventData2*/) {
    if (event == EVENT_COMMIT) {
        HidePanel(child);
        comConfigure_flag = 0;
    }
    return 0;
}

void ErrorCheck(const char* label, int errorNumber, const char* /*errorText*/) {
    char text[256];
    cvi::Fmt(text, "%s (Error = %d).\n\nQuit? ", label, errorNumber);
    MessagePopup("ErrorCheck", text);
    cvi::exit(-1);
}
