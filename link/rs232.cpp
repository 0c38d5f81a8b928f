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

} // namespace

bool claimLine() {
    std::int32_t idle = 1;
    return com_idle.compare_exchange_strong(idle, 0);
}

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

namespace {

// Stage 1: the receive lamp shows the outcome of a reply that ended in an earlier step.
void receiveLamp() {
    if (recieveLedON == 1) {
        linkLamp(LinkLamp::Recieve, advanceBlink(recieveLedShineDelay));
    } else {
        recieveLedShineDelay = 0;
        linkLamp(LinkLamp::Recieve, 0);
    }
}

// Collects the n bytes of a poll into the frame; a byte beyond the frame's capacity is dropped
// and empties the input queue.
void collect(int port, int n) {
    for (int i = 0; i < n; ++i) {
        if (receive_count < kFrameCapacity) {
            modbus_rx_buffer[receive_count] = receive_buffer[i];
            ++receive_count;
        } else {
            FlushInQ(port);
        }
    }
    receive_frame_end_delay = 0;
}

// An empty poll after the frame's bytes: the first starts the silence, a later one more than
// 200 ms after it ends the frame.
void timeSilence() {
    if (receive_frame_end_delay == 0) {
        receive_frame_end_delay = 1;
        receive_frame_end_delay_begin = cvi::clock();
        return;
    }
    receive_frame_end_delay_end = cvi::clock();
    if (cvi::elapsedMs(receive_frame_end_delay_begin, receive_frame_end_delay_end) >
        kFrameEndSilenceMs) {
        receive_frame_end_flag = 1;
        receive_frame_end_delay = 0;
        receive_frame_length = receive_count.load();
        receive_count = 0;
    }
}

// Stage 2: the read poll of the outstanding request; it never waits for bytes. False when the
// read failed.
bool readPoll() {
    const int port = active_comselect;
    receive_leng = GetInQLen(port);
    // A failed length query is a port error: it counts as a failed read.
    const int n = receive_leng < 0
                      ? receive_leng.load()
                      : ComRd(port, reinterpret_cast<char*>(receive_buffer),
                              std::min<int>(receive_leng, static_cast<int>(kReceiveBufferSize)));
    FlushOutQ(port);
    if (n > 0) {
        collect(port, n);
    } else if (n == 0 && receive_count > 0) {
        timeSilence();
    }
    return n >= 0;
}

// The page table that holds register reg, or nullptr (the access register).
const PageTable* pageHolding(int reg) {
    for (const PageTable& table : kPageTables) {
        const int first = table.items[0].address;
        if (reg >= first && reg < first + static_cast<int>(table.count)) {
            return &table;
        }
    }
    return nullptr;
}

// A parameter write that the controller refused, or that no valid reply answered: its page is
// read again, so that the page shows what the controller holds and not the operator's entry.
// The request buffer still holds the write.
void readAgainAfterUnansweredWrite() {
    if (modbus_tx_buffer[1] != 6) {
        return;
    }
    const int reg = (modbus_tx_buffer[2] << 8) | modbus_tx_buffer[3];
    if (const PageTable* table = pageHolding(reg)) {
        table->items[0].read_request = 1;
    }
}

// Stage 3: the reply clock of the outstanding request; more than 2000 ms gives it up.
void replyClock() {
    if (com_idle != 0) {
        com_idle_delay = 0;
        recieveLedON = 0;
        return;
    }
    if (com_idle_delay == 0) {
        com_idle_delay = 1;
        com_idle_delay_begin = cvi::clock();
        return;
    }
    com_idle_delay_end = cvi::clock();
    if (cvi::elapsedMs(com_idle_delay_begin, com_idle_delay_end) > kReplyLimitMs) {
        com_idle_delay = 0;
        receive_count = 0;
        com_idle = 1;
        recieveLedON = 0;
        // A frame that ended in this very step is still parsed, and its result decides.
        if (receive_frame_end_flag == 0) {
            readAgainAfterUnansweredWrite();
        }
    }
}

// Stage 4: hands the ended frame to the parser, then frees the line.
void handOver() {
    if (receive_frame_end_flag != 1) {
        return;
    }
    receive_frame_end_flag = 0;
    const int result = modbus_unpackage(modbus_rx_buffer, receive_frame_length, modbus_tx_buffer);
    if (result != kModbusOtherEcho && result != kModbusAccessAck) {
        readAgainAfterUnansweredWrite();
    }
    recieveLedON = result == kModbusStored ? 1 : 0;
    com_idle = 1;
    com_idle_delay = 0;
}

} // namespace

// The stages run under the line lock, apart from the lamp and the read failure's box: no other
// thread can claim the line and write between the poll, the reply clock and the hand-over, so
// the bytes read, the request they are checked against and the claim freed all belong to the
// request that reception was waiting on.
void RS232Rec() {
    receiveLamp();
    std::unique_lock<std::mutex> lock(modbus_line_mutex);
    if (com_idle == 0 && !readPoll()) {
        // The line stays claimed while the box is shown, so nobody can write meanwhile.
        lock.unlock();
        linkMessage("Error", "Com Read failed! ");
        FlushOutQ(active_comselect);
        comConfigure_success_flag = 0;
        lock.lock();
    }
    replyClock();
    handOver();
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
