// The request schedule and the single-frame write: what goes on the wire, one request per
// call, and what a failed write leaves behind.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "link/handover.h"
#include <ostream>

#include "link_step.h"

namespace {

// No page read is due: only the poll remains.
void noPageReads() {
    // The first record of a page carries the read request for the whole page, so clearing items[0]
    // is enough. The poll's own request in dataItemOR is left alone.
    for (const PageTable& t : kPageTables) {
        t.items[0].read_request = 0;
    }
}

// Tests start from LinkStep's state: the line is free, and the six page reads and the poll are
// due. A test that is after something else calls noPageReads() first.
class Schedule : public LinkStep {
  protected:
    // Runs the schedule `calls` times, freeing the line after each call as a reply would.
    static std::vector<Bytes> sendCalls(int calls) {
        // RS232Send() claims the line for its request. Without com_idle = 1 the second call would
        // find the line busy and write nothing.
        for (int i = 0; i < calls; ++i) {
            RS232Send();
            com_idle = 1;
        }
        // The fake port returns what was written since its last reset, in SetUp, so frames that a
        // test sent before this call would be in the list too.
        return fakeport::Frames();
    }
};

struct OrderCase {
    const char* name;
    // Runs in the test body, after SetUp has refilled the data items; requests made any earlier
    // would be lost.
    std::function<void()> arrange;
    std::vector<Bytes> frames; // one per call, in order
};
// Test names show the case, not the bytes of the struct.
void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class ScheduleOrder : public Schedule, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ScheduleOrder, SendsOneRequestPerCallInPriorityOrder) {
    GetParam().arrange();
    // The number of expected frames sets the number of calls, so a call that writes nothing, or
    // two frames, makes the lists differ.
    EXPECT_EQ(sendCalls(static_cast<int>(GetParam().frames.size())), GetParam().frames);
}

