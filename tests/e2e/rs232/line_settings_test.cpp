// The termios settings of every line the port dialog offers, checked on the settings
// themselves: a pseudo-terminal keeps 8 data bits without parity whatever it is given, so only
// here do the character size, the parity and the parity check of the receiver show.
#include <climits>
#include <string>
#include <termios.h>

#include <gtest/gtest.h>

#include "platform/rs232/line_settings.h"

namespace {

using rs232::LineChoice;
using rs232::LineSettings;
using rs232::RefusedSetting;

// Labels the failing combination in the trace of the nested loops. The plain numbers are printed,
// so a refused value such as parity -1 stays readable too.
std::string Describe(const LineChoice& c) {
    return std::to_string(c.baudRate) + " baud, parity " + std::to_string(c.parity) + ", " +
           std::to_string(c.dataBits) + " data bits, " + std::to_string(c.stopBits) + " stop bits";
}

// Walks the full product of the four tables, 6 * 3 * 2 * 2 = 72 choices. The masked checks come
// first so that a failure names the wrong group of bits; the comparisons of the whole flag words
// then catch any bit that no mask covers.
TEST(LineSettings, EveryChoiceOfTheDialogGivesItsLine) {
    // POSIX does not tie the value of a speed constant to its rate, so each rate is paired with
    // its constant by hand.
    const struct {
        long baud;
        speed_t speed;
    } bauds[] = {{1200, B1200}, {2400, B2400},   {4800, B4800},
                 {9600, B9600}, {19200, B19200}, {115200, B115200}};
    // PARENB alone means even parity and PARODD turns it to odd, so a line without parity must
    // carry neither bit.
    const struct {
        int parity;
        tcflag_t cflag; // the parity bits of the character
        tcflag_t iflag; // the receiver's check of them
    } parities[] = {{0, 0, 0}, {1, PARENB | PARODD, INPCK}, {2, PARENB, INPCK}};
    // The size is a field of several bits, not one flag per size: on Linux CS8 contains the bit of
    // CS7. It is therefore compared under the whole CSIZE mask below.
    const struct {
        int dataBits;
        tcflag_t size;
    } sizes[] = {{7, CS7}, {8, CS8}};
    const struct {
        int stopBits;
        tcflag_t cflag;
    } stops[] = {{1, 0}, {2, CSTOPB}};

    for (const auto& b : bauds) {
        for (const auto& p : parities) {
            for (const auto& d : sizes) {
                for (const auto& s : stops) {
                    const LineChoice choice{b.baud, p.parity, d.dataBits, s.stopBits};
                    SCOPED_TRACE(Describe(choice));
                    EXPECT_EQ(RefusedSetting(choice), "");
                    const auto settings = LineSettings(choice);
                    // The next line dereferences the optional, so a missing value has to end the
                    // test here.
                    ASSERT_TRUE(settings.has_value());
                    const termios& t = *settings;

                    EXPECT_EQ(cfgetospeed(&t), b.speed);
                    EXPECT_EQ(cfgetispeed(&t), b.speed);
                    EXPECT_EQ(t.c_cflag & CBAUD, b.speed) << "the speed the device is given";
                    // On Linux a zero input-speed field means that the input runs at the output
                    // speed.
                    EXPECT_EQ(t.c_cflag & CIBAUD, 0u) << "no input speed of its own";
                    EXPECT_EQ(t.c_cflag & CSIZE, d.size);
                    // CMSPAR would turn odd and even into mark and space parity, so it is in the
                    // mask although no table entry sets it.
                    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), p.cflag);
                    EXPECT_EQ(t.c_cflag & CSTOPB, s.cflag);
                    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD})
                        << "modem lines ignored, receiver on";
                    EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), 0u) << "no flow control, no hang-up";
                    // For 19200 baud, odd parity, 8 data bits and 1 stop bit this is CLOCAL |
                    // CREAD | CS8 | PARENB | PARODD | B19200.
                    EXPECT_EQ(t.c_cflag, CLOCAL | CREAD | d.size | p.cflag | s.cflag | b.speed)
                        << "nothing else";

                    EXPECT_EQ(t.c_iflag & INPCK, p.iflag) << "parity checked when there is one";
                    // With INPCK set and both of these clear, termios delivers a byte with a
                    // parity error as a single zero byte, so the number of bytes in a frame stays
                    // the same.
                    EXPECT_EQ(t.c_iflag & (IGNPAR | PARMRK), 0u)
                        << "a byte with a bad parity is neither dropped nor marked";
                    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u) << "no XON/XOFF";
                    EXPECT_EQ(t.c_iflag & (ISTRIP | ICRNL | INLCR | IGNCR | IUCLC), 0u)
                        << "bytes in as they come";
                    EXPECT_EQ(t.c_iflag, p.iflag) << "nothing else";
                    EXPECT_EQ(t.c_oflag, 0u) << "bytes out as they are (no OPOST)";
                    EXPECT_EQ(t.c_lflag, 0u) << "raw: no ICANON, ECHO, ISIG or IEXTEN";
                    // VMIN and VTIME have this meaning only while ICANON is off, which the check
                    // of c_lflag above establishes.
                    EXPECT_EQ(t.c_cc[VMIN], 0) << "a read takes what is waiting";
                    EXPECT_EQ(t.c_cc[VTIME], 0) << "and never waits";
                }
            }
        }
    }
}

