/*
 * Checks the link's checksum and request builder against results obtained by other means. The
 * lookup tables are compared with a shift-register calculation, the checksum with a bit-by-bit CRC
 * over random messages, and built frames with literal bytes or with frames closed by the helper's
 * own CRC. modbus_package leaves its result in the globals modbus_tx_buffer and
 * modbus_tx_frame_byte_num, so the frame test presets both before the call. The last test covers
 * the search for a record by address.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "link/modbusCRC.h"
#include "link_state.h"

namespace {

std::uint16_t tableEntry(int i) {
    // T(i): the reflected CRC register holding i, shifted through eight steps.
    auto crc = static_cast<std::uint16_t>(i);
    // For i = 1 the eight steps give A001, F001, D801, CC01, C601, C301, C181 and C0C1.
    for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1u) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                              : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// modrtuChecksum returns the byte that goes first on the wire in its high half, while the plain
// CRC has it in the low half: 0xCDC5 becomes 0xC5CD.
int swapped(std::uint16_t crc) {
    return ((crc & 0xFF) << 8) | (crc >> 8);
}

TEST(ModbusCrc, LookupTablesHoldTheBytesOfTheReflectedTable) {
    EXPECT_EQ(auchCRCHi_exp[1], 0xC1);
    EXPECT_EQ(auchCRCLo_exp[1], 0xC0);
    for (int i = 0; i < 256; ++i) {
        // The Hi table holds the low byte of each entry and the Lo table the high byte: entry 1 is
        // 0xC0C1, so Hi gives 0xC1 and Lo gives 0xC0.
        EXPECT_EQ(auchCRCHi_exp[i], tableEntry(i) & 0xFF) << i;
        EXPECT_EQ(auchCRCLo_exp[i], tableEntry(i) >> 8) << i;
    }
}

TEST(ModbusCrc, WorkedExampleAndEmptyMessage) {
    const unsigned char msg[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    EXPECT_EQ(modrtuChecksum(msg, 6), 0xC5CD);
    // With no bytes to process, the register keeps its start value, which reads the same in either
    // byte order.
    EXPECT_EQ(modrtuChecksum(msg, 0), 0xFFFF);
}

TEST(ModbusCrc, MatchesBitwiseCrcOverRandomMessages) {
    // The fixed seed makes a failing message come back on the next run.
    std::mt19937 rng(20170);
    std::uniform_int_distribution<int> len(0, 199);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 500; ++round) {
        Bytes msg(static_cast<std::size_t>(len(rng)));
        for (auto& b : msg) {
            b = static_cast<unsigned char>(byte(rng));
        }
        EXPECT_EQ(modrtuChecksum(msg.data(), static_cast<int>(msg.size())),
                  swapped(bitwiseCrc(msg.data(), msg.size())));
    }
}

struct PackageCase {
    const char* name;
    // Same order as the arguments of modbus_package. A read (function 3) sends count, a write
    // (function 6) sends value.
    int value, reg, function, count;
    Bytes frame;
};
// What gtest prints for a case (and CTest puts in the test's name): the request's fields.
void PrintTo(const PackageCase& c, std::ostream* os) {
    *os << "function " << c.function << ", register " << c.reg << ", "
        << (c.function == 3 ? "count " : "value ") << (c.function == 3 ? c.count : c.value);
}

class ModbusPackage : public ::testing::TestWithParam<PackageCase> {};

TEST_P(ModbusPackage, BuildsTheFrameByteForByte) {
    const PackageCase& c = GetParam();
    // The filler makes a write past the eighth byte visible, and the zeroed length keeps an 8 left
    // by an earlier case from passing the check.
    std::fill(std::begin(modbus_tx_buffer), std::end(modbus_tx_buffer), 0xEE);
    modbus_tx_frame_byte_num = 0;
    modbus_package(c.value, c.reg, c.function, c.count);
    EXPECT_EQ(modbus_tx_frame_byte_num, 8);
    EXPECT_EQ(Bytes(modbus_tx_buffer, modbus_tx_buffer + 8), c.frame);
    EXPECT_EQ(modbus_tx_buffer[8], 0xEE); // nothing written behind the frame
}

// Fields go out high byte first and the CRC low byte first: register 2548 is 0x09F4, so its bytes
// are 09 F4, and the value -5 becomes FF FB.
INSTANTIATE_TEST_SUITE_P(
    Requests, ModbusPackage,
    ::testing::Values(
        PackageCase{"ReadDataItem1", 0, 2548, 3, 15, {1, 3, 0x09, 0xF4, 0, 0x0F, 0x47, 0xA0}},
        PackageCase{"ReadDataItem2", 0, 2568, 3, 6, {1, 3, 0x0A, 0x08, 0, 0x06, 0x47, 0xD2}},
        PackageCase{"ReadDataItem3", 0, 2588, 3, 16, {1, 3, 0x0A, 0x1C, 0, 0x10, 0x86, 0x18}},
        PackageCase{"ReadDataItem4", 0, 2608, 3, 6, {1, 3, 0x0A, 0x30, 0, 0x06, 0xC6, 0x1F}},
        PackageCase{"ReadDataItem5", 0, 2628, 3, 11, {1, 3, 0x0A, 0x44, 0, 0x0B, 0x47, 0xC0}},
        PackageCase{"ReadDataItem6", 0, 2648, 3, 15, {1, 3, 0x0A, 0x58, 0, 0x0F, 0x87, 0xC5}},
        PackageCase{"PollMonitor", 0, 2748, 3, 26, {1, 3, 0x0A, 0xBC, 0, 0x1A, 0x06, 0x3D}},
        PackageCase{"WriteOne", 1, 2654, 6, 0, {1, 6, 0x0A, 0x5E, 0, 0x01, 0x2A, 0x00}},
        PackageCase{"WriteMinusFive", -5, 2654, 6, 0, withCrc({1, 6, 0x0A, 0x5E, 0xFF, 0xFB})},
        // Only the low byte of the function and the low 16 bits of each field are used.
        PackageCase{"HighBitsDropped", 0x12345, 0x10A5E, 0x106, 0,
                    withCrc({1, 6, 0x0A, 0x5E, 0x23, 0x45})}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(GetIndex, FirstMatchingRecordOrMinusOne) {
    DataItem table[3];
    table[0].address = 10;
    table[1].address = 11;
    table[2].address = 11;
    EXPECT_EQ(getIndex(table, 3, 10), 0);
    EXPECT_EQ(getIndex(table, 3, 11), 1);
    EXPECT_EQ(getIndex(table, 3, 12), -1);
    // Address 10 is in the table, but a count of 0 ends the search before record 0: the count is
    // the bound, not the array.
    EXPECT_EQ(getIndex(table, 0, 10), -1);
}

} // namespace
