// Reception: frame end by silence, the reply limit, oversize frames, read failures, the
// receive lamp and the fatal port-error box.
#include <stdexcept>

#include <ostream>

#include "link_step.h"

namespace {

constexpr int kMonitorWords = 26;

class Reception : public LinkStep {
  protected:
    void SetUp() override {
        LinkStep::SetUp();
        for (const PageTable& t : kPageTables) {
            t.items[0].read_request = 0;
        }
        RS232Send(); // the poll claims the line
        ASSERT_EQ(fakeport::Frames(), std::vector<Bytes>{kPoll});
        fakeport::Reset(); // from here on, only reception's port calls count
    }
};

TEST_F(Reception, CollectsASplitReplyAndEndsItAfterMoreThan200msOfSilence) {
    const Bytes reply = readReply(kMonitorWords, 500);
    fakeport::Feed(Bytes(reply.begin(), reply.begin() + 5));
    stepAfter(0);
    fakeport::Feed(Bytes(reply.begin() + 5, reply.end()));
    stepAfter(100);
    EXPECT_EQ(receive_count, 57);
    stepAfter(100); // first empty poll: the silence starts
    stepAfter(100);
    stepAfter(100); // exactly 200 ms: not yet
    EXPECT_EQ(com_idle, 0);
    stepAfter(1);
    EXPECT_EQ(com_idle, 1);
    EXPECT_EQ(receive_frame_length, 57);
    EXPECT_EQ(receive_count, 0);
    EXPECT_EQ(recieveLedON, 1);
    EXPECT_EQ(dataItemOR[0].value, 500.0);
    EXPECT_EQ(dataItemOR[25].value, 525.0);
    EXPECT_EQ(lamp(LinkLamp::Recieve), 0);
    stepAfter(100); // the lamp shows the stored reply from the next step on
    EXPECT_EQ(lamp(LinkLamp::Recieve), 1);
    EXPECT_TRUE(boxes().empty());
}

struct LimitCase {
    std::uint32_t ms;
    bool passed;
};
// Test names show the case, not the bytes of the struct.
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.ms << " ms";
}

class SilenceLimit : public Reception, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SilenceLimit, EndsTheFrameOnlyWhenTheSilenceIsLonger) {
    fakeport::Feed(readReply(kMonitorWords, 1));
    stepAfter(0);
    stepAfter(100);
    stepAfter(GetParam().ms);
    EXPECT_EQ(com_idle, GetParam().passed ? 1 : 0);
    EXPECT_EQ(receive_count, GetParam().passed ? 0 : 57);
}

INSTANTIATE_TEST_SUITE_P(Ms, SilenceLimit,
                         ::testing::Values(LimitCase{200, false}, LimitCase{201, true}));

class ReplyLimit : public Reception, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ReplyLimit, GivesTheRequestUpOnlyAfterMoreThan2000ms) {
    recieveLedON = 1;
    fakeport::Feed({1, 3, 52}); // a reply cut short
    stepAfter(0);               // starts the reply clock
    stepAfter(GetParam().ms);
    EXPECT_EQ(com_idle, GetParam().passed ? 1 : 0);
    EXPECT_EQ(receive_count, GetParam().passed ? 0 : 3);
    EXPECT_EQ(recieveLedON, GetParam().passed ? 0 : 1);
    EXPECT_EQ(fakeport::FlushInCount(), 0);
    EXPECT_TRUE(boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Ms, ReplyLimit,
                         ::testing::Values(LimitCase{2000, false}, LimitCase{2001, true}));

TEST_F(Reception, KeepsThe199FirstBytesOfAnOversizeFrame) {
    Bytes bytes = readReply(kMonitorWords, 7);
    bytes.resize(230, 0xAA);
    fakeport::Feed(bytes);
    stepAfter(0);
    EXPECT_EQ(receive_count, kFrameCapacity);
    EXPECT_EQ(fakeport::FlushInCount(), 230 - kFrameCapacity);
    stepAfter(100);
    stepAfter(201);
    EXPECT_EQ(receive_frame_length, kFrameCapacity);
    EXPECT_EQ(com_idle, 1);
    EXPECT_EQ(recieveLedON, 1); // its first 57 bytes are a good monitor reply
}

TEST_F(Reception, OnePollTakesAtMost1024BytesOfTheQueue) {
    fakeport::Feed(Bytes(1500, 0x55));
    stepAfter(0);
    // 1024 read: 199 kept, the other 825 dropped, each emptying the queue.
    EXPECT_EQ(receive_leng, 1500);
    EXPECT_EQ(receive_count, kFrameCapacity);
    EXPECT_EQ(fakeport::FlushInCount(), 1024 - kFrameCapacity);
    EXPECT_EQ(fakeport::Queued(), 0u);
}

struct FailureCase {
    const char* name;
    void (*script)(int code);
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadFailure : public Reception, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReadFailure, ShowsOneBoxAndCountsThePortClosedWithTheLineStillClaimed) {
    GetParam().script(-12);
    stepAfter(0);
    EXPECT_EQ(boxes(), (std::vector<Box>{{"Error", "Com Read failed! "}}));
    EXPECT_EQ(comConfigure_success_flag, 0);
    EXPECT_EQ(com_idle, 0);
    EXPECT_EQ(fakeport::FlushOutCount(), 2);
    // From now on the worker runs closed-port passes: no port operation at all.
    const auto calls = fakeport::Calls().size();
    testclock::Advance(5000);
    EXPECT_EQ(RS232COMThreadPass(), 0);
    EXPECT_EQ(fakeport::Calls().size(), calls);
    EXPECT_EQ(com_idle, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFailure,
                         ::testing::Values(FailureCase{"Read", fakeport::ScriptReadFailure},
                                           FailureCase{"QueueLength",
                                                       fakeport::ScriptInQLenFailure}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Reception, ARejectedReplyFreesTheLineAndDarkensTheLamp) {
    recieveLedON = 1;
    Bytes reply = readReply(kMonitorWords, 1);
    reply[10] ^= 0xFF; // bad CRC
    fakeport::Feed(reply);
    stepAfter(0);
    stepAfter(100);
    stepAfter(201);
    EXPECT_EQ(com_idle, 1);
    EXPECT_EQ(recieveLedON, 0);
    EXPECT_EQ(dataItemOR[5].value, 5.0);
}

} // namespace
