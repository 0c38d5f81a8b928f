// Helpers for the link-core tests: a fixture with freshly filled tables, a snapshot of every
// record and the access flag, and frame builders with an independent CRC.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/dataitem.h"
#include "link/modbus.h"

inline constexpr std::uint16_t kTestAccessValue = 0x5A3C;

using Bytes = std::vector<unsigned char>;

// CRC-16/MODBUS computed bit by bit (low byte first on the wire).
inline std::uint16_t bitwiseCrc(const unsigned char* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t k = 0; k < length; ++k) {
        crc = static_cast<std::uint16_t>(crc ^ data[k]);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                                  : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

inline Bytes withCrc(Bytes frame) {
    const std::uint16_t crc = bitwiseCrc(frame.data(), frame.size());
    frame.push_back(static_cast<unsigned char>(crc & 0xFFu));
    frame.push_back(static_cast<unsigned char>(crc >> 8));
    return frame;
}

struct Table {
    DataItem* items;
    std::size_t count;
};

inline const Table kAllTables[7] = {
    {dataItem1, kDataItem1Count},   {dataItem2, kDataItem2Count}, {dataItem3, kDataItem3Count},
    {dataItem4, kDataItem4Count},   {dataItem5, kDataItem5Count}, {dataItem6, kDataItem6Count},
    {dataItemOR, kDataItemORCount},
};

struct RecordState {
    double value;
    std::int32_t write_request, read_request, updated;
    bool operator==(const RecordState&) const = default;
};

// Every record of every table (in kAllTables order), then the access flag as one more entry.
struct Snapshot {
    std::vector<std::vector<RecordState>> tables;
    std::int32_t access = 0;

    static Snapshot take() {
        Snapshot s;
        for (const Table& t : kAllTables) {
            std::vector<RecordState> records;
            for (std::size_t i = 0; i < t.count; ++i) {
                const DataItem& d = t.items[i];
                records.push_back({d.value, d.write_request, d.read_request, d.updated});
            }
            s.tables.push_back(records);
        }
        s.access = hci_commnication_enable;
        return s;
    }
};

class LinkCoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetLinkState();
        fillDataItems(kTestAccessValue);
    }
    void TearDown() override { resetLinkState(); }
};
