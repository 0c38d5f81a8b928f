// The serial-port library over POSIX termios. Every system call of the library is in this file.
//
// A port's descriptor is opened non-blocking and stays so: reads take only what is waiting,
// and writes wait with poll, bounded by the port time-out, so no call can hang on a device
// that stopped answering. Each port has its own mutex, held only for bounded waits.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/rs232/line_settings.h"
#include "platform/rs232/rs232.h"

namespace {

constexpr int kPortCount = 20;
constexpr double kDefaultTimeoutSeconds = 5.0;
constexpr std::size_t kGroupBufferLimit = 1 << 20; // bytes for one group's entry, at most

struct Port {
    std::mutex mutex;
    int fd = -1;
    double timeoutSeconds = kDefaultTimeoutSeconds;
    std::string device;
    bool unsentOutput = false; // a write ended early and may have left bytes in the queue
};

Port ports[kPortCount + 1]; // index = port number; 0 unused

std::atomic<int> lastError{kRs232Ok};
std::mutex detailMutex;
int detailCode = kRs232Ok; // the code of the most recent failure
std::string detailText;    // and what exactly failed

const char* baseText(int code) {
    switch (code) {
    case kRs232Ok:
        return "No error.";
    case kRs232BadPort:
        return "Invalid port number (use 1 to 20).";
    case kRs232NotOpen:
        return "The port is not open.";
    case kRs232OpenFailed:
        return "The serial device could not be opened.";
    case kRs232NoDevice:
        return "The serial device does not exist.";
    case kRs232NoPermission:
        return "Permission to use the serial device was denied.";
    case kRs232NotSerial:
        return "The device is not a serial device.";
    case kRs232BadSetting:
        return "A port setting is not supported.";
    case kRs232ConfigFailed:
        return "The serial device refused the port settings.";
    case kRs232WriteFailed:
        return "Writing to the port failed.";
    case kRs232WriteTimeout:
        return "The data could not be sent within the port time-out.";
    case kRs232ReadFailed:
        return "Reading from the port failed.";
    case kRs232HungUp:
        return "The serial device went away (hang-up, unplugged or link dropped).";
    case kRs232BadArgument:
        return "Invalid argument (null buffer, negative count or time-out).";
    case kRs232CloseFailed:
        return "Closing the port failed.";
    default:
        return "Unknown serial-port error.";
    }
}

int succeed(int result = 0) {
    lastError.store(kRs232Ok);
    return result;
}

int fail(int code, const std::string& what) {
    {
        std::lock_guard lock(detailMutex);
        detailCode = code;
        detailText = what;
    }
    lastError.store(code);
    return code;
}

std::string portName(int port) {
    return "COM" + std::to_string(port);
}

// The system's text for an error number. strerror may share one buffer between threads;
// the GNU strerror_r fills ours (or returns a constant text).
std::string systemReason(int error) {
    char buffer[128];
    return ::strerror_r(error, buffer, sizeof buffer);
}

bool validPort(int port) {
    return port >= 1 && port <= kPortCount;
}

int refuseBadPort(int port) {
    return fail(kRs232BadPort, "Port " + std::to_string(port) + " does not exist (use 1 to 20).");
}

int refuseNotOpen(int port) {
    return fail(kRs232NotOpen, portName(port) + " is not open.");
}

int hungUp(int port, const Port& p, const char* during) {
    return fail(kRs232HungUp, portName(port) + " (" + p.device + "): the device went away while " +
                                  during + " (hang-up, unplugged or link dropped).");
}

// True when poll reports the line gone: the other end closed or the device vanished.
bool lineGone(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 0) < 0) {
        return false;
    }
    return (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::string deviceFor(int port, const char* deviceName) {
    if (deviceName != nullptr && deviceName[0] != '\0') {
        return deviceName;
    }
    const std::string setting = "CONSOLE_" + portName(port);
    // getenv races only with a change of the environment, and the console changes its own
    // only while it starts, before any of its threads runs.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    if (const char* mapped = std::getenv(setting.c_str()); mapped != nullptr && mapped[0] != '\0') {
        return mapped;
    }
    return "/dev/ttyS" + std::to_string(port - 1);
}

// The fix when the port is mapped to something that is no serial device.
std::string chooseDeviceHint(const std::string& portName) {
    return "choose the serial device of the adapter with the setting CONSOLE_" + portName +
           " (for example CONSOLE_" + portName + "=/dev/ttyUSB0)";
}

// The name of a group, or "" when it has none. getgrgid_r fills our buffer, which grows while
// the group's entry does not fit (a group with many members), where getgrgid would hand back
// one buffer shared by all threads.
std::string groupName(gid_t gid) {
    std::vector<char> buffer(1024);
    for (;;) {
        group entry{};
        group* found = nullptr;
        const int error = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kGroupBufferLimit) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return error == 0 && found != nullptr ? std::string(found->gr_name) : std::string();
    }
}

