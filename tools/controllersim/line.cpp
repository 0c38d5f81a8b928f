/*
 * Opens the simulator's serial lines, either as a new pseudo-terminal master or as an existing
 * device, and gives both the same raw set-up through makeRaw(). Each opener returns a descriptor
 * that the caller must close; on failure it closes what it opened, writes a message and returns
 * -1.
 */
#include "tools/controllersim/line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace controllersim {

std::string errorText(int error) {
    // The GNU strerror_r may return a fixed string and leave buffer untouched, so its result is
    // used and not the buffer.
    char buffer[128];
    return ::strerror_r(error, buffer, sizeof buffer);
}

namespace {

speed_t speedOf(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        // B0 marks an unsupported rate, which baudSupported() tests for: 14400 ends here.
        return B0;
    }
}

bool makeRaw(int fd, const SerialSettings& s, std::string& error) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        error = std::string("tcgetattr: ") + errorText(errno);
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // The character format is cleared first so that old bits cannot mix with the new ones: 8O1
    // then gives CS8, PARENB and PARODD, while 7E2 gives CS7, PARENB and CSTOPB.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= s.dataBits == 7 ? CS7 : CS8;
    if (s.parity != 'N') {
        t.c_cflag |= PARENB;
        if (s.parity == 'O') {
            t.c_cflag |= PARODD;
        }
    }
    if (s.stopBits == 2) {
        t.c_cflag |= CSTOPB;
    }
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speedOf(s.baud));
    cfsetospeed(&t, speedOf(s.baud));
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        error = std::string("tcsetattr: ") + errorText(errno);
        return false;
    }
    return true;
}

} // namespace

bool baudSupported(int baud) {
    return speedOf(baud) != B0;
}

int openPtyMaster(const SerialSettings& settings, std::string& path, std::string& error) {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::string("posix_openpt: ") + errorText(errno);
        return -1;
    }
    const char* name = nullptr;
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || (name = ptsname(fd)) == nullptr) {
        // errno is read before close(), which may change it.
        error = std::string("pseudo-terminal set-up: ") + errorText(errno);
        close(fd);
        return -1;
    }
    path = name;
    // Termios requests on a master act on its slave: the slave starts raw, without echo.
    if (!makeRaw(fd, settings, error)) {
        close(fd);
        return -1;
    }
    return fd;
}

int openDevice(const std::string& path, const SerialSettings& settings, std::string& error) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path + ": " + errorText(errno);
        return -1;
    }
    if (!isatty(fd)) {
        error = path + " is not a serial device";
        close(fd);
        return -1;
    }
    if (!makeRaw(fd, settings, error)) {
        error = path + ": " + error;
        close(fd);
        return -1;
    }
    // Discards bytes that arrived before the settings were applied.
    tcflush(fd, TCIOFLUSH);
    return fd;
}

} // namespace controllersim
