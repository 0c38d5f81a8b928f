/*
 * Checks the record tables and link flags as they stand after the LinkCoreTest fixture has reset
 * the link and filled the tables, and then the conversion between raw register values and
 * displayed ones. kLayouts is the expected picture, which the start-up test walks record by record
 * against the live global tables. The page test uses the same picture to check the order and sizes
 * in kPageTables.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "link_state.h"

#ifndef EXPECTED_RECORD8_SCALE_NUM
#error "the test build gives the expected scale of monitor record 8"
#endif

namespace {

struct TableLayout {
    const char* name;
    DataItem* items;
    std::size_t count;
    // Address of record 0; the others follow without gaps, so record 4 of dataItem6 is at 2652.
    std::int32_t base;
    std::map<std::size_t, std::pair<int, int>> scales; // records whose scale is not 1/1
};

// The first six entries must stay in page order, because the page test compares them with
// kPageTables by index. The numerator for record 8 of dataItemOR comes from the build, which is
// why the file refuses to compile without that macro.
const TableLayout kLayouts[] = {
    {"dataItem1", dataItem1, 15, 2548, {}},
    {"dataItem2", dataItem2, 6, 2568, {}},
    {"dataItem3", dataItem3, 16, 2588, {{15, {1, 10}}}},
    {"dataItem4", dataItem4, 6, 2608, {{0, {5, 32767}}, {1, {5, 32767}}, {4, {5, 32767}}}},
    {"dataItem5", dataItem5, 11, 2628, {}},
    {"dataItem6",
     dataItem6,
     15,
     2648,
     {{4, {600, 32767}},
      {8, {600, 32767}},
      {9, {1000, 32767}},
      {11, {600, 32767}},
      {12, {600, 32767}},
      {13, {360, 32767}}}},
    {"dataItemOR",
     dataItemOR,
     26,
     2748,
     {{1, {600, 32767}},
      {2, {600, 32767}},
      {3, {600, 32767}},
      {4, {600, 32767}},
      {5, {600, 32767}},
      {8, {EXPECTED_RECORD8_SCALE_NUM, 32767}},
      {11, {5, 32767}}}},
};

TEST_F(LinkCoreTest, StartUpFillsEveryTable) {
    for (const TableLayout& t : kLayouts) {
        for (std::size_t i = 0; i < t.count; ++i) {
            SCOPED_TRACE(std::string(t.name) + " record " + std::to_string(i));
            const DataItem& d = t.items[i];
            EXPECT_EQ(d.address, t.base + static_cast<int>(i));
            // Records of dataItem3 start alternately at 0 and 1, those of the other tables at
            // their own index: record 5 holds 1 in dataItem3 and 5 elsewhere.
            EXPECT_EQ(d.value, static_cast<double>(t.items == dataItem3 ? i % 2 : i));
            EXPECT_EQ(d.write_request, 0);
            EXPECT_EQ(d.read_request, 1);
            EXPECT_EQ(d.updated, 1);
            const auto it = t.scales.find(i);
            const std::pair<int, int> scale = it == t.scales.end() ? std::pair{1, 1} : it->second;
            EXPECT_EQ(d.scale_num, scale.first);
            EXPECT_EQ(d.scale_den, scale.second);
        }
    }
    EXPECT_EQ(communication_password_hci.address, 4039);
    // This is the value that the fixture passed to fillDataItems.
    EXPECT_EQ(communication_password_hci.value, kTestAccessValue);
    // Only address and value are used; every other field of the access record is 0.
    EXPECT_EQ(communication_password_hci.scale_num, 0);
    EXPECT_EQ(communication_password_hci.scale_den, 0);
    EXPECT_EQ(communication_password_hci.write_request, 0);
    EXPECT_EQ(communication_password_hci.read_request, 0);
    EXPECT_EQ(communication_password_hci.updated, 0);
    EXPECT_EQ(com_idle, 1);
    EXPECT_EQ(comConfigure_success_flag, 0);
    EXPECT_EQ(active_comselect, 1);
    EXPECT_EQ(query_enable_flag, 1);
    // Access starts out not granted; modbus_unpackage sets this flag to 1 when the access write is
    // acknowledged.
    EXPECT_EQ(hci_commnication_enable, 0);
    EXPECT_EQ(RS232COMThreadStop, 0);
    EXPECT_EQ(RS232COMThreadStatue, 0);
}

TEST_F(LinkCoreTest, PageTablesInPageOrder) {
    // Stops before the seventh layout, dataItemOR, which is not compared with a page.
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(kPageTables[p].items, kLayouts[p].items);
        EXPECT_EQ(kPageTables[p].count, kLayouts[p].count);
    }
}

// Display is raw * num / den, and entry is the inverse: 2.5 * 32767 / 5 = 16383.5. Exact
// comparison is used where the expected result is exact in a double; 0.7 is not, so that check
// allows rounding.
TEST_F(LinkCoreTest, DisplayScale) {
    // "Throttle min volt" (5/32767): 2.5 entered stores 16383.5, fraction kept.
    EXPECT_EQ(rawFromDisplay(dataItem4[0], 2.5), 16383.5);
    // With the half cut off, 16383 * 5 / 32767 is about 2.49992, so an entered 2.5 would read back
    // slightly lower.
    EXPECT_NEAR(scaledForDisplay(dataItem4[0], 16383.0), 2.4999, 1e-4);
    // 600/32767: raw 8000 shows about -600.018, raw 7FFF exactly 600.
    EXPECT_NEAR(scaledForDisplay(dataItem6[4], -32768.0), -600.018, 1e-3);
    EXPECT_EQ(scaledForDisplay(dataItem6[4], 32767.0), 600.0);
    // "Guard ph current coeff 0~1.0" (1/10).
    EXPECT_DOUBLE_EQ(scaledForDisplay(dataItem3[15], 7.0), 0.7);
    EXPECT_EQ(rawFromDisplay(dataItem3[15], 0.5), 5.0);
    // 1/1 records are shown and entered as they are.
    EXPECT_EQ(scaledForDisplay(dataItem4[5], 123.0), 123.0);
    EXPECT_EQ(rawFromDisplay(dataItem4[5], 123.25), 123.25);
}

} // namespace
