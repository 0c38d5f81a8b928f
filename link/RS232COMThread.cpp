// The link worker: passes of about 100 ms that send the access write until it is answered,
// then run the request schedule, blink the transmit lamp and run one reception step.
#include "link/linkui.h"
#include "link/modbus.h"
#include "link/rs232.h"
#include "platform/runtime/runtime.h"

Flag tx_package_flag_send{0};
Flag sendLedON_1{0};
Flag sendLedShineDelay{0};

namespace {

constexpr std::uint32_t kPassSleepMs = 100;

// Sends the access write when the line is free. -1 when the write failed.
int accessWrite() {
    if (!claimLine()) {
        return 0; // the reply to an earlier request is still awaited
    }
    Sleep(kPassSleepMs);
    return send_1frame(6, communication_password_hci.address,
                       static_cast<int>(registerValueOf(communication_password_hci.value)));
}

void transmitLamp() {
    sendLedON_1 = tx_package_flag_send.exchange(0) == 1 ? 1 : 0;
    if (sendLedON == 1 || sendLedON_1 == 1) {
        linkLamp(LinkLamp::Transmit, advanceBlink(sendLedShineDelay));
    } else {
        sendLedShineDelay = 0;
        linkLamp(LinkLamp::Transmit, 0);
    }
}

} // namespace

void linkPortOpened() {
    // The controller now on the line has not acknowledged the access write yet: the worker
    // sends it until this one does, before any parameter traffic.
    hci_commnication_enable = 0;
    receive_count = 0;
    receive_frame_end_delay = 0;
    receive_frame_end_flag = 0;
    com_idle_delay = 0;
    recieveLedON = 0;
    for (const PageTable& table : kPageTables) {
        table.items[0].read_request = 1;
    }
    com_idle = 1;
}

int RS232COMThreadPass() {
    if (comConfigure_success_flag != 1) {
        // Keep every page marked for reading, so that each is read again after the next
        // opening of the port.
        for (const PageTable& table : kPageTables) {
            table.items[0].read_request = 1;
        }
        return 0;
    }
    if (hci_commnication_enable == 1) {
        RS232Send();
    } else if (accessWrite() == -1) {
        return -1;
    }
    transmitLamp();
    RS232Rec();
    return 0;
}

int RS232COMThread(void* /*unused*/) {
    for (;;) {
        ThreadHoldPoint();
        if (RS232COMThreadStop != 0) {
            RS232COMThreadStatue = 1;
            return 0;
        }
        if (RS232COMThreadPass() == -1) {
            RS232COMThreadStatue = 1;
            return -1;
        }
        Sleep(kPassSleepMs);
    }
}
