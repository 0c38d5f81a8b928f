// The simulated controller as a libmodbus master and a raw serial line see it.

#include "testsupport/sim/simprocess.h"
#include "testsupport/wait/wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <modbus.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Works bit by bit from the low end, as Modbus RTU defines its checksum: start at 0xFFFF, fold
// each byte into the low half, then shift right eight times, applying 0xA001 whenever a 1 falls
// out. Over the first six bytes of kMonitorPoll it gives 0x3D06, which goes on the wire as 06 3D.
uint16_t crc16(const uint8_t* data, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ data[i]);
        for (int b = 0; b < 8; ++b) {
            crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
    }
    return crc;
}

// A frame whose last two bytes are its CRC, low byte first.
bool crcOk(const Bytes& f, size_t length) {
    // The lower bound keeps length - 2 from wrapping around, since size_t is unsigned; the second
    // test keeps the CRC loop and both index accesses inside the buffer. A reply that is too short
    // therefore counts as a bad CRC instead of being read past its end.
    if (length < 3 || f.size() < length) {
        return false;
    }
    const uint16_t crc = crc16(f.data(), length - 2);
    return f[length - 2] == (crc & 0xFF) && f[length - 1] == (crc >> 8);
}

// The frame with its CRC appended.
Bytes withCrc(Bytes f) {
    const uint16_t crc = crc16(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(crc & 0xFF));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    return f;
}

