// Reception: frame end by silence, the reply limit, oversize frames, read failures, the
// receive lamp and the fatal port-error box.
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>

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

// ---- A write that the controller refused or never answered ---------------------------------

struct UnansweredCase {
    const char* name;
    std::optional<Bytes> reply; // none: the controller stays silent
    bool readAgain;             // the write's page is read again
};
void PrintTo(const UnansweredCase& c, std::ostream* os) {
    *os << c.name;
}

// Register 2592 (page 3, record 4) holds 1000 in the controller; the operator asked for 999.
const Bytes kWrite999 = writeFrame(2592, 999);

Bytes spoiled(Bytes frame) {
    frame.back() ^= 0xFF;
    return frame;
}

class UnansweredWrite : public LinkStep, public ::testing::WithParamInterface<UnansweredCase> {
  protected:
    void SetUp() override {
        LinkStep::SetUp();
        for (const PageTable& t : kPageTables) {
            t.items[0].read_request = 0;
        }
        dataItem3[4].value = 999.0;
        dataItem3[4].write_request = 1;
        RS232Send();
        ASSERT_EQ(fakeport::Frames(), std::vector<Bytes>{kWrite999});
    }
};

// The page then shows what the controller holds, not the entry that it refused; nothing else
// changes on the wire: the write is not repeated and no box is shown.
TEST_P(UnansweredWrite, ReadsItsPageAgainUnlessTheControllerEchoedIt) {
    if (GetParam().reply) {
        fakeport::Feed(*GetParam().reply);
    }
    stepAfter(0);
    for (int step = 0; step < 30 && com_idle == 0; ++step) {
        stepAfter(100);
    }
    ASSERT_EQ(com_idle, 1);
    EXPECT_EQ(dataItem3[0].read_request, GetParam().readAgain ? 1 : 0);
    for (const PageTable& t : kPageTables) {
        if (t.items != dataItem3) {
            EXPECT_EQ(t.items[0].read_request, 0);
        }
    }
    RS232Send();
    EXPECT_EQ(fakeport::Frames().back(), GetParam().readAgain ? readFrame(2588, 16) : kPoll);
    EXPECT_TRUE(boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, UnansweredWrite,
    ::testing::Values(UnansweredCase{"Echo", kWrite999, false},
                      UnansweredCase{"IllegalDataValue", withCrc({1, 0x86, 3}), true},
                      UnansweredCase{"SlaveDeviceFailure", withCrc({1, 0x86, 4}), true},
                      UnansweredCase{"EchoWithBadCrc", spoiled(kWrite999), true},
                      UnansweredCase{"AnotherSlave", withCrc({2, 6, 0x0A, 0x20, 0x03, 0xE7}), true},
                      UnansweredCase{"Silence", std::nullopt, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Reception, AnUnansweredAccessWriteMarksNoPage) {
    for (const PageTable& t : kPageTables) {
        t.items[0].read_request = 0;
    }
    com_idle = 1;
    ASSERT_TRUE(claimLine());
    ASSERT_EQ(send_1frame(6, kAccessRegister, kAccess), 0);
    fakeport::Feed(withCrc({1, 0x86, 1}));
    stepAfter(0);
    for (int step = 0; step < 30 && com_idle == 0; ++step) {
        stepAfter(100);
    }
    ASSERT_EQ(com_idle, 1);
    for (const PageTable& t : kPageTables) {
        EXPECT_EQ(t.items[0].read_request, 0);
    }
}

// ---- The line between reception and another thread's claim ---------------------------------

// A frame that ends in the very step in which its request is given up is parsed against that
// request, and the step frees the line once: a claim that another thread makes meanwhile (the
// access timer) waits until the step is over, and reception keeps it until its own reply.
TEST_F(Reception, AClaimMadeDuringAStepIsNotFreedByThatStep) {
    stepAfter(0); // the reply clock starts
    fakeport::Feed(readReply(kMonitorWords, 500));
    stepAfter(1800);
    stepAfter(100); // the silence starts
    std::thread timer;
    int sent = -2;
    fakeport::OnCall([&](const char* name) {
        if (std::strcmp(name, "ComRd") == 0 && !timer.joinable()) {
            timer =
                std::thread([&] { sent = claimLineAndSend_1frame(6, kAccessRegister, kAccess); });
        }
    });
    stepAfter(201); // 201 ms of silence and 2101 ms on the reply clock: both end here
    fakeport::OnCall(nullptr);
    ASSERT_TRUE(timer.joinable());
    timer.join();
    EXPECT_EQ(dataItemOR[0].value, 500.0) << "the frame was parsed against the poll";
    EXPECT_EQ(recieveLedON, 1);
    ASSERT_EQ(sent, 0);
    EXPECT_EQ(fakeport::Frames().back(), kAccessWrite);
    EXPECT_EQ(com_idle, 0) << "the timer's claim";

    hci_commnication_enable = 0;
    stepAfter(0);
    stepAfter(100);
    EXPECT_EQ(com_idle, 0) << "reception waits for the timer's reply";
    fakeport::Feed(kAccessWrite);
    for (int step = 0; step < 5 && com_idle == 0; ++step) {
        stepAfter(100);
    }
    EXPECT_EQ(com_idle, 1);
    EXPECT_EQ(hci_commnication_enable, 1) << "the timer's reply was read as its own";
}

// Each party's step on the line holds the line's lock at every port call: reception from its
// poll to its hand-over, the access timer from its claim through its discard and its write.
// So no poll can fall between a claim and its write, and nothing can claim and write between
// a poll and the request that the polled bytes are checked against.
TEST_F(Reception, NoOtherPartyCanStepOnTheLineDuringAPortCallOfAStep) {
    std::vector<std::string> unlocked;
    fakeport::OnCall([&](const char* name) {
        bool locked = false;
        std::thread other([&] {
            locked = !modbus_line_mutex.try_lock();
            if (!locked) {
                modbus_line_mutex.unlock();
            }
        });
        other.join();
        if (!locked) {
            unlocked.emplace_back(name);
        }
    });
    fakeport::Feed(readReply(kMonitorWords, 1));
    stepAfter(0);
    stepAfter(100);
    stepAfter(201);
    ASSERT_EQ(com_idle, 1);
    EXPECT_EQ(claimLineAndSend_1frame(6, kAccessRegister, kAccess), 0);
    fakeport::OnCall(nullptr);
    EXPECT_TRUE(unlocked.empty()) << unlocked.front();
    EXPECT_EQ(fakeport::Calls().size(), 11u);
}

} // namespace
