// Feeds arbitrary reply bytes and lengths to modbus_unpackage against each request the link
// sends. Input: byte 0 picks the request, bytes 1-2 are the length (signed, high byte first;
// missing bytes count as 0), the rest is the reply. Behind the reply the buffer holds a valid reply
// to the same request, as if left over from an earlier exchange. Checks: a rejected reply changes
// nothing; an accepted read changes only the records of its table, and only from a complete reply;
// an accepted write changes only the access flag and answers the access write.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/dataitem.h"
#include "link/modbus.h"
#include "link/modbusCRC.h"

namespace {

constexpr std::uint16_t kAccessValue = 0x5A3C;

struct Request {
    DataItem* table; // the table read, or nullptr for a write
    std::size_t count;
    int value;
    int reg;
};

const Request kRequests[] = {
    {dataItem1, kDataItem1Count, 0, kDataItem1Base},
    {dataItem2, kDataItem2Count, 0, kDataItem2Base},
    {dataItem3, kDataItem3Count, 0, kDataItem3Base},
    {dataItem4, kDataItem4Count, 0, kDataItem4Base},
    {dataItem5, kDataItem5Count, 0, kDataItem5Base},
    {dataItem6, kDataItem6Count, 0, kDataItem6Base},
    {dataItemOR, kDataItemORCount, 0, kDataItemORBase},
    {nullptr, 0, 1, 2654},                       // a parameter write
    {nullptr, 0, kAccessValue, kAccessRegister}, // the access write
};

DataItem* const kTables[] = {dataItem1, dataItem2, dataItem3, dataItem4,
                             dataItem5, dataItem6, dataItemOR};
const std::size_t kCounts[] = {kDataItem1Count, kDataItem2Count, kDataItem3Count, kDataItem4Count,
                               kDataItem5Count, kDataItem6Count, kDataItemORCount};

struct State {
    double value;
    std::int32_t w, r, u;
};

constexpr std::size_t kRecordCount = kDataItem1Count + kDataItem2Count + kDataItem3Count +
                                     kDataItem4Count + kDataItem5Count + kDataItem6Count +
                                     kDataItemORCount;

// Every record of the seven tables, in table order, into out (kRecordCount entries). Fixed
// arrays: a run allocates nothing.
void snapshot(State* out) {
    std::size_t k = 0;
    for (std::size_t t = 0; t < 7; ++t) {
        for (std::size_t i = 0; i < kCounts[t]; ++i, ++k) {
            const DataItem& d = kTables[t][i];
            out[k] = {d.value, d.write_request, d.read_request, d.updated};
        }
    }
}

bool same(const State& a, const State& b) {
    return std::memcmp(&a.value, &b.value, sizeof a.value) == 0 && a.w == b.w && a.r == b.r &&
           a.u == b.u;
}

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// A valid reply to the request now in modbus_tx_buffer.
void validReply(unsigned char* out, const Request& req) {
    if (req.table == nullptr) {
        std::memcpy(out, modbus_tx_buffer, 8);
        return;
    }
    out[0] = 1;
    out[1] = 3;
    out[2] = static_cast<unsigned char>(2 * req.count);
    for (std::size_t i = 0; i < req.count; ++i) {
        out[3 + 2 * i] = static_cast<unsigned char>(0x80 + i);
        out[4 + 2 * i] = static_cast<unsigned char>(i);
    }
    const int covered = static_cast<int>(3 + 2 * req.count);
    const int crc = modrtuChecksum(out, covered);
    out[covered] = static_cast<unsigned char>(crc >> 8);
    out[covered + 1] = static_cast<unsigned char>(crc & 0xFF);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fillDataItems(kAccessValue);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Missing header bytes count as 0, so that every input reaches the parser.
    std::uint8_t header[3] = {};
    std::memcpy(header, data, std::min<std::size_t>(size, 3));
    const std::size_t replySize = size > 3 ? size - 3 : 0;
    const Request& req = kRequests[header[0] % (sizeof kRequests / sizeof kRequests[0])];
    const auto length = static_cast<std::int16_t>((header[1] << 8) | header[2]);
    modbus_package(req.value, req.reg, req.table != nullptr ? 3 : 6, static_cast<int>(req.count));
    unsigned char request[8];
    std::memcpy(request, modbus_tx_buffer, 8);

    std::memset(modbus_rx_buffer, 0, sizeof modbus_rx_buffer);
    validReply(modbus_rx_buffer, req);
    if (replySize > 0) {
        std::memcpy(modbus_rx_buffer, data + 3, std::min(replySize, kModbusBufferSize));
    }

    hci_commnication_enable = 0;
    static State before[kRecordCount];
    static State after[kRecordCount];
    snapshot(before);
    const int result = modbus_unpackage(modbus_rx_buffer, length, modbus_tx_buffer);
    snapshot(after);

    check(result >= -9 && result <= 1);
    check(std::memcmp(request, modbus_tx_buffer, 8) == 0);
    check(hci_commnication_enable == (result == 0 ? 1 : 0));
    if (result == 0) {
        check(req.reg == kAccessRegister && length >= 8);
    }
    if (result == 1) {
        check(req.table != nullptr && length >= static_cast<int>(5 + 2 * req.count));
    }
    std::size_t k = 0;
    for (std::size_t t = 0; t < 7; ++t) {
        for (std::size_t i = 0; i < kCounts[t]; ++i, ++k) {
            if (result == 1 && kTables[t] == req.table) {
                const auto raw = static_cast<std::int16_t>((modbus_rx_buffer[3 + 2 * i] << 8) |
                                                           modbus_rx_buffer[4 + 2 * i]);
                check(after[k].value == raw && after[k].u == 1 && after[k].w == before[k].w);
                check(after[k].r == (req.table == dataItemOR ? before[k].r : 0));
            } else {
                check(same(before[k], after[k]));
            }
        }
    }
    return 0;
}
