// controllersim: a simulated motor controller, Modbus RTU slave 1 on libmodbus.
//
// The console's end is a pseudo-terminal of its own (or a given device). Requests from it are
// cut into frames by silence and handed to libmodbus through an internal pseudo-terminal pair;
// libmodbus checks them and builds the replies (CRC included), which are read back from the
// pair and written to the console's end, spoilt on the way when a fault is due.
// See README.md for the options, the control commands and the log lines.

#include "tools/controllersim/line.h"
#include "tools/controllersim/registers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <getopt.h>
#include <modbus.h>
#include <optional>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace controllersim {
namespace {

volatile std::sig_atomic_t gStopSignal = 0;
extern "C" void onStopSignal(int sig) {
    gStopSignal = sig;
}

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

enum class Fault {
    None,
    Silence,
    Delay,
    Split,
    Exception1,
    Exception2,
    Exception3,
    Exception4,
    BadCrc,
    Garbage,
    Oversize,
    Late
};

struct FaultName {
    Fault fault;
    const char* name;
};
constexpr FaultName kFaultNames[] = {
    {Fault::None, "none"},
    {Fault::Silence, "silence"},
    {Fault::Delay, "delay"},
    {Fault::Split, "split"},
    {Fault::Exception1, "exception1"},
    {Fault::Exception2, "exception2"},
    {Fault::Exception3, "exception3"},
    {Fault::Exception4, "exception4"},
    {Fault::BadCrc, "badcrc"},
    {Fault::Garbage, "garbage"},
    {Fault::Oversize, "oversize"},
    {Fault::Late, "late"},
};

std::optional<Fault> faultFromName(const std::string& name) {
    for (const auto& f : kFaultNames) {
        if (name == f.name) {
            return f.fault;
        }
    }
    return std::nullopt;
}

const char* faultName(Fault fault) {
    for (const auto& f : kFaultNames) {
        if (fault == f.fault) {
            return f.name;
        }
    }
    return "?";
}

int exceptionCode(Fault fault) {
    switch (fault) {
    case Fault::Exception1:
        return 1;
    case Fault::Exception2:
        return 2;
    case Fault::Exception3:
        return 3;
    case Fault::Exception4:
        return 4;
    default:
        return 0;
    }
}

// Whole number in [lo, hi], decimal or 0x hex; nothing else on the text.
std::optional<long> parseNumber(const std::string& text, long lo, long hi) {
    if (text.empty()) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) {
        return std::nullopt;
    }
    return v;
}

struct Options {
    std::string device;
    std::string portFile;
    std::string logFile;
    std::string controlFile;
    SerialSettings serial;
    uint32_t seed = 1;
    int tickMs = 1000;
    Fault fault = Fault::None;
    long faultEvery = 0;
    double faultRate = 0.0;
    int delayMs = 1000;
    int splitGapMs = 100;
    int lateMs = 2500;
    int oversizeBytes = 230;
    std::optional<uint16_t> accessValue;
    bool frozen = false;
};

void usage(FILE* out) {
    std::fputs(
        "usage: controllersim [options]\n"
        "  --device PATH        serve PATH instead of a pseudo-terminal of its own\n"
        "  --port-file FILE     also write the console's port path to FILE\n"
        "  --log FILE           log to FILE instead of standard output\n"
        "  --control FILE       read commands from FILE (a FIFO) instead of standard input\n"
        "  --baud N             1200..115200 (19200)\n"
        "  --parity none|odd|even   (odd)\n"
        "  --data-bits 7|8      (8)\n"
        "  --stop-bits 1|2      (1)\n"
        "  --seed N             seed of the motion and of random faults (1)\n"
        "  --tick-ms N          period of the monitor block's motion (1000)\n"
        "  --frozen             start with the monitor block standing still\n"
        "  --fault KIND         silence delay split exception1..4 badcrc garbage oversize late\n"
        "  --fault-every N      the fault hits every Nth request (1)\n"
        "  --fault-rate P       the fault hits a request with probability P (0..1)\n"
        "  --delay-ms N         delay of a delayed reply (1000)\n"
        "  --split-gap-ms N     gap inside a split reply (100)\n"
        "  --late-ms N          delay of a late reply (2500)\n"
        "  --oversize-bytes N   length of an oversize frame (230)\n"
        "  --access-value N     the only access value acknowledged (else CONSOLE_ACCESS_VALUE,\n"
        "                       else any value)\n"
        "commands: set REG VALUE | release REG | get REG | fault KIND [COUNT] | freeze |\n"
        "          unfreeze | quit\n",
        out);
}

