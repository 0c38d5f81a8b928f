// The serial-port library on a pseudo-terminal pair.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rs232/rs232.h"
#include "tests/e2e/rs232/pty.h"
#include "testsupport/devices/not_serial.h"

namespace {

using namespace ptytest;

// Exercises the port calls on a pseudo-terminal: the library opens the near end, and the tests
// exchange bytes with the far end or read the line settings through a second descriptor. A typical
// test opens COM5 with OpenCom5, acts on it and compares the returned code with ReturnRS232Err and
// with the text of GetRS232ErrorString. COM6 stands for devices chosen by the CONSOLE_COM6
// variable or by name. Data calls need an open port, and a port that has failed still has to be
// closed.
TEST_F(Pty, EverySettingOfThePortDialogOpensTheLine) {
    // The test keeps its own descriptor of the near end to read back the line settings.
    // (A pseudo-terminal always reports 8 data bits without parity, so those two are not
    // read back here; line_settings_test.cpp checks them on the settings themselves.)
    const int observer = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(observer, 0);
    const struct {
        long baud;
        speed_t speed;
    } bauds[] = {{1200, B1200}, {2400, B2400},   {4800, B4800},
                 {9600, B9600}, {19200, B19200}, {115200, B115200}};
    for (const auto& b : bauds) {
        for (int parity : {0, 1, 2}) {
            for (int dataBits : {7, 8}) {
                for (int stopBits : {1, 2}) {
                    SCOPED_TRACE(testing::Message() << b.baud << " baud, parity " << parity << ", "
                                                    << dataBits << "/" << stopBits);
                    // COM5 is not closed between passes, so each of the 6 * 3 * 2 * 2 = 72
                    // combinations is applied over the one before it. A setting that is only ever
                    // switched on, such as two stop bits, would show in the next pass.
                    ASSERT_EQ(OpenCom5(b.baud, parity, dataBits, stopBits), 0)
                        << GetRS232ErrorString(ReturnRS232Err());
                    EXPECT_EQ(ReturnRS232Err(), 0);
                    termios t{};
                    ASSERT_EQ(tcgetattr(observer, &t), 0);
                    EXPECT_EQ(cfgetospeed(&t), b.speed);
                    EXPECT_EQ(cfgetispeed(&t), b.speed);
                    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, stopBits == 2);
                    // CLOCAL ignores the modem control lines and CREAD enables the receiver;
                    // without CREAD nothing would come in.
                    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
                    EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), 0u) << "no flow control, no hang-up";
                    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
                    EXPECT_EQ((t.c_iflag & INPCK) != 0, parity != 0) << "parity checked";
                    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode";
                    EXPECT_EQ(t.c_oflag & OPOST, 0u);
                }
            }
        }
    }
    close(observer);
}

TEST_F(Pty, NothingThatAnotherProgramLeftOnTheDeviceCarriesOver) {
    // Line settings belong to the terminal and not to a descriptor, so what is set through this
    // one is what OpenCom5 finds, and what OpenCom5 sets can be read back here.
    const int observer = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(observer, 0);
    for (int parity : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "parity " << parity);
        // What a terminal program or an earlier session may leave: mark or space parity, a
        // separate input speed, dropped, marked or stripped bytes, line editing, flow control.
        termios left{};
        ASSERT_EQ(tcgetattr(observer, &left), 0);
        // Masking with the complement of CIBAUD - 1 keeps just the lowest set bit: for a mask of
        // binary 1100 that is 1100 & ~1011 = 0100. Multiplying B9600 by it below shifts the speed
        // code into the input speed field.
        constexpr tcflag_t kInputSpeedUnit = CIBAUD & ~(CIBAUD - 1); // CIBAUD's lowest bit
        left.c_cflag |= CMSPAR | CRTSCTS | HUPCL | CSTOPB | B9600 * kInputSpeedUnit;
        left.c_iflag |= IGNPAR | PARMRK | INPCK | ISTRIP | IUCLC | IMAXBEL | IXON | ICRNL;
        left.c_oflag |= OPOST | ONLCR | OLCUC;
        left.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN | TOSTOP;
        ASSERT_EQ(tcsetattr(observer, TCSANOW, &left), 0);

        ASSERT_EQ(OpenCom5(19200, parity, 8, 1), 0) << GetRS232ErrorString(ReturnRS232Err());
        termios t{};
        ASSERT_EQ(tcgetattr(observer, &t), 0);
        // A zero CIBAUD field means that the input speed follows the output speed, so the 9600
        // left behind no longer applies.
        EXPECT_EQ(t.c_cflag & (CMSPAR | CRTSCTS | HUPCL | CSTOPB | CIBAUD), 0u);
        // Compares the whole flag word instead of a mask, so a leftover flag that is not in the
        // list above fails as well.
        EXPECT_EQ(t.c_iflag, parity != 0 ? tcflag_t{INPCK} : 0u);
        EXPECT_EQ(t.c_oflag, 0u);
        EXPECT_EQ(t.c_lflag, 0u);
        EXPECT_EQ(CloseCom(kPort), 0);
    }
    close(observer);
}

