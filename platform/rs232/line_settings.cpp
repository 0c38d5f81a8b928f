// The termios settings of a chosen line. The settings are built from nothing, so that no flag
// a former user of the device left behind (mark or space parity, a separate input speed,
// dropped or marked parity errors, flow control) changes the line the dialog asked for.
#include "platform/rs232/line_settings.h"

#include <string>
#include <termios.h>

namespace rs232 {

namespace {

bool baudConstant(long baudRate, speed_t& speed) {
    switch (baudRate) {
    case 1200:
        speed = B1200;
        return true;
    case 2400:
        speed = B2400;
        return true;
    case 4800:
        speed = B4800;
        return true;
    case 9600:
        speed = B9600;
        return true;
    case 19200:
        speed = B19200;
        return true;
    case 115200:
        speed = B115200;
        return true;
    default:
        return false;
    }
}

bool supportedParity(int parity) {
    return parity >= 0 && parity <= 2;
}

bool supportedDataBits(int dataBits) {
    return dataBits == 7 || dataBits == 8;
}

bool supportedStopBits(int stopBits) {
    return stopBits == 1 || stopBits == 2;
}

} // namespace

std::string RefusedSetting(const LineChoice& choice) {
    speed_t speed = B0;
    if (!baudConstant(choice.baudRate, speed)) {
        return "baud rate " + std::to_string(choice.baudRate) +
               " is not supported (use 1200, 2400, 4800, 9600, 19200 or 115200).";
    }
    if (!supportedParity(choice.parity)) {
        return "parity " + std::to_string(choice.parity) +
               " is not supported (use 0 none, 1 odd, 2 even).";
    }
    if (choice.dataBits == 9) {
        return "9 data bits are not supported by this serial port (use 7 or 8 data bits).";
    }
    if (!supportedDataBits(choice.dataBits)) {
        return std::to_string(choice.dataBits) + " data bits are not supported (use 7 or 8).";
    }
    if (!supportedStopBits(choice.stopBits)) {
        return std::to_string(choice.stopBits) + " stop bits are not supported (use 1 or 2).";
    }
    return {};
}

std::optional<termios> LineSettings(const LineChoice& choice) {
    speed_t speed = B0;
    if (!baudConstant(choice.baudRate, speed) || !supportedParity(choice.parity) ||
        !supportedDataBits(choice.dataBits) || !supportedStopBits(choice.stopBits)) {
        return std::nullopt;
    }
    termios settings{}; // every input, output and local flag off: raw, no flow control
    settings.c_cflag = CLOCAL | CREAD | (choice.dataBits == 7 ? CS7 : CS8);
    if (choice.parity != 0) {
        settings.c_cflag |= PARENB | (choice.parity == 1 ? PARODD : 0);
        settings.c_iflag |= INPCK;
    }
    if (choice.stopBits == 2) {
        settings.c_cflag |= CSTOPB;
    }
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0) {
        return std::nullopt; // not for a speed of the table above
    }
    return settings;
}

} // namespace rs232