// Parses the command line; exits with 2 and a message on a bad option.
Options parseOptions(int argc, char** argv) {
    Options o;
    enum {
        kDevice = 256,
        kPortFile,
        kLog,
        kControl,
        kBaud,
        kParity,
        kDataBits,
        kStopBits,
        kSeed,
        kTick,
        kFrozen,
        kFault,
        kEvery,
        kRate,
        kDelay,
        kGap,
        kLate,
        kOversize,
        kAccess,
        kHelp
    };
    static const option longOptions[] = {
        {"device", required_argument, nullptr, kDevice},
        {"port-file", required_argument, nullptr, kPortFile},
        {"log", required_argument, nullptr, kLog},
        {"control", required_argument, nullptr, kControl},
        {"baud", required_argument, nullptr, kBaud},
        {"parity", required_argument, nullptr, kParity},
        {"data-bits", required_argument, nullptr, kDataBits},
        {"stop-bits", required_argument, nullptr, kStopBits},
        {"seed", required_argument, nullptr, kSeed},
        {"tick-ms", required_argument, nullptr, kTick},
        {"frozen", no_argument, nullptr, kFrozen},
        {"fault", required_argument, nullptr, kFault},
        {"fault-every", required_argument, nullptr, kEvery},
        {"fault-rate", required_argument, nullptr, kRate},
        {"delay-ms", required_argument, nullptr, kDelay},
        {"split-gap-ms", required_argument, nullptr, kGap},
        {"late-ms", required_argument, nullptr, kLate},
        {"oversize-bytes", required_argument, nullptr, kOversize},
        {"access-value", required_argument, nullptr, kAccess},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    auto fail = [](const std::string& msg) {
        std::fprintf(stderr, "controllersim: %s\n", msg.c_str());
        usage(stderr);
        std::exit(2);
    };
    auto number = [&](const char* name, long lo, long hi) {
        auto v = parseNumber(optarg, lo, hi);
        if (!v) {
            fail(std::string("--") + name + " wants a whole number from " + std::to_string(lo) +
                 " to " + std::to_string(hi) + ", not \"" + optarg + "\"");
        }
        return *v;
    };
    bool accessGiven = false;
    int c = 0;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
        case kDevice:
            o.device = optarg;
            break;
        case kPortFile:
            o.portFile = optarg;
            break;
        case kLog:
            o.logFile = optarg;
            break;
        case kControl:
            o.controlFile = optarg;
            break;
        case kBaud:
            o.serial.baud = static_cast<int>(number("baud", 1, 4000000));
            if (!baudSupported(o.serial.baud)) {
                fail("--baud: unsupported rate " + std::string(optarg));
            }
            break;
        case kParity: {
            const std::string p = optarg;
            if (p == "none" || p == "N") {
                o.serial.parity = 'N';
            } else if (p == "odd" || p == "O") {
                o.serial.parity = 'O';
            } else if (p == "even" || p == "E") {
                o.serial.parity = 'E';
            } else {
                fail("--parity wants none, odd or even, not \"" + p + "\"");
            }
            break;
        }
        case kDataBits:
            o.serial.dataBits = static_cast<int>(number("data-bits", 7, 8));
            break;
        case kStopBits:
            o.serial.stopBits = static_cast<int>(number("stop-bits", 1, 2));
            break;
        case kSeed:
            o.seed = static_cast<uint32_t>(number("seed", 0, 0xFFFFFFFFL));
            break;
        case kTick:
            o.tickMs = static_cast<int>(number("tick-ms", 10, 3600000));
            break;
        case kFrozen:
            o.frozen = true;
            break;
        case kFault: {
            auto f = faultFromName(optarg);
            if (!f) {
                fail("--fault: unknown kind \"" + std::string(optarg) + "\"");
            }
            o.fault = *f;
            break;
        }
        case kEvery:
            o.faultEvery = number("fault-every", 1, 1000000000L);
            break;
        case kRate: {
            char* end = nullptr;
            errno = 0;
            o.faultRate = std::strtod(optarg, &end);
            if (errno != 0 || *end != '\0' || !(o.faultRate >= 0.0 && o.faultRate <= 1.0)) {
                fail("--fault-rate wants a number from 0 to 1, not \"" + std::string(optarg) +
                     "\"");
            }
            break;
        }
        case kDelay:
            o.delayMs = static_cast<int>(number("delay-ms", 0, 600000));
            break;
        case kGap:
            o.splitGapMs = static_cast<int>(number("split-gap-ms", 0, 600000));
            break;
        case kLate:
            o.lateMs = static_cast<int>(number("late-ms", 0, 600000));
            break;
        case kOversize:
            o.oversizeBytes = static_cast<int>(number("oversize-bytes", 1, 4096));
            break;
        case kAccess: {
            // The value is a secret: the message never repeats it.
            auto v = parseNumber(optarg, 0, 65535);
            if (!v) {
                fail("--access-value wants a number from 0 to 65535 (decimal or 0x hex)");
            }
            o.accessValue = static_cast<uint16_t>(*v);
            accessGiven = true;
            break;
        }
        case kHelp:
            usage(stdout);
            std::exit(0);
        default:
            usage(stderr);
            std::exit(2);
        }
    }
    if (optind < argc) {
        fail(std::string("unexpected argument \"") + argv[optind] + "\"");
    }
    if (!accessGiven) {
        if (const char* env = std::getenv("CONSOLE_ACCESS_VALUE"); env != nullptr) {
            auto v = parseNumber(env, 0, 65535);
            if (!v) {
                fail("CONSOLE_ACCESS_VALUE is malformed: it wants a number from 0 to 65535 "
                     "(decimal or 0x hex)");
            }
            o.accessValue = static_cast<uint16_t>(*v);
        }
    }
    if (o.fault != Fault::None && o.faultEvery == 0 && o.faultRate == 0.0) {
        o.faultEvery = 1;
    }
    return o;
}

