#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>

#include "link_state.h"

namespace {

// Requests as the link sends them.
const Bytes kReadMonitor = {1, 3, 0x0A, 0xBC, 0x00, 0x1A, 0x06, 0x3D};
const Bytes kReadItem1 = {1, 3, 0x09, 0xF4, 0x00, 0x0F, 0x47, 0xA0};
const Bytes kWriteParameter = {1, 6, 0x0A, 0x5E, 0x00, 0x01, 0x2A, 0x00};
const Bytes kWriteAccess =
    withCrc({1, 6, 0x0F, 0xC7, kTestAccessValue >> 8, kTestAccessValue & 0xFF});
const Bytes kReadUnknown = withCrc({1, 3, 0x00, 0x64, 0x00, 0x03});

constexpr int kMonitor = 6; // index of dataItemOR in kAllTables
constexpr int kNone = -1;

// A function-3 reply carrying n words (1000 + i unless given), with its byte count and CRC.
Bytes readReply(std::size_t n, std::optional<unsigned char> byteCount = {}) {
    Bytes r = {1, 3, byteCount.value_or(static_cast<unsigned char>(2 * n))};
    for (std::size_t i = 0; i < n; ++i) {
        const auto w = static_cast<unsigned>(1000 + i);
        r.push_back(static_cast<unsigned char>(w >> 8));
        r.push_back(static_cast<unsigned char>(w & 0xFF));
    }
    return withCrc(r);
}

Bytes changed(Bytes b, std::size_t at, unsigned char v, bool recomputeCrc) {
    b[at] = v;
    if (recomputeCrc) {
        b.resize(b.size() - 2);
        b = withCrc(b);
    }
    return b;
}

int parse(const Bytes& request, const Bytes& reply, int length) {
    std::memset(modbus_rx_buffer, 0xEE, sizeof modbus_rx_buffer);
    std::memcpy(modbus_rx_buffer, reply.data(), std::min(reply.size(), kModbusBufferSize));
    std::memcpy(modbus_tx_buffer, request.data(), request.size());
    return modbus_unpackage(modbus_rx_buffer, length, modbus_tx_buffer);
}

struct ReplyCase {
    const char* name;
    Bytes request;
    Bytes reply;
    std::optional<int> length; // default: the reply's size
    int result;
    int storedTable; // index in kAllTables that takes the registers, or kNone
};
// What gtest prints for a case (and CTest puts in the test's name): the result expected.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << "result " << c.result;
}

class ModbusUnpackage : public LinkCoreTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ModbusUnpackage, GivesItsResultAndChangesOnlyWhatItAccepts) {
    const ReplyCase& c = GetParam();
    for (const Table& t : kAllTables) {
        for (std::size_t i = 0; i < t.count; ++i) {
            t.items[i].updated = 0;
        }
    }
    const Snapshot before = Snapshot::take();

    EXPECT_EQ(parse(c.request, c.reply, c.length.value_or(static_cast<int>(c.reply.size()))),
              c.result);

    const Snapshot after = Snapshot::take();
    EXPECT_EQ(after.access, c.result == kModbusAccessAck ? 1 : before.access);
    for (int t = 0; t < 7; ++t) {
        if (t != c.storedTable) {
            EXPECT_EQ(after.tables[t], before.tables[t]) << "table " << t;
            continue;
        }
        for (std::size_t i = 0; i < kAllTables[t].count; ++i) {
            const RecordState& r = after.tables[t][i];
            EXPECT_EQ(r.value, 1000.0 + static_cast<double>(i));
            EXPECT_EQ(r.updated, 1);
            EXPECT_EQ(r.write_request, before.tables[t][i].write_request);
            // The monitor poll stays due; a page read is consumed.
            EXPECT_EQ(r.read_request, t == kMonitor ? before.tables[t][i].read_request : 0);
        }
    }
}

const Bytes kMonitorReply = readReply(26);