TEST_F(Pty, UnsupportedSettingsAreRefusedWithAClearText) {
    // Each row has a single value outside the range that the port accepts, so the expected text
    // can only come from that value.
    const struct {
        long baud;
        int parity, dataBits, stopBits;
        const char* text;
    } cases[] = {
        {19200, 1, 9, 1, "9 data bits are not supported"},
        {300, 0, 8, 1, "baud rate 300 is not supported"},
        {9600, 3, 8, 1, "parity 3 is not supported"},
        {9600, 0, 6, 1, "6 data bits are not supported"},
        {9600, 0, 8, 3, "3 stop bits are not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OpenCom5(c.baud, c.parity, c.dataBits, c.stopBits), kRs232BadSetting);
        EXPECT_EQ(ReturnRS232Err(), kRs232BadSetting);
        const std::string text = GetRS232ErrorString(kRs232BadSetting);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // prefix test.
        EXPECT_EQ(text.rfind("COM5 (" + slavePath + "): ", 0), 0u) << "port and device: " << text;
        EXPECT_EQ(GetInQLen(kPort), kRs232NotOpen) << "a refused setting leaves the port closed";
    }
}

TEST_F(Pty, FrameArrivesWholeAlsoWhenTheOutputQueueIsFlushedRightAfter) {
    ASSERT_EQ(OpenCom5(), 0);
    for (std::size_t size : {8u, 200u, 3000u}) {
        std::string frame(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // The bytes run 1, 8, 15, 22 and so on. As 7 is odd, all 256 values occur before the
            // pattern repeats, so the longest frame also carries the control bytes that a terminal
            // in line mode would translate or swallow.
            frame[i] = static_cast<char>(i * 7 + 1);
        }
        ASSERT_EQ(ComWrt(kPort, frame.data(), static_cast<int>(size)), static_cast<int>(size));
        // The far end has read nothing yet, so a flush that threw away pending output would cut
        // the frame short.
        EXPECT_EQ(FlushOutQ(kPort), 0);
        EXPECT_EQ(ReadFar(size), frame) << size << " bytes";
    }
    EXPECT_EQ(ComWrt(kPort, nullptr, 0), 0);
}

TEST_F(Pty, InputQueueIsCountedReadInPartsAndFlushed) {
    ASSERT_EQ(OpenCom5(), 0);
    char buffer[64] = {};
    EXPECT_EQ(ComRd(kPort, buffer, sizeof buffer), 0) << "nothing waiting, no wait";

    WriteFar("0123456789");
    // The counts below are exact, so all 10 bytes have to be in the queue first.
    AwaitInQ(10);
    EXPECT_EQ(ComRd(kPort, buffer, 0), 0) << "count 0 reads nothing";
    EXPECT_EQ(ReturnRS232Err(), 0);
    EXPECT_EQ(GetInQLen(kPort), 10);
    ASSERT_EQ(ComRd(kPort, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(GetInQLen(kPort), 6);
    // Asks for 64 bytes and gets the 6 that are left: a read returns what is waiting and does not
    // hold out for the full count.
    ASSERT_EQ(ComRd(kPort, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(GetInQLen(kPort), 0);

    WriteFar("stale");
    AwaitInQ(5);
    EXPECT_EQ(FlushInQ(kPort), 0);
    EXPECT_EQ(GetInQLen(kPort), 0);
    EXPECT_EQ(ComRd(kPort, buffer, sizeof buffer), 0);

    EXPECT_EQ(ComRd(kPort, buffer, -1), kRs232BadArgument);
    EXPECT_EQ(ComRd(kPort, nullptr, 4), kRs232BadArgument);
}

TEST_F(Pty, DevicesThatCannotServeAsAPortFailWithAClearText) {
    // Has to outlive the table below, which keeps plain pointers taken from its members.
    const testdevices::NotSerialDevices paths;
    const struct {
        const char* device;
        int code;
        const char* text;
    } cases[] = {
        {"/nonexistent/ttyUSB9", kRs232NoDevice, "No such file or directory"},
        {"/dev/null", kRs232NotSerial, "not a serial device"},
        {paths.regular.c_str(), kRs232NotSerial, "not a serial device"},
        {paths.folder.c_str(), kRs232NotSerial, "not a serial device"},
        {paths.fifo.c_str(), kRs232NotSerial, "not a serial device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // The variable changes between opens, so the mapping has to be looked up at every open and
        // not kept from the first one.
        ASSERT_EQ(setenv("CONSOLE_COM6", c.device, 1), 0);
        EXPECT_EQ(OpenComConfig(6, "", 9600, 0, 8, 1, 1024, 1024), c.code);
        EXPECT_EQ(ReturnRS232Err(), c.code);
        const std::string text = GetRS232ErrorString(c.code);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_NE(text.find(c.device), std::string::npos) << "the text names the device: " << text;
        EXPECT_NE(text.find("setting CONSOLE_COM6"), std::string::npos) << "the fix: " << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << "one line: " << text;
        EXPECT_EQ(CloseCom(6), kRs232NotOpen);
    }
    // The environment is shared by the whole process; a variable left set would reach tests that
    // run later.
    unsetenv("CONSOLE_COM6");
    // An explicit device name wins over the mapping.
    EXPECT_EQ(OpenComConfig(6, slavePath.c_str(), 9600, 0, 8, 1, 1024, 1024), 0);
    EXPECT_EQ(CloseCom(6), 0);
}

TEST_F(Pty, PermissionDeniedNamesTheGroupThatOwnsTheDevice) {
    // Root passes the permission check whatever the file mode is, so the refusal can be seen only
    // after dropping to another user.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to another user";
    }
    ASSERT_EQ(chmod(slavePath.c_str(), 0600), 0);
    // Runs in a child process, because root rights given up cannot be taken back. The group is
    // changed first: once the user is dropped, the process may no longer change it. Exit code 2
    // means that the drop failed, 1 that the open gave another result, 0 that permission was
    // denied.
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                std::_Exit(2);
            }
            const int result = OpenCom5();
            std::fputs(GetRS232ErrorString(result), stderr);
            std::_Exit(result == kRs232NoPermission ? 0 : 1);
        },
        testing::ExitedWithCode(0), "Permission denied.*not in the group '.*' that owns");
}

TEST_F(Pty, EveryOperationOnAPortThatIsNotOpenFails) {
    char buffer[8] = {};
    for (int port : {kPort, 0, 21}) {
        SCOPED_TRACE(port);
        // 5 is a valid number with nothing open, while 0 and 21 are refused as numbers; the two
        // cases have different codes.
        const int code = port == kPort ? kRs232NotOpen : kRs232BadPort;
        EXPECT_EQ(ComWrt(port, "x", 1), code);
        EXPECT_EQ(ReturnRS232Err(), code);
        EXPECT_EQ(ComRd(port, buffer, 1), code);
        EXPECT_EQ(GetInQLen(port), code);
        EXPECT_EQ(FlushInQ(port), code);
        EXPECT_EQ(FlushOutQ(port), code);
        // The time-out can be set only while the port is open, so it has to follow the open.
        EXPECT_EQ(SetComTime(port, 5.0), code);
        EXPECT_EQ(CloseCom(port), code);
        EXPECT_STRNE(GetRS232ErrorString(code), "");
    }
    EXPECT_EQ(OpenComConfig(0, "", 9600, 0, 8, 1, 1024, 1024), kRs232BadPort);
    EXPECT_EQ(OpenComConfig(21, "", 9600, 0, 8, 1, 1024, 1024), kRs232BadPort);
}

TEST_F(Pty, FarEndClosingMakesReadWriteAndCountFailAtOnce) {
    ASSERT_EQ(OpenCom5(), 0);
    ASSERT_EQ(SetComTime(kPort, 1.0), 0); // bounds ComWrt even if the hang-up were missed
    CloseMaster();
    char buffer[16];
    EXPECT_EQ(GetInQLen(kPort), kRs232HungUp);
    EXPECT_EQ(ComRd(kPort, buffer, sizeof buffer), kRs232HungUp);
    // On a healthy line a count of 0 returns 0; here the hang-up is reported even though no bytes
    // are asked for.
    EXPECT_EQ(ComRd(kPort, buffer, 0), kRs232HungUp);
    EXPECT_EQ(ComWrt(kPort, "\x01\x06\x0f\xc7\x00\x01\x00\x00", 8), kRs232HungUp);
    EXPECT_EQ(ReturnRS232Err(), kRs232HungUp);
    EXPECT_NE(std::strstr(GetRS232ErrorString(kRs232HungUp), "went away"), nullptr);
    // The failures above do not close the port by themselves; the caller still has to.
    EXPECT_EQ(CloseCom(kPort), 0) << "a port whose device went away can still be closed";
}

TEST_F(Pty, WriteToAStalledLineEndsWithinTheTimeOut) {
    ASSERT_EQ(OpenCom5(), 0);
    ASSERT_EQ(SetComTime(kPort, 0.2), 0);
    EXPECT_EQ(SetComTime(kPort, -1.0), kRs232BadArgument);
    const std::vector<char> flood(4 << 20, 'x'); // far more than the far end ever takes unread
    // Nobody reads the far end, so only the time-out can end this call. The result is the error
    // code, not a partial count, even if the line took some of the bytes.
    EXPECT_EQ(ComWrt(kPort, flood.data(), static_cast<int>(flood.size())), kRs232WriteTimeout);
    EXPECT_NE(std::strstr(GetRS232ErrorString(kRs232WriteTimeout), "time-out"), nullptr);
}

// Counts the entries of /proc/self/fd, including ".", ".." and the descriptor of the listing
// itself. The result is therefore 3 too high, which cancels out when two counts are compared. It
// is 0 if the folder cannot be opened.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

TEST_F(Pty, OpeningAnOpenPortAgainReplacesItsDescriptor) {
    ASSERT_EQ(OpenCom5(), 0);
    // Taken with the port already open, so a reopen that closes the old descriptor leaves the
    // number unchanged; the 8 reopens below would otherwise add up to 8.
    const int descriptors = OpenDescriptors();
    const struct {
        long baud;
        int parity, dataBits, stopBits;
    } settings[] = {{19200, 1, 8, 1}, {9600, 0, 7, 1}, {115200, 2, 8, 2}, {9600, 0, 8, 1}};
    for (const auto& c : settings) {
        for (int again = 0; again < 2; ++again) { // also with the settings already in force
            SCOPED_TRACE(testing::Message() << c.baud << " " << c.parity << " " << c.dataBits);
            EXPECT_EQ(OpenCom5(c.baud, c.parity, c.dataBits, c.stopBits), 0)
                << GetRS232ErrorString(ReturnRS232Err());
        }
    }
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the old descriptor was not closed";
    // Shows that the port still carries data after the last reopen, not just that the calls
    // returned 0.
    ASSERT_EQ(ComWrt(kPort, "ping", 4), 4);
    EXPECT_EQ(ReadFar(4), "ping");
    EXPECT_EQ(CloseCom(kPort), 0);
    EXPECT_EQ(CloseCom(kPort), kRs232NotOpen);
}

} // namespace
