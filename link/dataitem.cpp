// The seven register tables, the access record, the link flags and the start-up fill.
#include "link/dataitem.h"

#include <cstring>

#include "link/modbus.h"

DataItem dataItem1[kDataItem1Count];
DataItem dataItem2[kDataItem2Count];
DataItem dataItem3[kDataItem3Count];
DataItem dataItem4[kDataItem4Count];
DataItem dataItem5[kDataItem5Count];
DataItem dataItem6[kDataItem6Count];
DataItem dataItemOR[kDataItemORCount];

DataItem communication_password_hci;

// Leaves out dataItemOR, so linkPortOpened and the closed-port pass of the worker, which walk this
// table to set read_request on record 0, never mark the monitor block.
const PageTable kPageTables[6] = {
    {dataItem1, kDataItem1Count}, {dataItem2, kDataItem2Count}, {dataItem3, kDataItem3Count},
    {dataItem4, kDataItem4Count}, {dataItem5, kDataItem5Count}, {dataItem6, kDataItem6Count},
};

Flag com_idle{1};
Flag comConfigure_success_flag{0};
Flag active_comselect{0};
Flag query_enable_flag{0};
Flag hci_commnication_enable{0};
Flag RS232COMThreadStop{0};
Flag RS232COMThreadStatue{0};

namespace {

struct TableLayout {
    DataItem* items;
    std::size_t count;
    std::int32_t base;
};

// All seven tables with their first register number, so that the fill and the reset also reach the
// monitor block.
const TableLayout kAllTables[7] = {
    {dataItem1, kDataItem1Count, kDataItem1Base},    {dataItem2, kDataItem2Count, kDataItem2Base},
    {dataItem3, kDataItem3Count, kDataItem3Base},    {dataItem4, kDataItem4Count, kDataItem4Base},
    {dataItem5, kDataItem5Count, kDataItem5Base},    {dataItem6, kDataItem6Count, kDataItem6Base},
    {dataItemOR, kDataItemORCount, kDataItemORBase},
};

// Records whose display scale is not 1/1.
struct ScaleException {
    DataItem* table;
    std::size_t index;
    std::int32_t num;
    std::int32_t den;
};

// Raw-to-shown factors as num/den: record 15 of dataItem3 at 1/10 shows a raw 25 as 2.5. Neither
// number may be 0, because each is the divisor in one direction.
const ScaleException kScaleExceptions[] = {
    {dataItem3, 15, 1, 10},      {dataItem4, 0, 5, 32767},
    {dataItem4, 1, 5, 32767},    {dataItem4, 4, 5, 32767},
    {dataItem6, 4, 600, 32767},  {dataItem6, 8, 600, 32767},
    {dataItem6, 9, 1000, 32767}, {dataItem6, 11, 600, 32767},
    {dataItem6, 12, 600, 32767}, {dataItem6, 13, 360, 32767},
    {dataItemOR, 1, 600, 32767}, {dataItemOR, 2, 600, 32767},
    {dataItemOR, 3, 600, 32767}, {dataItemOR, 4, 600, 32767},
    {dataItemOR, 5, 600, 32767}, {dataItemOR, 8, kMonitorRecord8ScaleNum, kMonitorRecord8ScaleDen},
    {dataItemOR, 11, 5, 32767},
};

// Sets the scale to 1/1, which is wrong for the access record; resetLinkState puts that one back
// to 0/0 afterwards.
void clearItem(DataItem& item) {
    item.address = 0;
    item.value = 0.0;
    item.write_request = 0;
    item.read_request = 0;
    item.updated = 0;
    item.scale_num = 1;
    item.scale_den = 1;
}

} // namespace

void fillDataItems(std::uint16_t accessValue) {
    for (const TableLayout& table : kAllTables) {
        for (std::size_t i = 0; i < table.count; ++i) {
            DataItem& item = table.items[i];
            // Registers are consecutive within a table: record 15 of dataItem3 gets 2588 + 15 =
            // 2603.
            item.address = table.base + static_cast<std::int32_t>(i);
            item.write_request = 0;
            item.read_request = 1;
            item.updated = 1;
            // Start values until a reply replaces them: the record's index, but alternating 0 and
            // 1 in dataItem3, so record 5 holds 1 there and 5 in dataItem5.
            item.value = static_cast<double>(table.items == dataItem3 ? i % 2 : i);
            item.scale_num = 1;
            item.scale_den = 1;
        }
    }
    // Must follow the loop above, which sets every record to 1/1 and would wipe these scales.
    for (const ScaleException& e : kScaleExceptions) {
        e.table[e.index].scale_num = e.num;
        e.table[e.index].scale_den = e.den;
    }

    communication_password_hci.address = kAccessRegister;
    communication_password_hci.value = static_cast<double>(accessValue);
    communication_password_hci.scale_num = 0;
    communication_password_hci.scale_den = 0;

    comConfigure_success_flag = 0;
    active_comselect = 1;
    query_enable_flag = 1;
}

// Not the state fillDataItems leaves: addresses are 0, no read is requested, and query_enable_flag
// and active_comselect are 0 instead of 1.
void resetLinkState() {
    for (const TableLayout& table : kAllTables) {
        for (std::size_t i = 0; i < table.count; ++i) {
            clearItem(table.items[i]);
        }
    }
    clearItem(communication_password_hci);
    communication_password_hci.scale_num = 0;
    communication_password_hci.scale_den = 0;
    com_idle = 1;
    comConfigure_success_flag = 0;
    active_comselect = 0;
    query_enable_flag = 0;
    hci_commnication_enable = 0;
    RS232COMThreadStop = 0;
    RS232COMThreadStatue = 0;
    std::memset(modbus_tx_buffer, 0, sizeof modbus_tx_buffer);
    std::memset(modbus_rx_buffer, 0, sizeof modbus_rx_buffer);
    modbus_tx_frame_byte_num = 0;
}

// With 600/32767 a raw 32767 shows as 600. A record with scale 0/0 would give NaN.
double scaledForDisplay(const DataItem& item, double value) {
    return value * static_cast<double>(item.scale_num) / static_cast<double>(item.scale_den);
}

// The result is not rounded: 2.5 entered at 5/32767 becomes 2.5 * 32767 / 5 = 16383.5.
double rawFromDisplay(const DataItem& item, double shown) {
    return shown * static_cast<double>(item.scale_den) / static_cast<double>(item.scale_num);
}
