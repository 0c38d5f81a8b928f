// The link worker's passes: closed-port passes, the access cycle, the transmit lamp's blink
// rule, and the ways out of its loop.
#include <ostream>

#include "link_step.h"

namespace {

class Worker : public LinkStep {
  protected:
    // One pass and the clock of its 100 ms sleep; the transmit lamp after the pass.
    static int pass() {
        EXPECT_EQ(RS232COMThreadPass(), 0);
        testclock::Advance(100);
        return lamp(LinkLamp::Transmit);
    }
};

TEST_F(Worker, ClosedPortPassesMarkThePagesAndTouchNothingElse) {
    comConfigure_success_flag = 0;
    for (const PageTable& t : kPageTables) {
        t.items[0].read_request = 0;
    }
    dataItemOR[0].read_request = 0;
    com_idle = 0;
    tx_package_flag_send = 1;
    setLamp(LinkLamp::Transmit, 1);
    setLamp(LinkLamp::Recieve, 1);
    pass();
    pass();
    for (const PageTable& t : kPageTables) {
        EXPECT_EQ(t.items[0].read_request, 1);
    }
    EXPECT_EQ(dataItemOR[0].read_request, 0);
    EXPECT_TRUE(fakeport::Calls().empty());
    EXPECT_EQ(lamp(LinkLamp::Transmit), 1);
    EXPECT_EQ(lamp(LinkLamp::Recieve), 1);
    EXPECT_EQ(com_idle, 0);
    EXPECT_EQ(tx_package_flag_send, 1); // waits for the next open-port pass
    comConfigure_success_flag = 1;
    pass();
    EXPECT_EQ(tx_package_flag_send, 0);
}

TEST_F(Worker, TransmitLampBlinksTwoLitThenThreeLitInEveryElevenPasses) {
    std::vector<int> lit;
    for (int i = 0; i < 24; ++i) {
        lit.push_back(pass());
    }
    const std::vector<int> expected = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                       1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
    EXPECT_EQ(lit, expected);
}

TEST_F(Worker, SendsTheAccessWriteUntilItIsAcknowledgedThenReadsThePages) {
    hci_commnication_enable = 0;
    const std::int32_t start = cvi::clock();
    EXPECT_EQ(pass(), 1); // the write goes out after 100 ms; the lamp shows it
    EXPECT_EQ(fakeport::Frames(), std::vector<Bytes>{kAccessWrite});
    EXPECT_EQ(cvi::elapsedMs(start, cvi::clock()), 200);
    EXPECT_EQ(pass(), 0);

    // Silence: the request is given up after more than 2000 ms and the write goes again.
    int passes = 0;
    while (fakeport::Frames().size() < 2 && passes < 40) {
        pass();
        ++passes;
    }
    EXPECT_EQ(passes, 21);
    EXPECT_TRUE(boxes().empty());

    // The controller echoes it: acknowledged, and the next pass runs the schedule.
    fakeport::Feed(kAccessWrite);
    passes = 0;
    while (hci_commnication_enable == 0 && passes < 10) {
        pass();
        ++passes;
    }
    ASSERT_EQ(hci_commnication_enable, 1);
    pass();
    EXPECT_EQ(fakeport::Frames(),
              (std::vector<Bytes>{kAccessWrite, kAccessWrite, readFrame(2548, 15)}));
}

// Another controller may be on the line after an opening: the acknowledgement of the one
// before counts for nothing. A controller that refuses access gets access writes only, however
// often it answers, and the schedule runs once it acknowledges.
TEST_F(Worker, EveryOpeningWaitsForTheAcknowledgementOfTheControllerNowOnTheLine) {
    ASSERT_EQ(hci_commnication_enable, 1);
    dataItem2[1].write_request = 1; // an OK press waits to go out
    linkPortOpened();
    EXPECT_EQ(hci_commnication_enable, 0);

    const Bytes refused = withCrc({1, 0x86, 1});
    for (int answer = 0; answer < 3; ++answer) {
        const std::size_t before = fakeport::Frames().size();
        int passes = 0;
        while (fakeport::Frames().size() == before && passes < 40) {
            pass();
            ++passes;
        }
        ASSERT_EQ(fakeport::Frames().size(), before + 1);
        EXPECT_EQ(fakeport::Frames().back(), kAccessWrite);
        fakeport::Feed(refused);
    }
    for (int i = 0; i < 6; ++i) {
        pass(); // the refusal is parsed; the access write goes out again
    }
    EXPECT_EQ(hci_commnication_enable, 0);
    for (const Bytes& frame : fakeport::Frames()) {
        EXPECT_EQ(frame, kAccessWrite) << "parameter traffic to a controller that refused access";
    }

    fakeport::Feed(kAccessWrite);
    int passes = 0;
    while (hci_commnication_enable == 0 && passes < 10) {
        pass();
        ++passes;
    }
    ASSERT_EQ(hci_commnication_enable, 1);
    pass();
    EXPECT_EQ(fakeport::Frames().back(), writeFrame(2569, static_cast<int>(dataItem2[1].value)));
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Worker, AFailedScheduleWriteStillBlinksAndReceivesInThatPass) {
    fakeport::ScriptWriteResults({-9});
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(boxes(), (std::vector<Box>{{"Error", "Com write failed! "}}));
    EXPECT_EQ(comConfigure_success_flag, 0);
    EXPECT_EQ(sendLedON, 1);
    EXPECT_EQ(com_idle, 0);
    EXPECT_EQ(fakeport::Calls(), (std::vector<std::string>{"FlushInQ", "ComWrt", "FlushInQ",
                                                           "GetInQLen", "ComRd", "FlushOutQ"}));
}

struct EndCase {
    const char* name;
    int writeResult; // of the access write; 0: none is scripted
    int stop;
    int result;
    std::vector<Box> boxes;
};
// Test names show the case, not the bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class WorkerEnd : public Worker, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WorkerEnd, EndsWithItsResultAndItsEndedFlag) {
    hci_commnication_enable = 0;
    if (GetParam().writeResult != 0) {
        fakeport::ScriptWriteResults({GetParam().writeResult});
    }
    RS232COMThreadStop = GetParam().stop;
    EXPECT_EQ(RS232COMThread(nullptr), GetParam().result);
    EXPECT_EQ(RS232COMThreadStatue, 1);
    EXPECT_EQ(boxes(), GetParam().boxes);
    if (GetParam().result == -1) {
        EXPECT_EQ(com_idle, 0);
        EXPECT_EQ(comConfigure_success_flag, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerEnd,
    ::testing::Values(EndCase{"StopRequest", 0, 1, 0, {}},
                      EndCase{"FailedAccessWrite", -9, 0, -1, {{"Error", "Com write failed 11! "}}},
                      EndCase{"ShortAccessWrite", 3, 0, -1, {{"Error", "Com write failed 11! "}}}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