INSTANTIATE_TEST_SUITE_P(
    Replies, ModbusUnpackage,
    ::testing::Values(
        ReplyCase{"MonitorStored", kReadMonitor, kMonitorReply, {}, 1, kMonitor},
        ReplyCase{"PageStored", kReadItem1, readReply(15), {}, 1, 0},
        ReplyCase{"ByteCountNotExamined", kReadMonitor, readReply(26, 0x10), {}, 1, kMonitor},
        ReplyCase{"LengthAboveBufferIsClamped", kReadMonitor, kMonitorReply, 1000, 1, kMonitor},
        ReplyCase{"AccessEcho", kWriteAccess, kWriteAccess, {}, 0, kNone},
        ReplyCase{"WrongSlave", kReadMonitor, changed(kMonitorReply, 0, 2, true), {}, -1, kNone},
        ReplyCase{"Empty", kReadMonitor, kMonitorReply, 0, -1, kNone},
        ReplyCase{"NegativeLength", kReadMonitor, kMonitorReply, -5, -1, kNone},
        ReplyCase{"SlaveByteOnly", kReadMonitor, kMonitorReply, 1, -2, kNone},
        ReplyCase{"EchoToRead", kReadMonitor, kWriteParameter, {}, -2, kNone},
        ReplyCase{"ReadReplyToWrite", kWriteParameter, readReply(1), {}, -2, kNone},
        ReplyCase{"Exception1", kReadMonitor, {1, 0x83, 1}, {}, -5, kNone},
        ReplyCase{"Exception2", kReadMonitor, {1, 0x83, 2}, {}, -6, kNone},
        ReplyCase{"Exception2WithCrc", kReadMonitor, withCrc({1, 0x83, 2}), {}, -6, kNone},
        ReplyCase{"Exception3", kWriteParameter, {1, 0x86, 3}, {}, -7, kNone},
        ReplyCase{"Exception4", kReadMonitor, {1, 0x83, 4}, {}, -8, kNone},
        ReplyCase{"ExceptionOtherCode", kReadMonitor, {1, 0x83, 7}, {}, -2, kNone},
        ReplyCase{"ExceptionOtherFunction", kReadMonitor, {1, 0x84, 1}, {}, -5, kNone},
        ReplyCase{"ExceptionWithoutCode", kReadMonitor, {1, 0x83}, {}, -2, kNone},
        ReplyCase{
            "WrongDataByte", kReadMonitor, changed(kMonitorReply, 10, 0x55, false), {}, -3, kNone},
        ReplyCase{"ReadCutShort", kReadMonitor, kMonitorReply, 56, -3, kNone},
        ReplyCase{"EchoWrongCrc", kWriteAccess, changed(kWriteAccess, 7, 0, false), {}, -3, kNone},
        ReplyCase{"EchoCutShort", kWriteAccess, kWriteAccess, 7, -3, kNone},
        ReplyCase{"EchoHeaderOnly", kWriteAccess, kWriteAccess, 2, -3, kNone},
        ReplyCase{"ParameterEcho", kWriteParameter, kWriteParameter, {}, -4, kNone},
        // What marks the access write is the value in the request: a well-formed function-6
        // reply acknowledges it whatever register and value it carries.
        ReplyCase{"AccessAnsweredWithEchoOfAnotherRegister",
                  kWriteAccess,
                  changed(kWriteAccess, 3, 0xC8, true),
                  {},
                  0,
                  kNone},
        ReplyCase{"AccessAnsweredWithEchoOfAnotherValue",
                  kWriteAccess,
                  changed(kWriteAccess, 5, static_cast<unsigned char>(kTestAccessValue + 1), true),
                  {},
                  0,
                  kNone},
        ReplyCase{
            "AccessAnsweredWithEchoOfAParameterWrite", kWriteAccess, kWriteParameter, {}, 0, kNone},
        // A parameter write answered with bytes that carry the access value is no
        // acknowledgement: the request's value decides.
        ReplyCase{"ParameterWriteAnsweredWithTheAccessEcho",
                  kWriteParameter,
                  kWriteAccess,
                  {},
                  -4,
                  kNone},
        ReplyCase{"NoTableHoldsStart", kReadUnknown, readReply(3), {}, -9, kNone},
        ReplyCase{"CountPastTableEnd",
                  withCrc({1, 3, 0x0A, 0xBC, 0x00, 30}),
                  readReply(30),
                  {},
                  -9,
                  kNone}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(LinkCoreTest, RegisterWordsAreSigned16Bit) {
    const Bytes reply =
        withCrc({1, 3, 12, 0xFF, 0xFB, 0x80, 0x00, 0x7F, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x12, 0x34});
    ASSERT_EQ(parse(withCrc({1, 3, 0x0A, 0x08, 0x00, 0x06}), reply, 17), 1);
    const double expected[kDataItem2Count] = {-5.0, -32768.0, 32767.0, 0.0, -1.0, 4660.0};
    for (std::size_t i = 0; i < kDataItem2Count; ++i) {
        EXPECT_EQ(dataItem2[i].value, expected[i]) << i;
    }
}

// A reply cut short must not be completed by the bytes an earlier reply left in the buffer.
TEST_F(LinkCoreTest, TruncatedReplyIsNotCompletedByLeftovers) {
    ASSERT_EQ(parse(kReadMonitor, kMonitorReply, 57), 1);
    for (DataItem& d : dataItemOR) {
        d.value = -1.0;
        d.updated = 0;
    }
    const Snapshot before = Snapshot::take();
    // Only the first 20 bytes of the next reply arrived; the buffer still holds the rest of
    // the first one, so its CRC position holds a correct CRC.
    EXPECT_EQ(modbus_unpackage(modbus_rx_buffer, 20, modbus_tx_buffer), kModbusBadCrc);
    EXPECT_EQ(Snapshot::take().tables, before.tables);
}

} // namespace