// Pending writes go before page reads, and page reads before the poll, which repeats once nothing
// else is due. In the first case the pages start at registers 2548 (0x09F4), 2568, 2588, 2608,
// 2628 and 2648. The frames spelled out as bytes check the CRC without help from withCrc().
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleOrder,
    ::testing::Values(OrderCase{"PagesInOrderThenPoll",
                                [] {},
                                {{0x01, 0x03, 0x09, 0xF4, 0x00, 0x0F, 0x47, 0xA0},
                                 {0x01, 0x03, 0x0A, 0x08, 0x00, 0x06, 0x47, 0xD2},
                                 {0x01, 0x03, 0x0A, 0x1C, 0x00, 0x10, 0x86, 0x18},
                                 {0x01, 0x03, 0x0A, 0x30, 0x00, 0x06, 0xC6, 0x1F},
                                 {0x01, 0x03, 0x0A, 0x44, 0x00, 0x0B, 0x47, 0xC0},
                                 {0x01, 0x03, 0x0A, 0x58, 0x00, 0x0F, 0x87, 0xC5},
                                 kPoll,
                                 kPoll}},
                      OrderCase{"WriteOnPage3BeforeReadOfPage1",
                                [] { requestWrite(dataItem3[4], 2.0); },
                                {writeFrame(2592, 2), readFrame(2548, 15)}},
                      OrderCase{"WriteOfDataItem2BeforeDataItem5",
                                [] {
                                    // The later page is requested first, so the expected order can
                                    // only come from the page order, not from the order of entry.
                                    // Record 1 of page 2 is register 2568 + 1 = 2569.
                                    noPageReads();
                                    requestWrite(dataItem5[3], 7.0);
                                    requestWrite(dataItem2[1], 9.0);
                                },
                                {writeFrame(2569, 9), writeFrame(2631, 7), kPoll}},
                      OrderCase{"LowerIndexFirst",
                                [] {
                                    // Again requested in reverse: record 2 (2608 + 2 = 2610) must
                                    // go out before record 5 (2613).
                                    noPageReads();
                                    requestWrite(dataItem4[5], 1.0);
                                    requestWrite(dataItem4[2], 3.0);
                                },
                                {writeFrame(2610, 3), writeFrame(2613, 1)}},
                      OrderCase{"NegativeValueAndPageRead",
                                [] { requestWrite(dataItem1[0], -5.0); },
                                {{0x01, 0x06, 0x09, 0xF4, 0xFF, 0xFB, 0xCB, 0xD7},
                                 {0x01, 0x03, 0x09, 0xF4, 0x00, 0x0F, 0x47, 0xA0}}},
                      OrderCase{"WriteGoesOutWithQueriesDisabled",
                                [] {
                                    // The flag holds back page reads and the poll but not writes.
                                    // The page reads are still due here, yet the one call sends
                                    // the write to register 2648 + 6 = 2654 (0x0A5E).
                                    query_enable_flag = 0;
                                    requestWrite(dataItem6[6], 1.0);
                                },
                                {{0x01, 0x06, 0x0A, 0x5E, 0x00, 0x01, 0x2A, 0x00}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Schedule, KeepsTheRequestsItDidNotServe) {
    requestWrite(dataItem3[4], 2.0);
    requestWrite(dataItem5[0], 1.0);
    // One call serves one request: the write on page 3 wins over the write on page 5, the page
    // reads and the poll.
    RS232Send();
    EXPECT_EQ(com_idle, 0);
    EXPECT_EQ(sendLedON, 1);
    EXPECT_EQ(tx_package_flag, 0);
    // The request is cleared when the write is sent, not when its reply arrives; the ones below
    // stay set for later calls.
    EXPECT_EQ(dataItem3[4].write_request, 0);
    EXPECT_EQ(dataItem5[0].write_request, 1);
    EXPECT_EQ(dataItem1[0].read_request, 1);
    EXPECT_EQ(dataItemOR[0].read_request, 1);
}

TEST_F(Schedule, NothingDueBuildsNothingAndLeavesTheLineFree) {
    // The reads are still marked as due, but with queries disabled and no write pending there is
    // nothing to send. The lamp is lit beforehand so that its going dark can be seen.
    query_enable_flag = 0;
    sendLedON = 1;
    RS232Send();
    EXPECT_TRUE(fakeport::Calls().empty());
    EXPECT_EQ(sendLedON, 0);
    // A line claimed with no request behind it would have no reply to free it.
    EXPECT_EQ(com_idle, 1);
}

TEST_F(Schedule, BusyLineChangesNothing) {
    // Both lamp states are tried, because a call that set the lamp to a fixed value would pass
    // with one of them. Even a pending write, the most urgent request, has to wait.
    for (const int led : {0, 1}) {
        com_idle = 0;
        sendLedON = led;
        requestWrite(dataItem1[0], 1.0);
        RS232Send();
        EXPECT_TRUE(fakeport::Calls().empty());
        EXPECT_EQ(dataItem1[0].write_request, 1);
        EXPECT_EQ(dataItem1[0].read_request, 1);
        EXPECT_EQ(com_idle, 0);
        EXPECT_EQ(sendLedON, led);
    }
}

struct ValueCase {
    double value;
    // The register's 16 bits as an unsigned number, 0 to 0xFFFF.
    int wire;
};
// GoogleTest finds this overload through the namespace of ValueCase, so the two must stay
// together.
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << "value " << c.value;
}

class ScheduleValue : public Schedule, public ::testing::WithParamInterface<ValueCase> {};

// The fraction is dropped towards zero first, then the low 16 bits are kept: -1.5 becomes -1 and
// goes out as 0xFFFF, and 70000 becomes 70000 - 65536 = 4464 = 0x1170.
TEST_P(ScheduleValue, SendsTheLow16BitsOfTheTruncatedValue) {
    noPageReads();
    requestWrite(dataItem2[0], GetParam().value);
    EXPECT_EQ(sendCalls(1), std::vector<Bytes>{writeFrame(2568, GetParam().wire)});
}

// 3e9 does not fit a signed 32-bit integer, yet its low 16 bits (0x5E00 of 0xB2D05E00) must still
// go out. Infinity and NaN have no integer value and are sent as 0.
INSTANTIATE_TEST_SUITE_P(Cases, ScheduleValue,
                         ::testing::Values(ValueCase{65536.0, 0x0000}, ValueCase{70000.0, 0x1170},
                                           ValueCase{-1.0, 0xFFFF}, ValueCase{-1.5, 0xFFFF},
                                           ValueCase{-32769.0, 0x7FFF}, ValueCase{3e9, 0x5E00},
                                           ValueCase{std::numeric_limits<double>::infinity(), 0},
                                           ValueCase{std::nan(""), 0}));

class ScheduleWriteFailure : public Schedule, public ::testing::WithParamInterface<int> {};

TEST_P(ScheduleWriteFailure, ShowsOneBoxFlushesAndCountsThePortClosed) {
    noPageReads();
    requestWrite(dataItem1[3], 5.0);
    // The next port write returns this result instead of succeeding.
    fakeport::ScriptWriteResults({GetParam()});
    RS232Send();
    EXPECT_EQ(boxes(), (std::vector<Box>{{"Error", "Com write failed! "}}));
    // Once before the write (stale input), once after it failed.
    EXPECT_EQ(fakeport::Calls(), (std::vector<std::string>{"FlushInQ", "ComWrt", "FlushInQ"}));
    // From here on the port counts as closed, and the line stays claimed by the request that
    // failed.
    EXPECT_EQ(comConfigure_success_flag, 0);
    EXPECT_EQ(sendLedON, 1);
    EXPECT_EQ(com_idle, 0);
    // The request was taken before the write was tried, so the failed write is not left pending
    // for another attempt.
    EXPECT_EQ(dataItem1[3].write_request, 0);
}

// A request is 8 bytes long, so a count of 5 is a failure just as a negative result is.
INSTANTIATE_TEST_SUITE_P(ErrorOrShortCount, ScheduleWriteFailure, ::testing::Values(-9, 5));

// ---- Single-frame write -----------------------------------------------------------------

struct FrameCase {
    int reg;
    int value;
    // The whole frame, with the CRC low byte first.
    Bytes wire;
};
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << "register " << c.reg << ", value " << c.value;
}