class Log {
  public:
    explicit Log(FILE* out) : out_(out) {}
    void line(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        std::vfprintf(out_, fmt, ap);
        va_end(ap);
        std::fputc('\n', out_);
        std::fflush(out_);
    }

  private:
    FILE* out_;
};

struct Output {
    int64_t due;
    std::vector<uint8_t> bytes;
};

class Simulator {
  public:
    Simulator(Options options, Log& log)
        : opt_(std::move(options)), log_(log), motion_(opt_.seed), faultRng_(opt_.seed ^ 0x5EED) {
        // A frame ends after 3.5 characters of silence, with room for the scheduler.
        frameGapMs_ = 10 + (3 * 11 * 1000 + 11 * 500 + opt_.serial.baud - 1) / opt_.serial.baud;
    }
    ~Simulator();

    // Opens the lines and libmodbus; on failure a message and false.
    bool start(std::string& consolePath);
    // Serves until quit or a stop signal; returns the exit code.
    int run(const sigset_t& waitMask);

  private:
    void readConsole();
    void probeConsole();
    void serveFrame();
    void handleRequest(const uint8_t* req, int length);
    Fault chooseFault();
    void queueReply(Fault fault, std::vector<uint8_t> reply, int64_t now);
    void writeDue(int64_t now);
    void readControl();
    void command(const std::string& line);
    bool readReply(int length, std::vector<uint8_t>& reply);
    uint16_t& reg(int r) { return mapping_->tab_registers[r - kFirstRegister]; }

    Options opt_;
    Log& log_;
    int consoleFd_ = -1;
    bool consoleIsPty_ = false;
    bool consolePresent_ = true;
    int innerMaster_ = -1;
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    std::vector<uint8_t> input_;
    int64_t lastInput_ = 0;
    int frameGapMs_ = 12;
    std::deque<Output> output_;
    Motion motion_;
    std::array<bool, kMonitorCount> pinned_{};
    int64_t nextTick_ = 0;
    Fault shotFault_ = Fault::None;
    long shotCount_ = 0;
    long requests_ = 0;
    std::mt19937 faultRng_;
    int controlFd_ = -1;
    std::string controlBuffer_;
    bool quit_ = false;
};

