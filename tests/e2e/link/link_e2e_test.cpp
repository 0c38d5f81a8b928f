// The link worker on its own thread against the simulated controller on a pseudo-terminal
// pair, through the real serial-port library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "link/dataitem.h"
#include "link/handover.h"
#include "link/modbusCRC.h"
#include "link/rs232.h"
#include "platform/rs232/rs232.h"
#include "platform/runtime/runtime.h"
#include "testsupport/screen/recording_screen.h"
#include "testsupport/sim/simprocess.h"

namespace {

using namespace std::chrono_literals;

constexpr int kPort = 5;
constexpr std::uint16_t kAccess = 0x1234;
const std::string kPoll = "^REQ fn=3 reg=2748 count=26$";

// The link's boxes and lamps; a box is closed at once.
testscreen::RecordingScreen screen;

// Waits until done() holds, within bound.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class LinkE2e : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { SetLinkScreen(&screen); }

    void SetUp() override {
        screen.Reset();
        resetLinkState();
        resetLinkWorkerState();
        fillDataItems(kAccess);
    }

    void TearDown() override {
        if (worker_ != 0) {
            RS232COMThreadStop = 1;
            // Joining a worker that never ends would hang the whole run.
            const bool ended = waitUntil([] { return RS232COMThreadStatue == 1; });
            EXPECT_TRUE(ended) << "the link worker did not end";
            if (ended) {
                JoinThread(worker_);
            }
        }
        if (comConfigure_success_flag == 1 || opened_) {
            CloseCom(kPort);
        }
    }

    // Starts the simulator and the worker, then opens the port as the port dialog does: with
    // the worker held between two passes.
    // Commands go to the simulator before the port opens.
    void start(std::vector<std::string> options = {}, std::vector<std::string> commands = {}) {
        options.insert(options.end(), {"--baud", "115200", "--parity", "none", "--access-value",
                                       std::to_string(kAccess)});
        sim_ = std::make_unique<sim::SimProcess>(options);
        for (const std::string& c : commands) {
            ASSERT_TRUE(sim_->command(c)) << c;
        }
        ASSERT_EQ(setenv(("CONSOLE_COM" + std::to_string(kPort)).c_str(), sim_->port().c_str(), 1),
                  0);
        worker_ = CreateThread(nullptr, 0, RS232COMThread, nullptr, 0, nullptr);
        ASSERT_NE(worker_, 0);
        SuspendThread(worker_);
        const int opened = OpenComConfig(kPort, "", 115200, 0, 8, 1, 1024, 1024);
        const std::string why = opened == 0 ? "" : GetRS232ErrorString(ReturnRS232Err());
        if (opened == 0) {
            opened_ = true;
            FlushInQ(kPort);
            SetComTime(kPort, 5.0);
            active_comselect = kPort;
            comConfigure_success_flag = 1;
        }
        // Resumed before any check: a worker left held would never end.
        ResumeThread(worker_);
        ASSERT_EQ(opened, 0) << why;
    }

    // Waits for the link to come up: acknowledged and polling.
    void waitPolling() {
        ASSERT_TRUE(sim_->waitFor(kPoll, 8s)) << "no monitor poll";
        ASSERT_EQ(hci_commnication_enable, 1);
    }

    std::unique_ptr<sim::SimProcess> sim_;
    HANDLE worker_ = 0;
    bool opened_ = false;
};

TEST_F(LinkE2e, AccessWriteUntilAcknowledgedThenPagesInOrderThenThePoll) {
    start({}, {"fault silence 1"}); // the first access write goes unanswered
    ASSERT_TRUE(sim_->waitFor("^ACK access$", 8s));
    ASSERT_TRUE(sim_->waitFor(kPoll, 8s));
    const std::string reqs[] = {"REQ fn=6 reg=4039",          "FAULT kind=silence",
                                "REQ fn=6 reg=4039",          "ACK access",
                                "REQ fn=3 reg=2548 count=15", "REQ fn=3 reg=2568 count=6",
                                "REQ fn=3 reg=2588 count=16", "REQ fn=3 reg=2608 count=6",
                                "REQ fn=3 reg=2628 count=11", "REQ fn=3 reg=2648 count=15",
                                "REQ fn=3 reg=2748 count=26"};
    std::size_t at = 0;
    for (const std::string& want : reqs) {
        const auto& lines = sim_->lines();
        while (at < lines.size() && lines[at].rfind("REQ", 0) != 0 &&
               lines[at].rfind("FAULT", 0) != 0 && lines[at].rfind("ACK", 0) != 0) {
            ++at;
        }
        ASSERT_LT(at, lines.size()) << "missing " << want;
        EXPECT_EQ(lines[at].rfind(want, 0), 0u) << "line " << at << ": " << lines[at];
        ++at;
    }
    // The poll goes on, and the pages hold the controller's values.
    const std::size_t seen = sim_->count(kPoll);
    EXPECT_TRUE(waitUntil([&] { return sim_->count(kPoll) >= seen + 3; }));
    const auto raw = sim_->get(2548);
    ASSERT_TRUE(raw);
    EXPECT_EQ(dataItem1[0].value, static_cast<double>(static_cast<std::int16_t>(*raw)));
    EXPECT_TRUE(screen.Boxes().empty());
}

