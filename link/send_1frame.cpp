// The single-frame write: one function-6 style frame, written at once without claiming the
// line. The link worker, the port dialog and the access timer send the access write with it.
#include <mutex>

#include "link/modbus.h"
#include "link/modbusCRC.h"
#include "link/rs232.h"
#include "platform/rs232/rs232.h"
#include "platform/userint/userint.h"

namespace {
unsigned char highByte(int v) {
    return static_cast<unsigned char>((v >> 8) & 0xFF);
}
unsigned char lowByte(int v) {
    return static_cast<unsigned char>(v & 0xFF);
}
} // namespace

int send_1frame(int function, int reg, int value) {
    if (comConfigure_success_flag != 1) {
        MessagePopup("Error", "Port not open! ");
        return -1;
    }
    bool written = false;
    {
        // The frame is built and written as one step: no other writer may rebuild the
        // request buffer in between.
        const std::lock_guard<std::mutex> lock(modbus_line_mutex);
        modbus_tx_buffer[0] = 1;
        modbus_tx_buffer[1] = lowByte(function);
        modbus_tx_buffer[2] = highByte(reg);
        modbus_tx_buffer[3] = lowByte(reg);
        modbus_tx_buffer[4] = highByte(value);
        modbus_tx_buffer[5] = lowByte(value);
        const int crc = modrtuChecksum(modbus_tx_buffer, 6);
        modbus_tx_buffer[6] = highByte(crc);
        modbus_tx_buffer[7] = lowByte(crc);
        const int port = active_comselect;
        written = ComWrt(port, reinterpret_cast<const char*>(modbus_tx_buffer), 8) == 8;
        if (!written) {
            FlushInQ(port);
            comConfigure_success_flag = 0;
        }
    }
    if (!written) {
        MessagePopup("Error", "Com write failed 11! ");
        return -1;
    }
    tx_package_flag_send = 1;
    return 0;
}