Simulator::~Simulator() {
    if (ctx_ != nullptr) {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    if (mapping_ != nullptr) {
        modbus_mapping_free(mapping_);
    }
    if (innerMaster_ >= 0) {
        close(innerMaster_);
    }
    if (consoleFd_ >= 0) {
        close(consoleFd_);
    }
    if (controlFd_ > 0) {
        close(controlFd_);
    }
}

bool Simulator::start(std::string& consolePath) {
    std::string error;
    if (opt_.device.empty()) {
        consoleFd_ = openPtyMaster(opt_.serial, consolePath, error);
        consoleIsPty_ = true;
    } else {
        consoleFd_ = openDevice(opt_.device, opt_.serial, error);
        consolePath = opt_.device;
    }
    if (consoleFd_ < 0) {
        std::fprintf(stderr, "controllersim: console line: %s\n", error.c_str());
        return false;
    }
    std::string innerPath;
    innerMaster_ = openPtyMaster(opt_.serial, innerPath, error);
    if (innerMaster_ < 0) {
        std::fprintf(stderr, "controllersim: internal line: %s\n", error.c_str());
        return false;
    }
    ctx_ = modbus_new_rtu(innerPath.c_str(), opt_.serial.baud, opt_.serial.parity,
                          opt_.serial.dataBits, opt_.serial.stopBits);
    if (ctx_ == nullptr || modbus_set_slave(ctx_, 1) != 0 || modbus_connect(ctx_) != 0) {
        std::fprintf(stderr, "controllersim: libmodbus on %s: %s\n", innerPath.c_str(),
                     modbus_strerror(errno));
        return false;
    }
    modbus_set_byte_timeout(ctx_, 0, 100000);
    modbus_set_indication_timeout(ctx_, 0, 200000);
    mapping_ = modbus_mapping_new_start_address(0, 0, 0, 0, kFirstRegister, kMappingCount, 0, 0);
    if (mapping_ == nullptr) {
        std::fprintf(stderr, "controllersim: register mapping: %s\n", modbus_strerror(errno));
        return false;
    }
    fillStartValues(mapping_->tab_registers);

    if (!opt_.controlFile.empty()) {
        // Read and write, so that the FIFO never reports an end when a writer goes away.
        controlFd_ = open(opt_.controlFile.c_str(), O_RDWR | O_NONBLOCK);
        if (controlFd_ < 0) {
            std::fprintf(stderr, "controllersim: cannot open control file %s: %s\n",
                         opt_.controlFile.c_str(), std::strerror(errno));
            return false;
        }
    } else {
        controlFd_ = STDIN_FILENO;
    }
    nextTick_ = nowMs() + opt_.tickMs;
    return true;
}

int Simulator::run(const sigset_t& waitMask) {
    while (!quit_ && gStopSignal == 0) {
        const int64_t now = nowMs();
        if (!opt_.frozen && now >= nextTick_) {
            motion_.step(mapping_->tab_registers, pinned_);
            nextTick_ = now + opt_.tickMs;
        }
        if (!input_.empty() && now - lastInput_ >= frameGapMs_) {
            serveFrame();
        }
        writeDue(nowMs());

        int64_t wake = now + 1000;
        if (!opt_.frozen) {
            wake = std::min(wake, nextTick_);
        }
        if (!input_.empty()) {
            wake = std::min(wake, lastInput_ + frameGapMs_);
        }
        if (!output_.empty()) {
            wake = std::min(wake, output_.front().due);
        }
        if (!consolePresent_) {
            wake = std::min(wake, now + 20);
        }
        std::vector<pollfd> fds;
        if (consolePresent_) {
            fds.push_back({consoleFd_, POLLIN, 0});
        }
        const size_t controlIndex = fds.size();
        if (controlFd_ >= 0) {
            fds.push_back({controlFd_, POLLIN, 0});
        }
        const int64_t waitMs = std::max<int64_t>(0, wake - nowMs());
        const timespec ts{static_cast<time_t>(waitMs / 1000),
                          static_cast<long>((waitMs % 1000) * 1000000)};
        const int n = ppoll(fds.data(), fds.size(), &ts, &waitMask);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "controllersim: ppoll: %s\n", std::strerror(errno));
            return 1;
        }
        if (consolePresent_ && fds[0].revents != 0) {
            readConsole();
        } else if (!consolePresent_) {
            probeConsole();
        }
        if (controlFd_ >= 0 && fds[controlIndex].revents != 0) {
            readControl();
        }
    }
    log_.line("END");
    return 0;
}

