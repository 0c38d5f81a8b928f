// The single-frame write, and the one step that writes a request on a claimed line. The link
// worker, the port dialog and the access timer send the access write with send_1frame, each
// on a line it has claimed.
#include <mutex>

#include "link/linkui.h"
#include "link/modbus.h"
#include "link/rs232.h"
#include "platform/rs232/rs232.h"

bool writeClaimedRequest(int port, int count) {
    FlushInQ(port);
    return ComWrt(port, reinterpret_cast<const char*>(modbus_tx_buffer), count) == count;
}

int send_1frame(int function, int reg, int value) {
    if (comConfigure_success_flag != 1) {
        linkMessage("Error", "Port not open! ");
        return -1;
    }
    bool written = false;
    {
        // The frame is built and written as one step: no other writer may rebuild the
        // request buffer in between.
        const std::lock_guard<std::mutex> lock(modbus_line_mutex);
        modbus_build_frame(modbus_tx_buffer, function, reg, value);
        const int port = active_comselect;
        written = writeClaimedRequest(port, kRequestLength);
        if (!written) {
            FlushInQ(port);
            comConfigure_success_flag = 0;
        }
    }
    if (!written) {
        linkMessage("Error", "Com write failed 11! ");
        return -1;
    }
    tx_package_flag_send = 1;
    return 0;
}