// Function 6 to a register.
Bytes writeRequest(uint16_t reg, uint16_t value) {
    // Register and value go out high byte first, while withCrc puts the CRC low byte first.
    // Register 2654 is 0x0A5E and becomes 0A 5E. A normal reply to function 6 repeats the request,
    // so tests also use this frame as the expected answer.
    return withCrc({0x01, 0x06, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg & 0xFF),
                    static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
}

// Function 3 from register 0x0ABC (2748) for 0x001A (26) registers, CRC included. A full answer
// has 57 bytes: address, function, byte count, 52 data bytes and two CRC bytes.
const Bytes kMonitorPoll = {0x01, 0x03, 0x0A, 0xBC, 0x00, 0x1A, 0x06, 0x3D};

// A libmodbus master on the simulator's port.
class Master {
  public:
    explicit Master(const std::string& port)
        : ctx_(modbus_new_rtu(port.c_str(), 19200, 'O', 8, 1)) {
        EXPECT_NE(ctx_, nullptr);
        modbus_set_slave(ctx_, 1);
        // One second and no microseconds: a request that gets no answer fails after that time
        // instead of blocking the test.
        modbus_set_response_timeout(ctx_, 1, 0);
        EXPECT_EQ(modbus_connect(ctx_), 0) << modbus_strerror(errno);
    }
    ~Master() {
        // Closing needs the context, so it has to come before the free.
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    // Result of the read, errno on failure.
    int read(int reg, int count, uint16_t* dest) {
        // libmodbus returns the number of registers read, or -1 with errno set. An exception reply
        // also arrives as an errno value, such as EMBXILADD for an illegal address, so tests can
        // compare the result with 0 or with the expected exception.
        return modbus_read_registers(ctx_, reg, count, dest) == count ? 0 : errno;
    }
    int write(int reg, uint16_t value) {
        return modbus_write_register(ctx_, reg, value) == 1 ? 0 : errno;
    }

  private:
    modbus_t* ctx_;
};

// The port opened raw: requests go out byte for byte and replies are read as they come.
class RawLine {
  public:
    explicit RawLine(const std::string& port) : fd_(open(port.c_str(), O_RDWR | O_NOCTTY)) {
        EXPECT_GE(fd_, 0);
        termios t{};
        tcgetattr(fd_, &t);
        // Without raw mode the terminal layer could echo bytes, translate carriage returns and
        // newlines, or hold input back until a line ends, any of which would corrupt binary
        // frames. O_NOCTTY above keeps the port from becoming the test's controlling terminal.
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~RawLine() { close(fd_); }
    // Writes the request, then collects what comes back (see collect).
    Bytes exchange(const Bytes& request, std::chrono::milliseconds idle = 300ms) {
        EXPECT_EQ(::write(fd_, request.data(), request.size()),
                  static_cast<ssize_t>(request.size()));
        return collect(idle);
    }
    // Collects bytes until `idle` passes without one (at most 3 s).
    Bytes collect(std::chrono::milliseconds idle = 300ms) {
        Bytes reply;
        const auto end = std::chrono::steady_clock::now() + 3s;
        pollfd p{fd_, POLLIN, 0};
        // Each poll starts a fresh idle period, so a reply sent in pieces is joined as long as its
        // pauses stay shorter than idle. The same period limits the wait for the first byte, so a
        // silent line yields an empty result. The 3 s limit is checked only between polls and
        // stops a line that never falls quiet.
        while (std::chrono::steady_clock::now() < end &&
               poll(&p, 1, static_cast<int>(idle.count())) > 0) {
            uint8_t buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            reply.insert(reply.end(), buf, buf + n);
        }
        return reply;
    }

  private:
    int fd_;
};

TEST(ControllerSim, ServesReadsAndWritesToALibmodbusMaster) {
    sim::SimProcess sim({"--frozen", "--tick-ms", "20"});
    // Declared after the simulator and so destroyed before it: the port is closed while the
    // simulator object still exists. The other tests keep this order too.
    Master master(sim.port());

    uint16_t monitor[26] = {};
    ASSERT_EQ(master.read(2748, 26, monitor), 0);
    // The scale puts 600 V at a raw value of 32767, so a raw 2621 reads as about 47.99 V. The
    // tolerance accepts 47 to 49 V.
    EXPECT_NEAR(monitor[1] * 600.0 / 32767, 48.0, 1.0); // battery voltage
    EXPECT_GE(monitor[6], 25);                          // controller temperature
    EXPECT_LE(monitor[6], 40);
    ASSERT_TRUE(sim.waitFor("^REQ fn=3 reg=2748 count=26$"));

    ASSERT_EQ(master.write(2654, 1), 0);
    ASSERT_TRUE(sim.waitFor("^REQ fn=6 reg=2654 value=1$"));
    uint16_t value = 0;
    ASSERT_EQ(master.read(2654, 1, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(sim.get(2654), 1);

    // Registers outside 2548..2773 and 4039 do not exist.
    struct Case {
        int reg, count;
    };
    // The cases probe both edges of the ranges: 2547 lies just below, five registers from 2770
    // reach 2774, and two from 4039 run into 4040. A block that is only partly valid is refused as
    // a whole.
    for (Case c : {Case{2547, 1}, Case{2770, 5}, Case{4000, 1}, Case{4039, 2}}) {
        std::vector<uint16_t> dest(static_cast<size_t>(c.count));
        EXPECT_EQ(master.read(c.reg, c.count, dest.data()), EMBXILADD) << c.reg;
    }
    EXPECT_EQ(master.write(2774, 1), EMBXILADD);

    // A pinned monitor register keeps its value while the block moves.
    ASSERT_EQ(sim.command("set 2762 0x8000"), "CTL set reg=2762 value=32768");
    ASSERT_EQ(sim.command("unfreeze"), "CTL unfreeze");
    const auto end = std::chrono::steady_clock::now() + 3s;
    // Waits for the motor speed to leave zero, which shows that the block is being updated. Only
    // then does an unchanged 2762 prove that the pin holds. A missing answer counts as zero and
    // keeps the loop going until its deadline.
    while (sim.get(2757).value_or(0) == 0 && std::chrono::steady_clock::now() < end) {
    }
    ASSERT_NE(sim.get(2757), 0) << "the motor speed never moved";
    ASSERT_EQ(master.read(2762, 1, &value), 0);
    EXPECT_EQ(value, 0x8000);
    // Released, it follows the motion again (error word 1 is 0 or 0x0010).
    ASSERT_EQ(sim.command("release 2762"), "CTL release reg=2762");
    EXPECT_TRUE(testwait::waitFor([&] { return sim.get(2762) != 0x8000; }, 3s));
    EXPECT_EQ(sim.stop(), 0);
}

TEST(ControllerSim, AcknowledgesOnlyTheAccessValueAndNeverLogsIt) {
    sim::SimProcess sim({"--access-value", "0x1D2C"});
    Master master(sim.port());
    EXPECT_EQ(master.write(4039, 0x1D2C), 0);
    ASSERT_TRUE(sim.waitFor("^ACK access$"));
    EXPECT_EQ(master.write(4039, 7), EMBXILVAL);
    ASSERT_TRUE(sim.waitFor("^NAK access$"));
    // Starts at 1 so that the 0 expected below can only have come from the reply: the register
    // does not give the access value back.
    uint16_t value = 1;
    ASSERT_EQ(master.read(4039, 1, &value), 0);
    EXPECT_EQ(value, 0);
    // Both the accepted and the refused write are logged with the value hidden. The next check
    // looks for 0x1D2C in decimal (7468) and in hex with either letter case.
    EXPECT_EQ(sim.count("4039 value=<hidden>"), 2u);
    EXPECT_EQ(sim.count("7468|1D2C|1d2c"), 0u);
    EXPECT_EQ(sim.command("quit"), "CTL quit");
    EXPECT_EQ(sim.stop(), 0);
}

TEST(ControllerSim, InjectsFaultsOnTheWire) {
    sim::SimProcess sim({"--frozen"});
    RawLine line(sim.port());
    // The reference for the comparisons below. Byte-for-byte equality works only because --frozen
    // keeps the monitor registers still between polls.
    const Bytes good = line.exchange(kMonitorPoll);
    ASSERT_EQ(good.size(), 57u);
    ASSERT_TRUE(crcOk(good, good.size()));

    struct Case {
        const char* fault;
        std::function<void(const Bytes&)> check;
    };
    // Builds a check for an exception reply: address, function 3 with its top bit set (0x83), the
    // code, and two CRC bytes. An ASSERT inside a check leaves only that lambda, so the loop goes
    // on to the remaining faults.
    auto exception = [](uint8_t code) {
        return [code](const Bytes& r) {
            ASSERT_EQ(r.size(), 5u);
            EXPECT_EQ(r[0], 1);
            EXPECT_EQ(r[1], 0x83);
            EXPECT_EQ(r[2], code);
            EXPECT_TRUE(crcOk(r, 5));
        };
    };
    const Case cases[] = {
        {"exception1", exception(1)},
        {"exception4", exception(4)},
        {"badcrc",
         [&](const Bytes& r) {
             ASSERT_EQ(r.size(), 57u);
             EXPECT_FALSE(crcOk(r, 57));
             // Everything but the last byte must match, so the damage is confined to the CRC.
             EXPECT_TRUE(std::equal(r.begin(), r.end() - 1, good.begin()));
         }},
        {"garbage",
         [&](const Bytes& r) {
             ASSERT_GT(r.size(), 57u);
             EXPECT_NE(r[0], 1);
             // Compared from the end, because the number of junk bytes in front of the intact
             // reply is not fixed.
             EXPECT_TRUE(std::equal(good.begin(), good.end(), r.end() - 57));
         }},
        {"oversize",
         [&](const Bytes& r) {
             ASSERT_EQ(r.size(), 230u);
             EXPECT_TRUE(std::equal(good.begin(), good.end(), r.begin()));
         }},
        {"split", [&](const Bytes& r) { EXPECT_EQ(r, good); }},
        {"wrongecho", [&](const Bytes& r) { EXPECT_EQ(r, good); }}, // it spoils writes only
        {"silence", [](const Bytes& r) { EXPECT_TRUE(r.empty()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Taken before the command, so that the wait below looks only at lines logged for this
        // case.
        const size_t from = sim.lines().size();
        ASSERT_TRUE(sim.command(std::string("fault ") + c.fault));
        c.check(line.exchange(kMonitorPoll));
        EXPECT_TRUE(sim.waitFor(std::string("^FAULT kind=") + c.fault + "$", 1s, from));
    }
    // The fault was for one request only.
    EXPECT_EQ(line.exchange(kMonitorPoll), good);
}

TEST(ControllerSim, KeepsServingWhenTheConsoleReopensThePort) {
    sim::SimProcess sim({"--frozen"});
    { RawLine(sim.port()).exchange(kMonitorPoll); }
    // The temporary RawLine closes its port at the end of its statement. Waiting for the simulator
    // to notice makes the next opening a true reopening rather than an overlap with the first.
    ASSERT_TRUE(sim.waitFor("^PORT closed$"));
    RawLine again(sim.port());
    const Bytes reply = again.exchange(kMonitorPoll);
    ASSERT_EQ(reply.size(), 57u);
    EXPECT_TRUE(crcOk(reply, reply.size()));
}

TEST(ControllerSim, WrongEchoAnswersAWriteWithTheEchoOfTheNextRegister) {
    sim::SimProcess sim({"--frozen", "--access-value", "0x1D2C"});
    RawLine line(sim.port());
    struct Case {
        uint16_t reg, value;
    };
    for (Case c : {Case{2654, 1}, Case{4039, 0x1D2C}}) {
        SCOPED_TRACE(c.reg);
        ASSERT_TRUE(sim.command("fault wrongecho"));
        const Bytes reply = line.exchange(writeRequest(c.reg, c.value));
        // Only the register number differs: a write to 2654 is answered as if for 2655, with a CRC
        // that matches the altered frame. A master therefore has to compare the echo with its
        // request to notice.
        EXPECT_EQ(reply, writeRequest(static_cast<uint16_t>(c.reg + 1), c.value));
    }
    // The write itself was carried out; only its acknowledgement went astray.
    EXPECT_EQ(sim.get(2654), 1);
    // Has to come before the next exchange, which sends the access value without a fault and does
    // log the acknowledgement.
    EXPECT_EQ(sim.count("^ACK access$"), 0u);
    EXPECT_EQ(line.exchange(writeRequest(4039, 0x1D2C)), writeRequest(4039, 0x1D2C));
    EXPECT_TRUE(sim.waitFor("^ACK access$"));
}

// A duplicate's copy and a stray frame come a gap after the reply, as frames of their own.
TEST(ControllerSim, DuplicateAndStrayFollowTheReplyAGapLater) {
    // The gap is far longer than the silence that ends a collected reply.
    sim::SimProcess sim({"--frozen", "--duplicate-gap-ms", "1000", "--stray-gap-ms", "1000"});
    RawLine line(sim.port());
    const Bytes good = line.exchange(kMonitorPoll);
    ASSERT_EQ(good.size(), 57u);
    // A well-formed answer to the monitor poll: byte count 52 for 26 registers, each holding the
    // marker, high byte at even positions. With its CRC it is 57 bytes long, like the real reply,
    // so only the contents tell them apart.
    Bytes strayRead = {0x01, 0x03, 52};
    for (int i = 0; i < 52; ++i) {
        strayRead.push_back(
            static_cast<uint8_t>(i % 2 == 0 ? sim::kStrayMarker >> 8 : sim::kStrayMarker & 0xFF));
    }
    strayRead = withCrc(strayRead);
    const Bytes write = writeRequest(2654, 1);

    struct Case {
        const char* fault;
        Bytes request, reply, after;
    };
    const Case cases[] = {
        {"duplicate", kMonitorPoll, good, good},
        {"duplicate", write, write, write},
        {"stray", kMonitorPoll, good, strayRead},
        {"stray", write, write, writeRequest(2654, sim::kStrayMarker)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " after function " + std::to_string(c.request[1]));
        const size_t from = sim.lines().size();
        ASSERT_TRUE(sim.command(std::string("fault ") + c.fault));
        // The 200 ms of silence ends this collection well before the 1000 ms gap is over, so the
        // late frame cannot be joined to the reply. Waiting for the SENT line then ensures that
        // the second collection does not give up before that frame has been sent.
        EXPECT_EQ(line.exchange(c.request, 200ms), c.reply);
        ASSERT_TRUE(sim.waitFor(std::string("^SENT kind=") + c.fault +
                                    " bytes=" + std::to_string(c.after.size()) + "$",
                                3s, from));
        EXPECT_EQ(line.collect(200ms), c.after);
    }
    // The stray write's marker never reached the register.
    EXPECT_EQ(sim.get(2654), 1);
}

TEST(ControllerSim, SendsBytesOnCommandAndNeverHoldsTheMarker) {
    sim::SimProcess sim({"--frozen"});
    {
        RawLine line(sim.port());
        const Bytes frame = withCrc({0x01, 0x03, 0x02, 0x7A, 0x7A});
        ASSERT_TRUE(sim.send(frame));
        EXPECT_EQ(line.collect(), frame);
        // Each byte must be exactly two hex digits: a single digit, a 0x prefix, other letters and
        // a short second byte are all refused. A missing answer becomes an empty string, which
        // lacks the error prefix and so fails the check.
        for (const char* bad : {"send 0", "send 0x12", "send zz", "send 12 3"}) {
            EXPECT_EQ(sim.command(bad).value_or("").rfind("CTL error:", 0), 0u) << bad;
        }
        ASSERT_EQ(sim.command("set 2654 2"), "CTL set reg=2654 value=2");
        EXPECT_EQ(sim.command("set 2654 0x7A7A").value_or("").rfind("CTL error:", 0), 0u);
        EXPECT_EQ(sim.get(2654), 2);
    }
    // The inner block has closed the line by now. Once the simulator has seen that, sending must
    // report failure because nobody has the port open.
    ASSERT_TRUE(sim.waitFor("^PORT closed$"));
    EXPECT_FALSE(sim.send({0x01}));
}

TEST(ControllerSim, CountsTheRequestsAndThoseAnswered) {
    sim::SimProcess sim({"--frozen"});
    RawLine line(sim.port());
    line.exchange(kMonitorPoll);
    ASSERT_TRUE(sim.command("fault silence"));
    EXPECT_TRUE(line.exchange(kMonitorPoll).empty());
    line.exchange(kMonitorPoll);
    line.exchange(writeRequest(2654, 1));

    struct Case {
        const char* pattern;
        size_t received, answered;
    };
    // Three polls were sent and one was silenced, giving 3 received and 2 answered. The write adds
    // one to each, so all requests together come to 4 and 3. A pattern that matches nothing gives
    // zeros.
    for (Case c : {Case{"^REQ fn=3 reg=2748 count=26$", 3, 2}, Case{"^REQ fn=6 reg=2654 ", 1, 1},
                   Case{"^REQ ", 4, 3}, Case{"^REQ fn=6 reg=4039 ", 0, 0}}) {
        SCOPED_TRACE(c.pattern);
        const sim::RequestCount n = sim.requests(c.pattern);
        EXPECT_EQ(n.received, c.received);
        EXPECT_EQ(n.answered, c.answered);
    }
}

TEST(ControllerSim, AnswersEachCommandWithOneLine) {
    sim::SimProcess sim({"--frozen"});
    const auto unknown = [](const std::string& line) {
        return "CTL error: unknown command \"" + line + "\"";
    };
    struct Case {
        std::string command, answer;
    };
    // The order matters: the first case stores -32768, and the second reads the same 16 bits back
    // as 32768, using the hex form of 2654. No later set is accepted, so the register must still
    // hold 0x8000 after the loop.
    const Case cases[] = {
        {"set 2654 -32768", "CTL set reg=2654 value=-32768"},
        {"get 0x0A5E", "VAL reg=2654 value=32768"},
        {"set 2654", unknown("set 2654")},
        {"set 2654 1 2", unknown("set 2654 1 2")},
        {"set 9999 1", "CTL error: no register \"9999\""},
        {"set 2654 x", "CTL error: bad value \"x\""},
        {"set 2654 65536", "CTL error: bad value \"65536\""},
        {"get", unknown("get")},
        {"release 2654", "CTL release reg=2654"},
        {"release abc", "CTL error: no register \"abc\""},
        {"fault badcrc 0", "CTL error: bad fault \"fault badcrc 0\""},
        {"fault knob", "CTL error: bad fault \"fault knob\""},
        {"fault", unknown("fault")},
        {"freeze", "CTL freeze"},
        {"freeze now", unknown("freeze now")},
        {"unfreeze", "CTL unfreeze"},
        {"send", unknown("send")},
        {"quit now", unknown("quit now")},
        {"SET 2654 1", unknown("SET 2654 1")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim.command(c.command), c.answer) << c.command;
    }
    EXPECT_EQ(sim.get(2654), 0x8000) << "a refused set changed the register";

    // "fault none" drops the faults still pending.
    RawLine line(sim.port());
    // Three bad CRCs are queued, so the next reply would be spoiled if "fault none" left even one
    // of them pending.
    ASSERT_EQ(sim.command("fault badcrc 3"), "CTL fault kind=badcrc count=3");
    ASSERT_EQ(sim.command("fault none"), "CTL fault kind=none");
    const Bytes reply = line.exchange(kMonitorPoll);
    EXPECT_TRUE(crcOk(reply, reply.size()));
}

TEST(ControllerSim, RefusesBadOptionsClearly) {
    const std::vector<std::vector<std::string>> bad = {
        {"--fault", "nonsense"},
        {"--duplicate-gap-ms", "-1"},
        {"--stray-gap-ms", "x"},
    };
    for (const auto& options : bad) {
        // The refusal surfaces as an exception from the constructor, so no simulator object exists
        // afterwards. The option name in the message tells which row failed.
        EXPECT_THROW(sim::SimProcess{options}, std::runtime_error) << options[0];
    }
}

} // namespace