void Simulator::readConsole() {
    uint8_t buf[512];
    for (;;) {
        const ssize_t n = read(consoleFd_, buf, sizeof buf);
        if (n > 0) {
            input_.insert(input_.end(), buf, buf + n);
            lastInput_ = nowMs();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        // The console closed its end (EIO on a pseudo-terminal): keep serving for the next
        // opening, and drop what was on the way.
        if (consoleIsPty_) {
            consolePresent_ = false;
            input_.clear();
            output_.clear();
            log_.line("PORT closed");
            return;
        }
        std::fprintf(stderr, "controllersim: reading the device: %s\n",
                     n < 0 ? std::strerror(errno) : "end of file");
        quit_ = true;
        return;
    }
}

void Simulator::probeConsole() {
    pollfd p{consoleFd_, POLLIN, 0};
    if (poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0) {
        consolePresent_ = true;
        log_.line("PORT opened");
        if (p.revents & POLLIN) {
            readConsole();
        }
    }
}

void Simulator::serveFrame() {
    std::vector<uint8_t> frame;
    frame.swap(input_);
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = write(innerMaster_, frame.data() + done, frame.size() - done);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            std::fprintf(stderr, "controllersim: internal line: %s\n", std::strerror(errno));
            return;
        }
        if (n > 0) {
            done += static_cast<size_t>(n);
        }
    }
    const int fd = modbus_get_socket(ctx_);
    uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
    pollfd p{fd, POLLIN, 0};
    // The bytes reach libmodbus's end a moment later; serve every frame of the burst.
    for (int wait = 100; poll(&p, 1, wait) > 0; wait = 0) {
        const int rc = modbus_receive(ctx_, req);
        if (rc > 0) {
            handleRequest(req, rc);
        } else if (rc == 0) {
            log_.line("IGNORE slave=%d", req[0]);
        } else {
            log_.line("BAD request: %s", errno == EMBBADCRC ? "crc" : modbus_strerror(errno));
            modbus_flush(ctx_);
        }
    }
}

Fault Simulator::chooseFault() {
    ++requests_;
    if (shotCount_ > 0) {
        --shotCount_;
        return shotFault_;
    }
    if (opt_.fault == Fault::None) {
        return Fault::None;
    }
    if (opt_.faultEvery > 0 && requests_ % opt_.faultEvery == 0) {
        return opt_.fault;
    }
    if (opt_.faultRate > 0.0) {
        const double u = static_cast<double>(faultRng_()) / 4294967296.0;
        if (u < opt_.faultRate) {
            return opt_.fault;
        }
    }
    return Fault::None;
}

void Simulator::handleRequest(const uint8_t* req, int requestLength) {
    const int fn = req[1];
    const int address = req[2] << 8 | req[3];
    const int word = req[4] << 8 | req[5];
    const bool accessWrite = fn == 6 && address == kAccessRegister;
    if (fn == 3) {
        log_.line("REQ fn=3 reg=%d count=%d", address, word);
    } else if (accessWrite) {
        log_.line("REQ fn=6 reg=%d value=<hidden>", address);
    } else if (fn == 6) {
        log_.line("REQ fn=6 reg=%d value=%d", address, word);
    } else {
        log_.line("REQ fn=%d", fn);
    }

    const Fault fault = chooseFault();
    if (fault != Fault::None) {
        log_.line("FAULT kind=%s", faultName(fault));
    }
    int exception = exceptionCode(fault);
    if (exception == 0) {
        if (fn != 3 && fn != 6) {
            exception = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
        } else if (fn == 6 ? !registersExist(address, 1)
                           : word >= 1 && word <= MODBUS_MAX_READ_REGISTERS &&
                                 !registersExist(address, word)) {
            exception = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        } else if (accessWrite && opt_.accessValue && word != *opt_.accessValue) {
            exception = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            log_.line("NAK access");
        }
        if (exception != 0) {
            log_.line("EXC code=%d", exception);
        }
    }
    const int length = exception != 0
                           ? modbus_reply_exception(ctx_, req, static_cast<unsigned>(exception))
                           : modbus_reply(ctx_, req, requestLength, mapping_);
    if (accessWrite && exception == 0) {
        // The access register reads back as 0: the value is not kept.
        reg(kAccessRegister) = 0;
        if (fault == Fault::None || fault == Fault::Delay || fault == Fault::Split) {
            log_.line("ACK access");
        }
    }
    std::vector<uint8_t> reply;
    if (length <= 0 || !readReply(length, reply)) {
        return;
    }
    queueReply(fault, std::move(reply), nowMs());
}