// The texts are compared in full, so a change of wording in RefusedSetting has to be made in this
// table as well. Note that 9 data bits has a wording of its own, different from that for 5 or 6.
TEST(LineSettings, RefusedChoicesGiveNoSettingsAndSayWhy) {
    const struct {
        LineChoice choice;
        std::string text;
    } cases[] = {
        {{19200, 1, 9, 1},
         "9 data bits are not supported by this serial port (use 7 or 8 data bits)."},
        {{9600, 0, 9, 2},
         "9 data bits are not supported by this serial port (use 7 or 8 data bits)."},
        {{300, 0, 8, 1},
         "baud rate 300 is not supported (use 1200, 2400, 4800, 9600, 19200 or "
         "115200)."},
        {{0, 0, 8, 1},
         "baud rate 0 is not supported (use 1200, 2400, 4800, 9600, 19200 or "
         "115200)."},
        {{-9600, 0, 8, 1},
         "baud rate -9600 is not supported (use 1200, 2400, 4800, 9600, 19200 "
         "or 115200)."},
        {{230400, 0, 8, 1},
         "baud rate 230400 is not supported (use 1200, 2400, 4800, 9600, 19200 "
         "or 115200)."},
        {{LONG_MAX, 0, 8, 1},
         "baud rate " + std::to_string(LONG_MAX) + // no overflow
             " is not supported (use 1200, 2400, 4800, 9600, 19200 or "
             "115200)."},
        {{9600, 3, 8, 1}, "parity 3 is not supported (use 0 none, 1 odd, 2 even)."},
        {{9600, -1, 8, 1}, "parity -1 is not supported (use 0 none, 1 odd, 2 even)."},
        {{9600, 0, 6, 1}, "6 data bits are not supported (use 7 or 8)."},
        {{9600, 0, 5, 1}, "5 data bits are not supported (use 7 or 8)."},
        {{9600, 0, 0, 1}, "0 data bits are not supported (use 7 or 8)."},
        {{9600, 0, 8, 0}, "0 stop bits are not supported (use 1 or 2)."},
        {{9600, 0, 8, 3}, "3 stop bits are not supported (use 1 or 2)."},
        // The first refused value is the one named: baud rate, parity, data bits, stop bits.
        {{300, 3, 9, 3},
         "baud rate 300 is not supported (use 1200, 2400, 4800, 9600, 19200 or "
         "115200)."},
        {{9600, 3, 9, 3}, "parity 3 is not supported (use 0 none, 1 odd, 2 even)."},
        {{9600, 2, 9, 3},
         "9 data bits are not supported by this serial port (use 7 or 8 data bits)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.choice));
        EXPECT_EQ(RefusedSetting(c.choice), c.text);
        EXPECT_FALSE(LineSettings(c.choice).has_value());
    }
}

// Tries 15 * 5 * 7 * 5 = 2625 combinations and requires both functions to agree on each one. 38400
// is in the list as a rate that termios knows but the port refuses.
TEST(LineSettings, SettingsExistExactlyForTheChoicesThatAreNotRefused) {
    // Around every supported value, so that the checks and the settings cannot drift apart.
    const long bauds[] = {LONG_MIN, -1,    0,     1199,  1200,   1201,   2400,  4800,
                          9600,     19199, 19200, 38400, 115199, 115200, 115201};
    // Agreement alone would also hold if both functions turned everything down, so the accepted
    // choices are counted as well.
    int supported = 0;
    for (long baud : bauds) {
        for (int parity = -1; parity <= 3; ++parity) {
            for (int dataBits = 4; dataBits <= 10; ++dataBits) {
                for (int stopBits = -1; stopBits <= 3; ++stopBits) {
                    const LineChoice choice{baud, parity, dataBits, stopBits};
                    SCOPED_TRACE(Describe(choice));
                    const bool refused = !RefusedSetting(choice).empty();
                    EXPECT_EQ(LineSettings(choice).has_value(), !refused);
                    supported += refused ? 0 : 1;
                }
            }
        }
    }
    // The product is 72. It holds only while the list above has each supported rate exactly once:
    // a repeated or additional supported rate would add 3 * 2 * 2 = 12.
    EXPECT_EQ(supported, 6 * 3 * 2 * 2) << "the dialog's bauds, parities, sizes and stop bits";
}

} // namespace
