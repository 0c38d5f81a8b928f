// Modbus RTU requests for slave 1 (functions 3 and 6) and the parsing of their replies.
#include "link/modbus.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "link/handover.h"
#include "link/modbusCRC.h"

unsigned char modbus_tx_buffer[kModbusBufferSize] = {};
std::int32_t modbus_tx_frame_byte_num = 0;
unsigned char modbus_rx_buffer[kModbusBufferSize] = {};
std::mutex modbus_line_mutex;

namespace {

unsigned char highByte(unsigned v) {
    return static_cast<unsigned char>((v >> 8) & 0xFFu);
}
unsigned char lowByte(unsigned v) {
    return static_cast<unsigned char>(v & 0xFFu);
}

unsigned word(const unsigned char* p) {
    return (static_cast<unsigned>(p[0]) << 8) | p[1];
}

// True when the CRC of the first `covered` bytes sits in the two bytes behind them.
bool crcMatches(const unsigned char* frame, int covered) {
    const int crc = modrtuChecksum(frame, covered);
    return frame[covered] == highByte(static_cast<unsigned>(crc)) &&
           frame[covered + 1] == lowByte(static_cast<unsigned>(crc));
}

int exceptionResult(unsigned char code) {
    switch (code) {
    case 1:
        return kModbusException1;
    case 2:
        return kModbusException2;
    case 3:
        return kModbusException3;
    case 4:
        return kModbusException4;
    default:
        return kModbusBadFunction;
    }
}

// The tables in the order in which a reply's start register is looked up.
struct Target {
    DataItem* items;
    unsigned count;
    bool pageTable;
};

const Target kLookupOrder[7] = {
    {dataItemOR, kDataItemORCount, false}, {dataItem1, kDataItem1Count, true},
    {dataItem2, kDataItem2Count, true},    {dataItem3, kDataItem3Count, true},
    {dataItem4, kDataItem4Count, true},    {dataItem5, kDataItem5Count, true},
    {dataItem6, kDataItem6Count, true},
};

int storeRegisters(const unsigned char* reply, int length, const unsigned char* request) {
    const unsigned n = word(request + 4);
    // A reply cut short must not be checked against bytes left over from an earlier reply.
    if (length < static_cast<int>(5 + 2 * n)) {
        return kModbusBadCrc;
    }
    if (!crcMatches(reply, static_cast<int>(3 + 2 * n))) {
        return kModbusBadCrc;
    }
    const int start = static_cast<int>(word(request + 2));
    for (const Target& t : kLookupOrder) {
        const int k = getIndex(t.items, t.count, start);
        if (k < 0) {
            continue;
        }
        // Every request asks for one whole table; a count that runs past the end of the
        // table that holds its start register stores nothing.
        if (static_cast<unsigned>(k) + n > t.count) {
            return kModbusNoTable;
        }
        for (std::size_t i = 0; i < n; ++i) {
            DataItem& item = t.items[static_cast<std::size_t>(k) + i];
            const auto raw = static_cast<std::int16_t>(word(reply + 3 + 2 * i));
            // A record that waits to be written keeps the operator's value.
            storeReplyValue(item, static_cast<double>(raw));
            if (t.pageTable) {
                item.read_request = 0;
            }
        }
        return kModbusStored;
    }
    return kModbusNoTable;
}

// A well-formed function-6 reply answers the write that is outstanding; what marks the access
// write is the access value in the request. The reply's register and value are not compared:
// every request is written on a freshly claimed line after its input queue has been discarded,
// so no other write's echo can stand in for it, and a controller that answers its access write
// with other bytes is still heard.
int checkEcho(const unsigned char* reply, int length, const unsigned char* request) {
    if (length < 8 || !crcMatches(reply, 6)) {
        return kModbusBadCrc;
    }
    const unsigned access = registerValueOf(communication_password_hci.value);
    if (request[4] == highByte(access) && request[5] == lowByte(access)) {
        hci_commnication_enable = 1;
        return kModbusAccessAck;
    }
    return kModbusOtherEcho;
}

} // namespace

int getIndex(const DataItem* table, unsigned count, int reg) {
    for (unsigned i = 0; i < count; ++i) {
        if (table[i].address == reg) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void modbus_build_frame(unsigned char* frame, int function, int reg, int field) {
    frame[0] = 1;
    frame[1] = lowByte(static_cast<unsigned>(function));
    frame[2] = highByte(static_cast<unsigned>(reg));
    frame[3] = lowByte(static_cast<unsigned>(reg));
    frame[4] = highByte(static_cast<unsigned>(field));
    frame[5] = lowByte(static_cast<unsigned>(field));
    const auto crc = static_cast<unsigned>(modrtuChecksum(frame, 6));
    frame[6] = highByte(crc);
    frame[7] = lowByte(crc);
}

void modbus_package(int value, int reg, int function, int count) {
    const bool read = (static_cast<unsigned>(function) & 0xFFu) == 3;
    modbus_build_frame(modbus_tx_buffer, function, reg, read ? count : value);
    modbus_tx_frame_byte_num = kRequestLength;
}

// Checks run in order and the first that fails gives the result; nothing changes then. The
// reply is read no further than `length` bytes (taken as 0 to kModbusBufferSize): a byte that
// a check needs but that was not received fails that check, and a function-3 or function-6
// reply too short for its CRC gives kModbusBadCrc.
int modbus_unpackage(const unsigned char* reply, int length, const unsigned char* request) {
    length = std::clamp(length, 0, static_cast<int>(kModbusBufferSize));
    if (length < 1 || reply[0] != request[0]) {
        return kModbusBadSlave;
    }
    if (length < 2) {
        return kModbusBadFunction;
    }
    if (reply[1] != request[1]) {
        if ((reply[1] & 0x80u) != 0 && length >= 3) {
            return exceptionResult(reply[2]);
        }
        return kModbusBadFunction;
    }
    switch (reply[1]) {
    case 3:
        return storeRegisters(reply, length, request);
    case 6:
        return checkEcho(reply, length, request);
    default:
        return kModbusBadFunction; // no request carries another function
    }
}

// Truncated toward zero, then taken modulo 65536 (two's complement for negative numbers).
// std::fmod is exact for every finite double, so this holds at any magnitude: 2^63 and beyond
// give the low 16 bits of the exact integer that the double holds (2^63 + 2048 gives 0x0800),
// which is 0 from 2^68 on, where every double is a multiple of 65536. NaN and infinities have
// no integer value and send 0.
std::uint16_t registerValueOf(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    double low = std::fmod(std::trunc(value), 65536.0);
    if (low < 0) {
        low += 65536.0;
    }
    return static_cast<std::uint16_t>(low);
}