// Why the device may not be used, naming the group that owns it (typically dialout).
std::string permissionHint(const std::string& device) {
    struct stat info {};
    if (stat(device.c_str(), &info) == 0) {
        if (const std::string owner = groupName(info.st_gid); !owner.empty()) {
            return "the user is probably not in the group '" + owner +
                   "' that owns the device (add the user to it and log in again)";
        }
    }
    return "the user is probably not in the group that owns the device, typically 'dialout'";
}

// Empties the output queue, but only of bytes that are still waiting: every write that
// succeeded has already drained, and on a pseudo-terminal a flush would also take back
// bytes that the other end has not read yet.
int flushUnsentOutput(Port& p) {
    int pending = 0;
    if (ioctl(p.fd, TIOCOUTQ, &pending) != 0) {
        pending = 0;
    }
    if (pending <= 0 && !p.unsentOutput) {
        return 0;
    }
    p.unsentOutput = false;
    return tcflush(p.fd, TCOFLUSH);
}

void closeDescriptor(Port& p) {
    if (p.fd >= 0) {
        flushUnsentOutput(p); // closing must not wait for output a hung device never takes
        ioctl(p.fd, TIOCNXCL);
        close(p.fd);
        p.fd = -1;
    }
}

// A pseudo-terminal has no character framing: the kernel keeps it at 8 data bits without
// parity, and the C library then reports EINVAL for a setting that asked for 7 bits or a
// parity and changed nothing else. Such a line is set up all the same when everything else
// that was asked for is in force.
bool pseudoTerminalTookTheRest(int fd, const termios& wanted) {
    struct stat info {};
    constexpr unsigned kPtySlaveFirstMajor = 136, kPtySlaveLastMajor = 143;
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) ||
        major(info.st_rdev) < kPtySlaveFirstMajor || major(info.st_rdev) > kPtySlaveLastMajor) {
        return false;
    }
    termios got{};
    if (tcgetattr(fd, &got) != 0) {
        return false;
    }
    const tcflag_t kept = CSTOPB | CLOCAL | CREAD | CRTSCTS | HUPCL;
    return cfgetispeed(&got) == cfgetispeed(&wanted) && cfgetospeed(&got) == cfgetospeed(&wanted) &&
           (got.c_cflag & kept) == (wanted.c_cflag & kept) && got.c_iflag == wanted.c_iflag &&
           got.c_oflag == wanted.c_oflag && got.c_lflag == wanted.c_lflag;
}

// Opens the device of a port for reading and writing, non-blocking, and keeps other programs
// off the line where the device allows it. The descriptor, or the (negative) code of the
// failure with a text that says why and, where one is known, the fix.
int openSerialDevice(const std::string& name, const std::string& device, const std::string& where) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return fail(kRs232NoDevice, where + "cannot open the device: " + systemReason(error) +
                                            " (is the adapter plugged in? the device can be "
                                            "chosen with the setting CONSOLE_" +
                                            name + ").");
        case EACCES:
        case EPERM:
            return fail(kRs232NoPermission, where +
                                                "cannot open the device: " + systemReason(error) +
                                                "; " + permissionHint(device) + ".");
        case EBUSY:
            return fail(kRs232OpenFailed, where + "cannot open the device: " + systemReason(error) +
                                              " (another program is using it).");
        case EISDIR:
            return fail(kRs232NotSerial, where + "not a serial device (" + systemReason(error) +
                                             "); " + chooseDeviceHint(name) + ".");
        default:
            return fail(kRs232OpenFailed,
                        where + "cannot open the device: " + systemReason(error) + ".");
        }
    }
    if (!isatty(fd)) {
        const int error = errno;
        close(fd);
        return fail(kRs232NotSerial, where + "not a serial device (" + systemReason(error) + "); " +
                                         chooseDeviceHint(name) + ".");
    }
    ioctl(fd, TIOCEXCL); // keep other programs off the line; not every device supports it
    return fd;
}

// Gives the open device the settings of the chosen line. kRs232Ok, or kRs232ConfigFailed
// with a text that names the choice and the system's reason.
int setLine(int fd, const termios& settings, const rs232::LineChoice& choice,
            const std::string& where) {
    int error = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        error = errno;
        if (error == EINVAL && pseudoTerminalTookTheRest(fd, settings)) {
            error = 0;
        }
    }
    if (error == 0) {
        return kRs232Ok;
    }
    return fail(kRs232ConfigFailed,
                where + "the device refused the settings (" + std::to_string(choice.baudRate) +
                    " baud, parity " + std::to_string(choice.parity) + ", " +
                    std::to_string(choice.dataBits) + " data bits, " +
                    std::to_string(choice.stopBits) + " stop bits): " + systemReason(error) + ".");
}