bool Simulator::readReply(int length, std::vector<uint8_t>& reply) {
    reply.resize(static_cast<size_t>(length));
    size_t got = 0;
    const int64_t end = nowMs() + 500;
    while (got < reply.size()) {
        pollfd p{innerMaster_, POLLIN, 0};
        const int64_t left = end - nowMs();
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            std::fprintf(stderr, "controllersim: reply lost on the internal line\n");
            return false;
        }
        const ssize_t n = read(innerMaster_, reply.data() + got, reply.size() - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        }
    }
    return true;
}

void Simulator::queueReply(Fault fault, std::vector<uint8_t> reply, int64_t now) {
    auto randomBytes = [this](size_t n) {
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(faultRng_() >> 24);
        }
        return bytes;
    };
    switch (fault) {
    case Fault::Silence:
        return;
    case Fault::Delay:
        output_.push_back({now + opt_.delayMs, std::move(reply)});
        return;
    case Fault::Late:
        output_.push_back({now + opt_.lateMs, std::move(reply)});
        return;
    case Fault::Split: {
        const auto cut = static_cast<std::ptrdiff_t>(std::min<size_t>(5, reply.size() / 2));
        output_.push_back({now, std::vector<uint8_t>(reply.begin(), reply.begin() + cut)});
        output_.push_back(
            {now + opt_.splitGapMs, std::vector<uint8_t>(reply.begin() + cut, reply.end())});
        return;
    }
    case Fault::BadCrc:
        reply.back() = static_cast<uint8_t>(reply.back() ^ 0xFF);
        break;
    case Fault::Garbage: {
        auto bytes = randomBytes(4 + faultRng_() % 8);
        if (bytes[0] == 1) {
            bytes[0] = 0xA5; // never the slave address
        }
        reply.insert(reply.begin(), bytes.begin(), bytes.end());
        break;
    }
    case Fault::Oversize:
        if (reply.size() < static_cast<size_t>(opt_.oversizeBytes)) {
            auto fill = randomBytes(static_cast<size_t>(opt_.oversizeBytes) - reply.size());
            reply.insert(reply.end(), fill.begin(), fill.end());
        }
        break;
    default:
        break;
    }
    output_.push_back({now, std::move(reply)});
}

void Simulator::writeDue(int64_t now) {
    while (!output_.empty() && output_.front().due <= now) {
        if (!consolePresent_) {
            output_.clear();
            return;
        }
        auto& out = output_.front();
        const ssize_t n = write(consoleFd_, out.bytes.data(), out.bytes.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                return; // the line is full; the rest goes with the next turn
            }
            output_.clear();
            return;
        }
        out.bytes.erase(out.bytes.begin(), out.bytes.begin() + n);
        if (!out.bytes.empty()) {
            return;
        }
        output_.pop_front();
    }
}

void Simulator::readControl() {
    char buf[512];
    const ssize_t n = read(controlFd_, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // Standard input has ended: serve on without commands.
        controlFd_ = -1;
        return;
    }
    if (n < 0) {
        return;
    }
    controlBuffer_.append(buf, static_cast<size_t>(n));
    size_t eol = 0;
    while ((eol = controlBuffer_.find('\n')) != std::string::npos) {
        std::string line = controlBuffer_.substr(0, eol);
        controlBuffer_.erase(0, eol + 1);
        command(line);
    }
    if (controlBuffer_.size() > 4096) {
        controlBuffer_.clear();
        log_.line("CTL error: command line too long");
    }
}

