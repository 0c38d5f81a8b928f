// The single-frame write, and the one step that writes a request on a claimed line. The link
// worker and the port dialog send the access write with send_1frame on a line they have
// claimed; the access timer claims the line and sends it in one step.
#include <mutex>

#include "link/linkui.h"
#include "link/modbus.h"
#include "link/rs232.h"
#include "platform/rs232/rs232.h"

bool writeClaimedRequest(int port, int count) {
    FlushInQ(port);
    return ComWrt(port, reinterpret_cast<const char*>(modbus_tx_buffer), count) == count;
}

namespace {

enum class Outcome { Written, LineBusy, PortNotOpen, WriteFailed };

// Builds the frame into the request buffer and writes it, as one step under the line lock;
// claim: the line is found free and claimed in the same step.
Outcome writeFrame(int function, int reg, int value, bool claim) {
    const std::lock_guard<std::mutex> lock(modbus_line_mutex);
    if (claim && !claimLine()) {
        return Outcome::LineBusy;
    }
    if (comConfigure_success_flag != 1) {
        return Outcome::PortNotOpen;
    }
    modbus_build_frame(modbus_tx_buffer, function, reg, value);
    const int port = active_comselect;
    if (writeClaimedRequest(port, kRequestLength)) {
        return Outcome::Written;
    }
    FlushInQ(port);
    comConfigure_success_flag = 0;
    return Outcome::WriteFailed;
}

// The boxes are shown after the lock is released.
int report(Outcome outcome) {
    switch (outcome) {
    case Outcome::Written:
        tx_package_flag_send = 1;
        return 0;
    case Outcome::LineBusy:
        return kLineBusy;
    case Outcome::PortNotOpen:
        linkMessage("Error", "Port not open! ");
        return -1;
    case Outcome::WriteFailed:
        linkMessage("Error", "Com write failed 11! ");
        return -1;
    }
    return -1;
}

} // namespace

int send_1frame(int function, int reg, int value) {
    return report(writeFrame(function, reg, value, false));
}

int claimLineAndSend_1frame(int function, int reg, int value) {
    return report(writeFrame(function, reg, value, true));
}