TEST_F(LinkE2e, AWriteReachesTheRegisterAsItsLow16Bits) {
    start();
    waitPolling();
    requestWrite(dataItem1[3], -5.0);
    requestWrite(dataItem5[8], 70000.0);
    ASSERT_TRUE(sim_->waitFor("^REQ fn=6 reg=2551 value=65531$", 5s));
    ASSERT_TRUE(sim_->waitFor("^REQ fn=6 reg=2636 value=4464$", 5s));
    EXPECT_EQ(sim_->get(2551), std::optional<std::uint16_t>(0xFFFB));
    EXPECT_EQ(sim_->get(2636), std::optional<std::uint16_t>(0x1170));
}

struct FaultCase {
    const char* name;
    const char* kind;
};
// Test names show the case's name, not the bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkFault : public LinkE2e, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LinkFault, ARejectedOrMissingReplyChangesNothingAndTheLinkGoesOn) {
    start();
    waitPolling();
    for (DataItem& d : dataItem2) {
        d.value = -999.0;
        d.updated = 0;
    }
    const std::string kind = GetParam().kind;
    ASSERT_TRUE(sim_->command("fault " + kind + " 3"));
    dataItem2[0].read_request = 1; // the page read goes out among the faulted requests
    ASSERT_TRUE(sim_->waitFor("^REQ fn=3 reg=2568 count=6$", 5s));
    const std::size_t from = sim_->lines().size();
    ASSERT_TRUE(waitUntil([&] { return sim_->count("^FAULT kind=" + kind + "$") >= 3; }, 10s));
    for (const DataItem& d : dataItem2) {
        EXPECT_EQ(d.value, -999.0);
        EXPECT_EQ(d.updated, 0);
    }
    // After the faults the poll is answered again and stored.
    dataItemOR[0].updated = 0;
    EXPECT_TRUE(sim_->waitFor(kPoll, 5s, from));
    EXPECT_TRUE(waitUntil([] { return dataItemOR[0].updated == 1; }));
    EXPECT_EQ(comConfigure_success_flag, 1);
    EXPECT_TRUE(screen.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkFault,
                         ::testing::Values(FaultCase{"Silence", "silence"},
                                           FaultCase{"Exception", "exception2"},
                                           FaultCase{"BadCrc", "badcrc"}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Bytes that nobody asked for ---------------------------------------------------------

// A reply to the read of page BASIC (15 registers from 2548) carrying the simulator's marker
// 0x7A7A in every register, as hex for its "send" command.
std::string strayPageReplyHex() {
    unsigned char frame[5 + 2 * 15] = {1, 3, 30};
    for (int i = 0; i < 15; ++i) {
        frame[3 + 2 * i] = 0x7A;
        frame[4 + 2 * i] = 0x7A;
    }
    const int crc = modrtuChecksum(frame, 33);
    frame[33] = static_cast<unsigned char>(crc >> 8);
    frame[34] = static_cast<unsigned char>(crc & 0xFF);
    std::string hex;
    char digits[3];
    for (const unsigned char b : frame) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        hex += digits;
    }
    return hex;
}

constexpr double kStrayMarker = 0x7A7A;

struct UnaskedCase {
    const char* name;
    std::vector<std::string> options;
    const char* fault; // given to the first read; "" for none
    bool send;         // the test sends a stray frame itself
};
void PrintTo(const UnaskedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnaskedBytes : public LinkE2e, public ::testing::WithParamInterface<UnaskedCase> {
  protected:
    // Reads page BASIC once and waits until the line is free again.
    void readPage1() {
        const std::size_t from = sim_->lines().size();
        dataItem1[0].updated = 0;
        dataItem1[0].read_request = 1;
        ASSERT_TRUE(sim_->waitFor("^REQ fn=3 reg=2548 count=15$", 3s, from));
        ASSERT_TRUE(waitUntil([] { return com_idle == 1; }, 4s));
    }
};

// Bytes that arrive while no request is outstanding (a late reply, a second copy of one,
// another device's frame) are never taken for the reply to the next request.
TEST_P(UnaskedBytes, AreNeverReadAsTheReplyToTheNextRequest) {
    dataItemOR[0].read_request = 0; // no poll: the link is quiet between the test's reads
    dataItem6[0].updated = 0;
    start(GetParam().options);
    ASSERT_TRUE(waitUntil([] { return dataItem6[0].updated == 1 && com_idle == 1; }, 8s))
        << "the pages were not read";

    ASSERT_TRUE(sim_->command("set 2548 1111"));
    const std::size_t from = sim_->lines().size();
    if (*GetParam().fault != '\0') {
        ASSERT_TRUE(sim_->command(std::string("fault ") + GetParam().fault + " 1"));
    }
    readPage1();
    if (GetParam().send) {
        ASSERT_TRUE(sim_->command("send " + strayPageReplyHex()));
    }
    // The unasked bytes arrive while the line is free: the simulator tells when they have left.
    const std::string left = GetParam().send ? std::string("^CTL send bytes=")
                                             : std::string("^SENT kind=") + GetParam().fault;
    ASSERT_TRUE(sim_->waitFor(left, 6s, from)) << "the unasked bytes never left";

    ASSERT_TRUE(sim_->command("set 2548 2222"));
    readPage1();
    ASSERT_TRUE(waitUntil([] { return dataItem1[0].updated == 1; }, 3s));
    EXPECT_EQ(dataItem1[0].value, 2222.0) << "a value nobody asked for was stored";
    for (const DataItem& d : dataItem1) {
        EXPECT_NE(d.value, kStrayMarker);
    }
    EXPECT_TRUE(screen.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnaskedBytes,
    ::testing::Values(UnaskedCase{"LateReply", {}, "late", false},
                      UnaskedCase{"SecondCopy", {"--duplicate-gap-ms", "1000"}, "duplicate", false},
                      UnaskedCase{
                          "StrayFrameAfterTheReply", {"--stray-gap-ms", "1000"}, "stray", false},
                      UnaskedCase{"AnotherDevicesFrame", {}, "", true}),
    [](const auto& p) { return std::string(p.param.name); });

// What acknowledges the access write is a well-formed function-6 reply to it: a controller that
// answers with the echo of another register is heard, and the parameter traffic begins.
TEST_F(LinkE2e, AnEchoOfAnotherRegisterAcknowledgesTheAccessWrite) {
    start({"--fault", "wrongecho"});
    ASSERT_TRUE(waitUntil([] { return hci_commnication_enable == 1; }, 10s))
        << "the access write was not acknowledged";
    EXPECT_TRUE(waitUntil([this] { return sim_->count("^REQ fn=3 ") >= 1; }, 10s));
    EXPECT_EQ(sim_->count("^REQ fn=6 reg=4039"), 1u);
    EXPECT_TRUE(screen.Boxes().empty());
}

TEST_F(LinkE2e, AVanishedLineShowsOneBoxAndTheWorkerKeepsRunningClosedPortPasses) {
    start();
    waitPolling();
    sim_->stop();
    ASSERT_TRUE(waitUntil([] { return !screen.Boxes().empty(); }));
    const auto box = screen.Boxes().front();
    EXPECT_EQ(box.title, "Error");
    EXPECT_TRUE(box.text == "Com Read failed! " || box.text == "Com write failed! ") << box.text;
    EXPECT_TRUE(waitUntil([] { return comConfigure_success_flag == 0; }));
    // Closed-port passes mark the pages again; no further box.
    dataItem3[0].read_request = 0;
    EXPECT_TRUE(waitUntil([] { return dataItem3[0].read_request == 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(screen.Boxes().size(), 1u);
    EXPECT_EQ(RS232COMThreadStatue, 0);
}

} // namespace