void Simulator::command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    std::vector<std::string> args;
    in >> verb;
    for (std::string a; in >> a;) {
        args.push_back(a);
    }
    if (verb.empty()) {
        return;
    }
    auto registerArg = [&](const std::string& text) -> std::optional<int> {
        auto r = parseNumber(text, 0, 65535);
        if (!r || !registersExist(static_cast<int>(*r), 1)) {
            log_.line("CTL error: no register \"%s\"", text.c_str());
            return std::nullopt;
        }
        return static_cast<int>(*r);
    };
    auto isMonitor = [](int r) { return r >= kMonitorFirst && r < kMonitorFirst + kMonitorCount; };
    if (verb == "set" && args.size() == 2) {
        auto r = registerArg(args[0]);
        if (!r) {
            return;
        }
        auto v = parseNumber(args[1], -32768, 65535);
        if (!v) {
            log_.line("CTL error: bad value \"%s\"", args[1].c_str());
            return;
        }
        reg(*r) = static_cast<uint16_t>(*v & 0xFFFF);
        if (isMonitor(*r)) {
            pinned_[static_cast<size_t>(*r - kMonitorFirst)] = true;
        }
        if (*r == kAccessRegister) {
            log_.line("CTL set reg=%d value=<hidden>", *r);
        } else {
            log_.line("CTL set reg=%d value=%ld", *r, *v);
        }
    } else if (verb == "release" && args.size() == 1) {
        if (auto r = registerArg(args[0])) {
            if (isMonitor(*r)) {
                pinned_[static_cast<size_t>(*r - kMonitorFirst)] = false;
            }
            log_.line("CTL release reg=%d", *r);
        }
    } else if (verb == "get" && args.size() == 1) {
        if (auto r = registerArg(args[0])) {
            log_.line("VAL reg=%d value=%u", *r, static_cast<unsigned>(reg(*r)));
        }
    } else if (verb == "fault" && (args.size() == 1 || args.size() == 2)) {
        auto f = faultFromName(args[0]);
        std::optional<long> count = 1L;
        if (args.size() == 2) {
            count = parseNumber(args[1], 1, 1000000000L);
        }
        if (!f || !count) {
            log_.line("CTL error: bad fault \"%s\"", line.c_str());
            return;
        }
        if (*f == Fault::None) {
            // Clears both the pending faults and those of the command line.
            shotCount_ = 0;
            opt_.fault = Fault::None;
            log_.line("CTL fault kind=none");
            return;
        }
        shotFault_ = *f;
        shotCount_ = *count;
        log_.line("CTL fault kind=%s count=%ld", faultName(*f), *count);
    } else if (verb == "freeze" && args.empty()) {
        opt_.frozen = true;
        log_.line("CTL freeze");
    } else if (verb == "unfreeze" && args.empty()) {
        opt_.frozen = false;
        nextTick_ = nowMs() + opt_.tickMs;
        log_.line("CTL unfreeze");
    } else if (verb == "quit" && args.empty()) {
        log_.line("CTL quit");
        quit_ = true;
    } else {
        log_.line("CTL error: unknown command \"%s\"", line.c_str());
    }
}

bool writePortFile(const std::string& file, const std::string& path) {
    const std::string tmp = file + ".tmp." + std::to_string(getpid());
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fprintf(f, "%s\n", path.c_str()) > 0;
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace
} // namespace controllersim

int main(int argc, char** argv) {
    using namespace controllersim;
    Options options = parseOptions(argc, argv);

    FILE* logOut = stdout;
    if (!options.logFile.empty()) {
        logOut = std::fopen(options.logFile.c_str(), "a");
        if (logOut == nullptr) {
            std::fprintf(stderr, "controllersim: cannot open log %s: %s\n", options.logFile.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigset_t waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);

    Log log(logOut);
    int rc = 1;
    {
        Simulator sim(options, log);
        std::string path;
        if (sim.start(path)) {
            std::printf("PORT %s\n", path.c_str());
            std::fflush(stdout);
            if (!options.portFile.empty() && !writePortFile(options.portFile, path)) {
                std::fprintf(stderr, "controllersim: cannot write port file %s: %s\n",
                             options.portFile.c_str(), std::strerror(errno));
                return 1;
            }
            rc = sim.run(waitMask);
        }
    }
    if (logOut != stdout) {
        std::fclose(logOut);
    }
    return rc;
}