class SingleFrame : public Schedule, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(SingleFrame, WritesTheFrameWithoutTouchingTheLine) {
    // 77 is no length that an 8-byte frame would give, so finding it unchanged shows that
    // send_1frame() keeps out of this counter.
    modbus_tx_frame_byte_num = 77;
    com_idle = 1;
    EXPECT_EQ(send_1frame(6, GetParam().reg, GetParam().value), 0);
    EXPECT_EQ(fakeport::Frames(), std::vector<Bytes>{GetParam().wire});
    // The request has to stay in this buffer, because the reply is later checked against it.
    EXPECT_EQ(Bytes(modbus_tx_buffer, modbus_tx_buffer + 8), GetParam().wire);
    EXPECT_EQ(tx_package_flag_send, 1);
    // send_1frame() neither claims nor frees the line; claiming it is up to the caller.
    EXPECT_EQ(com_idle, 1);
    EXPECT_EQ(modbus_tx_frame_byte_num, 77);
    EXPECT_TRUE(boxes().empty());
}

// Values are cut to 16 bits here too: -5 goes out as 0xFFFB and 65536 + 7 as 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, SingleFrame,
    ::testing::Values(FrameCase{kAccessRegister, kAccess, kAccessWrite},
                      FrameCase{2654, 1, {0x01, 0x06, 0x0A, 0x5E, 0x00, 0x01, 0x2A, 0x00}},
                      FrameCase{2548, -5, {0x01, 0x06, 0x09, 0xF4, 0xFF, 0xFB, 0xCB, 0xD7}},
                      FrameCase{2548, 65536 + 7, writeFrame(2548, 7)}));

TEST_F(Schedule, SingleFrameOnAClosedPortWritesNothing) {
    comConfigure_success_flag = 0;
    // Puts the poll into the transmit buffer first, so that the check below can show that a closed
    // port leaves the earlier request in place.
    modbus_package(0, 2748, 3, 26);
    EXPECT_EQ(send_1frame(6, kAccessRegister, kAccess), -1);
    EXPECT_EQ(boxes(), (std::vector<Box>{{"Error", "Port not open! "}}));
    EXPECT_TRUE(fakeport::Calls().empty());
    EXPECT_EQ(Bytes(modbus_tx_buffer, modbus_tx_buffer + 8), kPoll);
    EXPECT_EQ(tx_package_flag_send, 0);
    EXPECT_EQ(com_idle, 1);
}

