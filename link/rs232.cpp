// The request schedule and reception of the controller link.
#include "link/rs232.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "link/handover.h"
#include "link/linkui.h"
#include "link/modbus.h"
#include "platform/rs232/rs232.h"
#include "platform/runtime/runtime.h"

Flag tx_package_flag{0};
Flag sendLedON{0};

unsigned char receive_buffer[kReceiveBufferSize];
Flag receive_leng{0};
Flag receive_count{0};
Flag receive_frame_end_delay{0};
Flag receive_frame_end_delay_begin{0};
Flag receive_frame_end_delay_end{0};
Flag receive_frame_end_flag{0};
Flag receive_frame_length{0};
Flag com_idle_delay{0};
Flag com_idle_delay_begin{0};
Flag com_idle_delay_end{0};
Flag recieveLedON{0};
Flag recieveLedShineDelay{0};

namespace {

// Silence that ends a frame, and the time after which an unanswered request is given up,
// both in milliseconds and both strict limits.
constexpr std::int32_t kFrameEndSilenceMs = 200;
constexpr std::int32_t kReplyLimitMs = 2000;

// What one call of the schedule sends.
struct Request {
    int value;
    int reg;
    int function;
    int count;
};

// Finds the first record with a pending write in page order, then record order.
DataItem* firstPendingWrite() {
    for (const PageTable& table : kPageTables) {
        for (std::size_t i = 0; i < table.count; ++i) {
            if (table.items[i].write_request == 1) {
                return &table.items[i];
            }
        }
    }
    return nullptr;
}

// Finds the first page table whose read is requested.
const PageTable* firstPendingRead() {
    for (const PageTable& table : kPageTables) {
        if (table.items[0].read_request == 1) {
            return &table;
        }
    }
    return nullptr;
}

// Claims the line: com_idle from 1 to 0 in one step. False when another claimant has it.
bool claimLine() {
    std::int32_t idle = 1;
    return com_idle.compare_exchange_strong(idle, 0);
}

} // namespace

// Blink rule of both lamps: the counter runs 0 to 10 and advances before it is tested; the
// lamp is lit while the counter is below 3.
int advanceBlink(Flag& counter) {
    const std::int32_t next = counter < 10 ? counter + 1 : 0;
    counter = next;
    return next < 3 ? 1 : 0;
}

void RS232Send() {
    if (com_idle != 1) {
        return;
    }
    Request request{};
    DataItem* write = firstPendingWrite();
    if (write != nullptr) {
        if (!claimLine()) {
            return;
        }
        double value = 0.0;
        // Only this thread clears write_request, so the mark found above is still set.
        takeWrite(*write, value);
        request = {registerValueOf(value), write->address, 6, 0};
        tx_package_flag = 1;
    }
    if (tx_package_flag == 0 && query_enable_flag == 1) {
        if (const PageTable* table = firstPendingRead()) {
            if (!claimLine()) {
                return;
            }
            table->items[0].read_request = 0;
            request = {0, table->items[0].address, 3, static_cast<int>(table->count)};
            tx_package_flag = 1;
        }
    }
    if (tx_package_flag == 0 && query_enable_flag == 1 && dataItemOR[0].read_request == 1) {
        if (!claimLine()) {
            return;
        }
        request = {0, dataItemOR[0].address, 3, static_cast<int>(kDataItemORCount)};
        tx_package_flag = 1;
    }
    if (tx_package_flag != 1) {
        sendLedON = 0;
        return;
    }
    tx_package_flag = 0;
    bool written = false;
    int port = 0;
    {
        const std::lock_guard<std::mutex> lock(modbus_line_mutex);
        modbus_package(request.value, request.reg, request.function, request.count);
        port = active_comselect;
        written = writeClaimedRequest(port, modbus_tx_frame_byte_num);
    }
    if (!written) {
        linkMessage("Error", "Com write failed! ");
        FlushInQ(port);
        comConfigure_success_flag = 0;
    }
    sendLedON = 1;
}

void RS232Rec() {
    // Stage 1: the receive lamp shows the outcome of a reply that ended in an earlier step.
    if (recieveLedON == 1) {
        linkLamp(LinkLamp::Recieve, advanceBlink(recieveLedShineDelay));
    } else {
        recieveLedShineDelay = 0;
        linkLamp(LinkLamp::Recieve, 0);
    }

    // Stage 2: read poll while a request is outstanding. It never waits for bytes.
    if (com_idle == 0) {
        const int port = active_comselect;
        receive_leng = GetInQLen(port);
        // A failed length query is a port error: it counts as a failed read.
        const int n =
            receive_leng < 0
                ? receive_leng.load()
                : ComRd(port, reinterpret_cast<char*>(receive_buffer),
                        std::min<int>(receive_leng, static_cast<int>(kReceiveBufferSize)));
        FlushOutQ(port);
        if (n < 0) {
            linkMessage("Error", "Com Read failed! ");
            FlushOutQ(port);
            comConfigure_success_flag = 0;
        } else if (n > 0) {
            for (int i = 0; i < n; ++i) {
                if (receive_count < kFrameCapacity) {
                    modbus_rx_buffer[receive_count] = receive_buffer[i];
                    ++receive_count;
                } else {
                    FlushInQ(port);
                }
            }
            receive_frame_end_delay = 0;
        } else if (receive_count > 0) {
            if (receive_frame_end_delay == 0) {
                receive_frame_end_delay = 1;
                receive_frame_end_delay_begin = cvi::clock();
            } else {
                receive_frame_end_delay_end = cvi::clock();
                if (cvi::elapsedMs(receive_frame_end_delay_begin, receive_frame_end_delay_end) >
                    kFrameEndSilenceMs) {
                    receive_frame_end_flag = 1;
                    receive_frame_end_delay = 0;
                    receive_frame_length = receive_count.load();
                    receive_count = 0;
                }
            }
        }
    }

    // Stage 3: the reply clock of the outstanding request.
    if (com_idle == 0) {
        if (com_idle_delay == 0) {
            com_idle_delay = 1;
            com_idle_delay_begin = cvi::clock();
        } else {
            com_idle_delay_end = cvi::clock();
            if (cvi::elapsedMs(com_idle_delay_begin, com_idle_delay_end) > kReplyLimitMs) {
                com_idle_delay = 0;
                receive_count = 0;
                com_idle = 1;
                recieveLedON = 0;
            }
        }
    } else {
        com_idle_delay = 0;
        recieveLedON = 0;
    }

    // Stage 4: hand the ended frame to the parser, then free the line.
    if (receive_frame_end_flag == 1) {
        receive_frame_end_flag = 0;
        int result = 0;
        {
            const std::lock_guard<std::mutex> lock(modbus_line_mutex);
            result = modbus_unpackage(modbus_rx_buffer, receive_frame_length, modbus_tx_buffer);
        }
        recieveLedON = result == kModbusStored ? 1 : 0;
        com_idle = 1;
        com_idle_delay = 0;
    }
}

void resetLinkWorkerState() {
    for (Flag* flag :
         {&tx_package_flag, &sendLedON, &receive_leng, &receive_count, &receive_frame_end_delay,
          &receive_frame_end_delay_begin, &receive_frame_end_delay_end, &receive_frame_end_flag,
          &receive_frame_length, &com_idle_delay, &com_idle_delay_begin, &com_idle_delay_end,
          &recieveLedON, &recieveLedShineDelay, &tx_package_flag_send, &sendLedON_1,
          &sendLedShineDelay}) {
        *flag = 0;
    }
    std::memset(receive_buffer, 0, sizeof receive_buffer);
}