// Runs op(p) on an open port under its lock; refuses a port number out of range or a port
// that is not open.
template <typename Op> int onOpenPort(int port, Op op) {
    if (!validPort(port)) {
        return refuseBadPort(port);
    }
    Port& p = ports[port];
    std::lock_guard lock(p.mutex);
    if (p.fd < 0) {
        return refuseNotOpen(port);
    }
    return op(p);
}

using Deadline = std::chrono::steady_clock::time_point;

int remainingMs(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The parts of ComWrt. Each returns kRs232Ok, or the code of the failure; the texts are made
// only when something fails, so that a good write allocates nothing.

Deadline deadlineAfter(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

// How a failure's text starts: "COM4 (/dev/ttyUSB0): ".
std::string portAndDevice(int port, const Port& p) {
    return portName(port) + " (" + p.device + "): ";
}

// Waits until the output queue has room again for the rest of the frame, at most until the
// deadline; written bytes of count have gone into the queue so far.
int awaitRoom(int port, const Port& p, int written, int count, Deadline deadline) {
    const int wait = remainingMs(deadline);
    if (wait == 0) {
        return fail(kRs232WriteTimeout, portAndDevice(port, p) + std::to_string(written) + " of " +
                                            std::to_string(count) +
                                            " bytes written within the time-out of " +
                                            std::to_string(p.timeoutSeconds) + " s.");
    }
    pollfd pfd{p.fd, POLLOUT, 0};
    if (poll(&pfd, 1, wait) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return hungUp(port, p, "writing");
    }
    return kRs232Ok;
}

// Puts the whole frame into the output queue, waiting for room whenever the queue is full.
int writeFrame(int port, const Port& p, const char* buffer, int count, Deadline deadline) {
    int written = 0;
    while (written < count) {
        const ssize_t n = write(p.fd, buffer + written, static_cast<std::size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        const int error = n < 0 ? errno : EAGAIN;
        if (error == EINTR) {
            continue;
        }
        if (error == EIO) {
            return hungUp(port, p, "writing");
        }
        if (error != EAGAIN) {
            return fail(kRs232WriteFailed,
                        portAndDevice(port, p) + "writing failed: " + systemReason(error) + ".");
        }
        if (const int result = awaitRoom(port, p, written, count, deadline); result != kRs232Ok) {
            return result;
        }
    }
    return kRs232Ok;
}

// Waits until the frame's count bytes have left the output queue, so that flushing the queue
// right after cannot cut the frame short. tcdrain could wait forever on a hung device: the
// queue is watched instead, until the deadline.
int awaitFrameSent(int port, const Port& p, int count, Deadline deadline) {
    for (;;) {
        int pending = 0;
        if (ioctl(p.fd, TIOCOUTQ, &pending) != 0) {
            const int error = errno;
            if (error == EIO) {
                return hungUp(port, p, "sending");
            }
            return fail(kRs232WriteFailed,
                        portAndDevice(port, p) +
                            "cannot watch the output queue: " + systemReason(error) + ".");
        }
        if (pending <= 0) {
            return kRs232Ok;
        }
        if (remainingMs(deadline) == 0) {
            return fail(kRs232WriteTimeout, portAndDevice(port, p) + std::to_string(pending) +
                                                " of " + std::to_string(count) +
                                                " bytes still unsent after the time-out of " +
                                                std::to_string(p.timeoutSeconds) + " s.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int OpenComConfig(int port, const char* deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int /*inputQueueSize*/, int /*outputQueueSize*/) {
    if (!validPort(port)) {
        return refuseBadPort(port);
    }
    const std::string name = portName(port);
    const std::string device = deviceFor(port, deviceName);
    const std::string where = name + " (" + device + "): ";
    const rs232::LineChoice choice{baudRate, parity, dataBits, stopBits};
    const std::optional<termios> settings = rs232::LineSettings(choice);
    if (!settings) {
        return fail(kRs232BadSetting, where + rs232::RefusedSetting(choice));
    }

    Port& p = ports[port];
    std::lock_guard lock(p.mutex);
    closeDescriptor(p); // opening a port that is still open starts afresh
    const int fd = openSerialDevice(name, device, where);
    if (fd < 0) {
        return fd;
    }
    if (const int result = setLine(fd, *settings, choice, where); result != kRs232Ok) {
        close(fd);
        return result;
    }
    p.fd = fd;
    p.unsentOutput = false;
    p.device = device;
    p.timeoutSeconds = kDefaultTimeoutSeconds;
    return succeed();
}

int CloseCom(int port) {
    return onOpenPort(port, [&](Port& p) {
        flushUnsentOutput(p);
        ioctl(p.fd, TIOCNXCL);
        const int result = close(p.fd);
        const int error = errno;
        p.fd = -1; // the descriptor is released even when close reports an error
        if (result != 0 && error != EINTR) {
            return fail(kRs232CloseFailed, portName(port) + " (" + p.device +
                                               "): closing failed: " + systemReason(error) + ".");
        }
        return succeed();
    });
}

int SetComTime(int port, double timeoutSeconds) {
    if (!validPort(port)) {
        return refuseBadPort(port);
    }
    if (!(timeoutSeconds >= 0.0) || !std::isfinite(timeoutSeconds)) {
        return fail(kRs232BadArgument,
                    portName(port) + ": the time-out must be 0 or more seconds.");
    }
    return onOpenPort(port, [&](Port& p) {
        p.timeoutSeconds = timeoutSeconds;
        return succeed();
    });
}

int ReturnRS232Err() {
    return lastError.load();
}

const char* GetRS232ErrorString(int errorCode) {
    thread_local std::string text;
    {
        std::lock_guard lock(detailMutex);
        if (errorCode != kRs232Ok && errorCode == detailCode) {
            text = detailText;
        } else {
            text = baseText(errorCode);
        }
    }
    return text.c_str();
}

int ComWrt(int port, const char* buffer, int count) {
    if (!validPort(port)) {
        return refuseBadPort(port);
    }
    if (count < 0 || (buffer == nullptr && count > 0)) {
        return fail(kRs232BadArgument, portName(port) + ": nothing valid to write.");
    }
    return onOpenPort(port, [&](Port& p) {
        // The frame goes into the output queue, then leaves it, both within the time-out.
        const Deadline deadline = deadlineAfter(p.timeoutSeconds);
        p.unsentOutput = true; // until the whole frame has left
        if (const int result = writeFrame(port, p, buffer, count, deadline); result != kRs232Ok) {
            return result;
        }
        if (const int result = awaitFrameSent(port, p, count, deadline); result != kRs232Ok) {
            return result;
        }
        p.unsentOutput = false;
        return succeed(count);
    });
}

int GetInQLen(int port) {
    return onOpenPort(port, [&](Port& p) {
        // A pseudo-terminal whose other end closed still answers FIONREAD: poll tells the hang-up.
        if (lineGone(p.fd)) {
            return hungUp(port, p, "reading");
        }
        int waiting = 0;
        if (ioctl(p.fd, FIONREAD, &waiting) != 0) {
            const int error = errno;
            if (error == EIO) {
                return hungUp(port, p, "reading");
            }
            return fail(kRs232ReadFailed,
                        portName(port) + " (" + p.device +
                            "): cannot count the waiting bytes: " + systemReason(error) + ".");
        }
        return succeed(waiting);
    });
}

int ComRd(int port, char* buffer, int count) {
    if (!validPort(port)) {
        return refuseBadPort(port);
    }
    if (count < 0 || (buffer == nullptr && count > 0)) {
        return fail(kRs232BadArgument,
                    portName(port) + ": cannot read " + std::to_string(count) + " bytes.");
    }
    return onOpenPort(port, [&](Port& p) {
        if (count == 0) {
            return lineGone(p.fd) ? hungUp(port, p, "reading") : succeed(0);
        }
        for (;;) {
            const ssize_t n = read(p.fd, buffer, static_cast<std::size_t>(count));
            if (n > 0) {
                return succeed(static_cast<int>(n));
            }
            const int error = n < 0 ? errno : 0;
            if (error == EINTR) {
                continue;
            }
            if (error == EIO) {
                return hungUp(port, p, "reading");
            }
            if (error != 0 && error != EAGAIN) {
                return fail(kRs232ReadFailed, portName(port) + " (" + p.device +
                                                  "): reading failed: " + systemReason(error) +
                                                  ".");
            }
            // Nothing waiting: an empty queue, or the end of a line that has gone away.
            return lineGone(p.fd) ? hungUp(port, p, "reading") : succeed(0);
        }
    });
}

namespace {
int flushQueue(int port, int queue, int failure, const char* which) {
    return onOpenPort(port, [&](Port& p) {
        const int result = queue == TCOFLUSH ? flushUnsentOutput(p) : tcflush(p.fd, queue);
        if (result != 0) {
            const int error = errno;
            if (error == EIO) {
                return hungUp(port, p, "flushing");
            }
            return fail(failure, portName(port) + " (" + p.device + "): cannot empty the " + which +
                                     " queue: " + systemReason(error) + ".");
        }
        return succeed();
    });
}
} // namespace

int FlushInQ(int port) {
    return flushQueue(port, TCIFLUSH, kRs232ReadFailed, "input");
}

int FlushOutQ(int port) {
    return flushQueue(port, TCOFLUSH, kRs232WriteFailed, "output");
}