class SingleFrameFailure : public Schedule, public ::testing::WithParamInterface<int> {};

TEST_P(SingleFrameFailure, FlushesCountsThePortClosedAndShowsItsBox) {
    fakeport::ScriptWriteResults({GetParam()});
    EXPECT_EQ(send_1frame(6, kAccessRegister, kAccess), -1);
    // Stale input is discarded before the write, and the input queue again after it failed.
    EXPECT_EQ(fakeport::Calls(), (std::vector<std::string>{"FlushInQ", "ComWrt", "FlushInQ"}));
    EXPECT_EQ(comConfigure_success_flag, 0);
    EXPECT_EQ(boxes(), (std::vector<Box>{{"Error", "Com write failed 11! "}}));
    // The flag is 1 only after a complete write. The frame itself is built before the write, so
    // unlike on a closed port the buffer now holds the new request.
    EXPECT_EQ(tx_package_flag_send, 0);
    EXPECT_EQ(Bytes(modbus_tx_buffer, modbus_tx_buffer + 8), kAccessWrite);
}

INSTANTIATE_TEST_SUITE_P(ErrorOrShortCount, SingleFrameFailure, ::testing::Values(-10, 5));

// ---- Bytes that no request asked for ----------------------------------------------------

// A monitor reply whose every register holds 0x7A7A: a late reply, a second copy of one or
// another device's frame, waiting in the input queue before the next request goes out.
const Bytes kStaleMonitorReply = [] {
    // The header of a valid poll reply: 26 registers make 52 data bytes. With its good CRC the
    // frame could pass for the real answer if it stayed in the queue.
    Bytes r = {1, 3, 52};
    for (int i = 0; i < 26; ++i) {
        r.push_back(0x7A);
        r.push_back(0x7A);
    }
    return withCrc(r);
}();

struct ClaimCase {
    const char* name;
    std::function<void()> send; // claims the line and writes one request
    Bytes request;
};
void PrintTo(const ClaimCase& c, std::ostream* os) {
    *os << c.name;
}

class FreshlyClaimedLine : public Schedule, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(FreshlyClaimedLine, DiscardsWhatWaitsBeforeTheRequestSoTheReplyIsOnlyItsOwn) {
    noPageReads();
    fakeport::Feed(kStaleMonitorReply);
    GetParam().send();
    EXPECT_EQ(fakeport::Frames(), std::vector<Bytes>{GetParam().request});
    const std::vector<std::string> calls = fakeport::Calls();
    // The position of the write matters, not just the presence of a flush: bytes that came in
    // between an earlier flush and the write would survive.
    const auto write = std::find(calls.begin(), calls.end(), "ComWrt");
    ASSERT_NE(write, calls.end());
    // Both assertions must come before the look at write - 1, which is valid only if the write was
    // found and is not the first call.
    ASSERT_NE(write, calls.begin());
    EXPECT_EQ(*(write - 1), "FlushInQ") << "the input queue is emptied right before the write";
    EXPECT_EQ(fakeport::Queued(), 0u) << "the stale bytes were not discarded";

    // The controller's answer arrives after the request; only it is parsed.
    modbus_package(0, 2748, 3, 26);
    // Reception checks a reply against the transmit buffer, so with the poll packed there again
    // the same monitor reply serves each claimant, whatever it sent.
    fakeport::Feed(readReply(26, 300));
    // The first step reads the bytes, the second finds the queue empty and starts the silence, and
    // the last two make it 201 ms, just over the 200 ms that end a frame.
    for (std::uint32_t ms : {0u, 100u, 100u, 101u}) {
        stepAfter(ms);
    }
    EXPECT_EQ(com_idle, 1);
    // The stale frame would have left 0x7A7A = 31354 here.
    EXPECT_EQ(dataItemOR[0].value, 300.0);
    EXPECT_EQ(dataItemOR[25].value, 325.0);
}

INSTANTIATE_TEST_SUITE_P(Claimants, FreshlyClaimedLine,
                         ::testing::Values(ClaimCase{"Poll", [] { RS232Send(); }, kPoll},
                                           ClaimCase{"PageRead",
                                                     [] {
                                                         // Set after the test has cleared the page reads, so
                                                         // this is the only one due.
                                                         dataItem4[0].read_request = 1;
                                                         RS232Send();
                                                     },
                                                     readFrame(2608, 6)},
                                           ClaimCase{"ParameterWrite",
                                                     [] {
                                                         requestWrite(dataItem1[1], 12.0);
                                                         RS232Send();
                                                     },
                                                     writeFrame(2549, 12)},
                                           ClaimCase{"WorkersAccessWrite",
                                                     [] {
                                                         // With this flag at 0 the worker's pass sends the
                                                         // access write, and it does so ahead of the poll,
                                                         // which is also due.
                                                         hci_commnication_enable = 0;
                                                         ASSERT_EQ(RS232COMThreadPass(), 0);
                                                     },
                                                     kAccessWrite}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Schedule, ABusyLineKeepsTheBytesOfTheOutstandingReply) {
    RS232Send(); // the poll is outstanding
    const Bytes reply = readReply(26, 9);
    fakeport::Feed(reply);
    RS232Send(); // finds the line claimed: writes nothing, discards nothing
    // All 57 bytes (3 header, 52 data, 2 CRC) are still there. The claim has to be checked before
    // the queue is emptied, or the awaited reply would be thrown away.
    EXPECT_EQ(fakeport::Queued(), reply.size());
    EXPECT_EQ(fakeport::Frames().size(), 1u);
}

// ---- Hand-over of an entered value ------------------------------------------------------

TEST_F(Schedule, PendingWriteKeepsTheEnteredValueAgainstAPageReply) {
    requestWrite(dataItem2[2], 321.0);
    // The page read goes out first only when no write is pending; here a reply to an earlier
    // read of page 2 arrives before the write is sent.
    const Bytes pageRead = readFrame(2568, 6);
    // The buffers are filled directly, without the port: modbus_unpackage() needs the request to
    // know which registers the reply belongs to.
    std::copy(pageRead.begin(), pageRead.end(), modbus_tx_buffer);
    const Bytes reply = readReply(6, 40);
    std::copy(reply.begin(), reply.end(), modbus_rx_buffer);
    ASSERT_EQ(modbus_unpackage(modbus_rx_buffer, static_cast<int>(reply.size()), modbus_tx_buffer),
              kModbusStored);
    // The reply carries 40 to 45 for registers 2568 to 2573. Record 2 would get 42 but keeps the
    // entry while its write is pending; record 3 has none and takes 43.
    EXPECT_EQ(dataItem2[2].value, 321.0);
    EXPECT_EQ(dataItem2[2].updated, 1);
    EXPECT_EQ(dataItem2[3].value, 43.0);

    noPageReads();
    // Sending clears the pending write and leaves the write frame in the transmit buffer, which is
    // why the page read has to be copied there again.
    EXPECT_EQ(sendCalls(1), std::vector<Bytes>{writeFrame(2570, 321)});
    // Once the write has gone out, the next reply stores again.
    std::copy(pageRead.begin(), pageRead.end(), modbus_tx_buffer);
    ASSERT_EQ(modbus_unpackage(modbus_rx_buffer, static_cast<int>(reply.size()), modbus_tx_buffer),
              kModbusStored);
    // The same reply is still in the receive buffer, and this time its 42 replaces the entered
    // 321.
    EXPECT_EQ(dataItem2[2].value, 42.0);
}

TEST_F(Schedule, TakeWriteOnlyTakesAPendingWrite) {
    // A value that is never requested here, so that a refused take can be seen to leave the output
    // alone.
    double value = -1.0;
    EXPECT_FALSE(takeWrite(dataItem1[1], value));
    EXPECT_EQ(value, -1.0);
    requestWrite(dataItem1[1], 12.5);
    EXPECT_TRUE(takeWrite(dataItem1[1], value));
    EXPECT_EQ(value, 12.5);
    // Taking the value clears the request, so one entry is sent only once.
    EXPECT_EQ(dataItem1[1].write_request, 0);
}

} // namespace
