/*
 * Runs the simulated slave in one loop around ppoll. Bytes from the console gather in input_ until
 * a silence ends the frame; serveFrame() passes them through the internal pseudo-terminal to
 * libmodbus, and handleRequest() reads the reply back, lets the fault logic spoil it and queues it
 * in output_. writeDue() moves due frames from output_ and extras_ to wire_ and writes them to the
 * console. Control commands change registers, faults and motion between turns. start() must
 * succeed before run(), which uses the descriptors and mappings made there.
 */
#include "tools/controllersim/simulator.h"

#include "tools/controllersim/line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace controllersim {

// Written by the signal handler and read by run(), hence the volatile sig_atomic_t; 0 means that
// no stop was asked for.
volatile std::sig_atomic_t gStopSignal = 0;
extern "C" void onStopSignal(int sig) {
    gStopSignal = sig;
}

// Milliseconds on the steady clock, so a change of the system's date cannot shift a frame gap or a
// due time. Only differences between two values mean anything.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// A register of the monitor block, which the motion moves unless a `set` pins it.
bool isMonitor(int r) {
    return r >= kMonitorFirst && r < kMonitorFirst + kMonitorCount;
}

} // namespace

void Log::line(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(out_, fmt, ap);
    va_end(ap);
    std::fputc('\n', out_);
    // While held_ is set the lines may stay in the stream's buffer; release() then flushes those
    // of one request together.
    if (!held_) {
        std::fflush(out_);
    }
}

void Log::release() {
    held_ = false;
    std::fflush(out_);
}

Simulator::Simulator(Options options, Log& log)
    : opt_(std::move(options)), log_(log), faults_(opt_.faults, opt_.seed), motion_(opt_.seed) {
    // A frame ends after 3.5 characters of silence, with room for the scheduler.
    frameGapMs_ = 10 + (3 * 11 * 1000 + 11 * 500 + opt_.serial.baud - 1) / opt_.serial.baud;
}

// Each resource is tested on its own, since start() may have failed half-way.
Simulator::~Simulator() {
    if (ctx_ != nullptr) {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    if (mapping_ != nullptr) {
        modbus_mapping_free(mapping_);
    }
    if (markers_ != nullptr) {
        modbus_mapping_free(markers_);
    }
    if (innerMaster_ >= 0) {
        close(innerMaster_);
    }
    if (consoleFd_ >= 0) {
        close(consoleFd_);
    }
    // Descriptor 0 is standard input, which the simulator did not open and so leaves open.
    if (controlFd_ > 0) {
        close(controlFd_);
    }
}

// Builds the parts in the order they depend on each other: the console's line, the internal pair,
// libmodbus on the slave end of that pair, then the register mappings and the control input. A
// failure prints its reason and returns false; what was made so far is left to the destructor.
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
    // The mapping is one unbroken range from 2548 to 4039, including numbers that the controller
    // does not have. libmodbus would serve those too, which is why requestException() checks the
    // address first.
    mapping_ = modbus_mapping_new_start_address(0, 0, 0, 0, kFirstRegister, kMappingCount, 0, 0);
    if (mapping_ == nullptr) {
        std::fprintf(stderr, "controllersim: register mapping: %s\n", modbus_strerror(errno));
        return false;
    }
    fillStartValues(mapping_->tab_registers);
    // A second mapping with an entry for each 16-bit address, all holding the marker.
    // markerReply() answers from it, so register values in such a reply cannot be mistaken for
    // those of mapping_.
    markers_ = modbus_mapping_new_start_address(0, 0, 0, 0, 0, 0x10000, 0, 0);
    if (markers_ == nullptr) {
        std::fprintf(stderr, "controllersim: marker mapping: %s\n", modbus_strerror(errno));
        return false;
    }
    std::fill(markers_->tab_registers, markers_->tab_registers + 0x10000, kStrayMarker);

    if (!opt_.controlFile.empty()) {
        // Read and write, so that the FIFO never reports an end when a writer goes away.
        controlFd_ = open(opt_.controlFile.c_str(), O_RDWR | O_NONBLOCK);
        if (controlFd_ < 0) {
            std::fprintf(stderr, "controllersim: cannot open control file %s: %s\n",
                         opt_.controlFile.c_str(), errorText(errno).c_str());
            return false;
        }
    } else {
        controlFd_ = STDIN_FILENO;
    }
    nextTick_ = nowMs() + opt_.tickMs;
    return true;
}

// Each turn moves the motion, serves a finished frame, writes what is due and then sleeps until
// the next deadline or input. The stop signals are expected to be blocked outside ppoll, which
// lets them in through waitMask; one that arrives just after the loop's test therefore still ends
// the wait.
int Simulator::run(const sigset_t& waitMask) {
    while (!quit_ && gStopSignal == 0) {
        const int64_t now = nowMs();
        if (!opt_.frozen && now >= nextTick_) {
            motion_.step(mapping_->tab_registers, pinned_);
            // Counted from now and not from the missed deadline, so a late turn makes one step and
            // does not catch up with several.
            nextTick_ = now + opt_.tickMs;
        }
        if (!input_.empty() && now - lastInput_ >= frameGapMs_) {
            serveFrame();
        }
        // The time is read again because serving a frame can take a while and its reply may be due
        // at once.
        writeDue(nowMs());

        const int64_t wake = wakeTime(now);
        std::vector<pollfd> fds;
        // A pseudo-terminal master whose slave end is closed keeps reporting a hang-up, which
        // would end each ppoll at once. It is left out until probeConsole() finds it open again.
        if (consolePresent_) {
            fds.push_back({consoleFd_, POLLIN, 0});
        }
        // The control entry is at index 1 behind the console, or at 0 when the console is absent.
        const size_t controlIndex = fds.size();
        if (controlFd_ >= 0) {
            fds.push_back({controlFd_, POLLIN, 0});
        }
        const int64_t waitMs = std::max<int64_t>(0, wake - nowMs());
        // Seconds and nanoseconds are split because tv_nsec must stay below one second: 13 ms
        // becomes 0 s and 13000000 ns.
        const timespec ts{static_cast<time_t>(waitMs / 1000),
                          static_cast<long>((waitMs % 1000) * 1000000)};
        const int n = ppoll(fds.data(), fds.size(), &ts, &waitMask);
        if (n < 0) {
            if (errno == EINTR) {
                // The loop's condition then looks at gStopSignal.
                continue;
            }
            std::fprintf(stderr, "controllersim: ppoll: %s\n", errorText(errno).c_str());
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

// Returns the earliest deadline, at most one second away. With now at 5000, a motion step at 5400
// and the last byte at 4995 with a gap of 13 ms, the result is 5008, when the frame is complete.
int64_t Simulator::wakeTime(int64_t now) const {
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
    if (!extras_.empty()) {
        wake = std::min(wake, extras_.front().due);
    }
    if (!wire_.empty()) {
        wake = now; // the line was full: try again
    }
    if (!consolePresent_) {
        // An absent console is not in the ppoll set, so its return is looked for every 20 ms.
        wake = std::min(wake, now + 20);
    }
    return wake;
}

// Reads until the descriptor has nothing more. Each chunk restarts the silence that run() measures
// from lastInput_, so a frame that arrives in several pieces stays whole as long as the pauses are
// shorter than frameGapMs_.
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
            // Half a request, or a reply meant for the old opening, must not reach the next one.
            input_.clear();
            dropOutput();
            log_.line("PORT closed");
            return;
        }
        std::fprintf(stderr, "controllersim: reading the device: %s\n",
                     n < 0 ? errorText(errno).c_str() : "end of file");
        quit_ = true;
        return;
    }
}

void Simulator::probeConsole() {
    pollfd p{consoleFd_, POLLIN, 0};
    // The hang-up flag stays set while nobody has the slave end open, so its absence means that a
    // console is there. The zero timeout keeps the probe from blocking the loop.
    if (poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0) {
        consolePresent_ = true;
        log_.line("PORT opened");
        if (p.revents & POLLIN) {
            readConsole();
        }
    }
}

// Hands the collected bytes to libmodbus and serves every request it finds in them. Two requests
// sent without a sufficient pause arrive here as one burst and are still answered one after the
// other.
void Simulator::serveFrame() {
    std::vector<uint8_t> frame;
    // The swap empties input_, so bytes that come later start a new frame.
    frame.swap(input_);
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = write(innerMaster_, frame.data() + done, frame.size() - done);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            std::fprintf(stderr, "controllersim: internal line: %s\n", errorText(errno).c_str());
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
            log_.hold();
            handleRequest(req, rc);
            log_.release();
        } else if (rc == 0) {
            log_.line("IGNORE slave=%d", req[0]);
        } else {
            log_.line("BAD request: %s", errno == EMBBADCRC ? "crc" : modbus_strerror(errno));
            // The rest of a bad burst is thrown away, since leftover bytes would be read as the
            // start of the next request.
            modbus_flush(ctx_);
        }
    }
}

// Answers one checked request. libmodbus writes its reply into the internal pair, from where it is
// read back, spoilt if a fault was chosen, and queued with due times; nothing is sent to the
// console here.
void Simulator::handleRequest(const uint8_t* req, int requestLength) {
    const int fn = req[1];
    // Both words are big-endian: 09 F4 gives register 2548. The second word is the count for
    // function 3 and the value for function 6.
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

    // Chosen once for each request, before its validity is known, so a request that ends in an
    // exception can draw a fault too.
    const Fault fault = faults_.choose();
    if (fault != Fault::None) {
        log_.line("FAULT kind=%s", faultName(fault));
    }
    int exception = exceptionCode(fault);
    // An exception forced by the fault comes first; the request's own check is then skipped, and
    // with it the EXC and NAK lines.
    if (exception == 0) {
        exception = requestException(fn, address, word);
    }
    const int length = exception != 0
                           ? modbus_reply_exception(ctx_, req, static_cast<unsigned>(exception))
                           : modbus_reply(ctx_, req, requestLength, mapping_);
    if (accessWrite && exception == 0) {
        // The access register reads back as 0: the value is not kept.
        reg(kAccessRegister) = 0;
        if (replyIntact(fault)) {
            log_.line("ACK access");
        }
    }
    std::vector<uint8_t> reply;
    // The reply must be taken off the pair before markerReply() or the next request puts another
    // one there.
    if (length <= 0 || !readReply(length, reply)) {
        return;
    }
    const std::vector<uint8_t> request(req, req + requestLength);
    WirePlan plan = faults_.spoil(fault, request, std::move(reply),
                                  [this](const std::vector<uint8_t>& r) { return markerReply(r); });
    const int64_t now = nowMs();
    for (auto& piece : plan.pieces) {
        output_.push_back({now + piece.afterMs, std::move(piece.bytes), std::nullopt});
    }
    if (plan.extra && !output_.empty()) {
        // The extra frame hangs on the last piece, so its gap is counted from when that piece has
        // been written and not from now.
        output_.back().then = std::move(plan.extra);
    }
    if (fault == Fault::Late && !output_.empty()) {
        // Logged once it has left, as the frames of their own are: it comes unasked too.
        output_.back().kind = fault;
        output_.back().length = output_.back().bytes.size();
    }
}

// Returns the exception code for a request the controller would refuse, or 0 to let libmodbus
// answer it. A read of 2 registers from 2773 is refused because 2774 does not exist.
int Simulator::requestException(int fn, int address, int word) {
    int exception = 0;
    if (fn != 3 && fn != 6) {
        exception = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    } else if (fn == 6 ? !registersExist(address, 1)
                       : word >= 1 && word <= MODBUS_MAX_READ_REGISTERS &&
                             !registersExist(address, word)) {
        exception = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    } else if (fn == 6 && address == kAccessRegister && opt_.accessValue &&
               word != *opt_.accessValue) {
        exception = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        log_.line("NAK access");
    }
    if (exception != 0) {
        log_.line("EXC code=%d", exception);
    }
    return exception;
}

// Builds a second reply to the same request, with markers in place of the register values. It uses
// the same internal pair and is called back from spoil(), after the real reply has been read. An
// empty result means that no reply could be made.
std::vector<uint8_t> Simulator::markerReply(const std::vector<uint8_t>& request) {
    std::vector<uint8_t> reply;
    const int length =
        modbus_reply(ctx_, request.data(), static_cast<int>(request.size()), markers_);
    if (length <= 0 || !readReply(length, reply)) {
        reply.clear();
    }
    if (request.size() >= 4 && request[1] == 6) {
        // libmodbus has stored the written value in the marker mapping; the marker is put back for
        // later replies.
        markers_->tab_registers[request[2] << 8 | request[3]] = kStrayMarker;
    }
    return reply;
}

void Simulator::sendCommand(const std::vector<std::string>& args) {
    // Hex digits, two a byte, in groups of any length: "01 03 02 7A7A" or "0103027A7A".
    constexpr size_t kMaxBytes = 1024;
    std::string hex;
    for (const auto& a : args) {
        hex += a;
    }
    std::vector<uint8_t> bytes;
    // An odd number of digits is refused as a whole, so "010" sends nothing.
    bool ok = hex.size() % 2 == 0 && hex.size() / 2 <= kMaxBytes;
    for (size_t i = 0; ok && i < hex.size(); i += 2) {
        // Both digits are checked before std::stoul, which would accept "+1" and throw on "zz".
        ok = std::isxdigit(static_cast<unsigned char>(hex[i])) != 0 &&
             std::isxdigit(static_cast<unsigned char>(hex[i + 1])) != 0;
        if (ok) {
            bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
    }
    if (!ok) {
        log_.line("CTL error: send wants 1 to %zu bytes in hex digits", kMaxBytes);
        return;
    }
    if (!consolePresent_) {
        log_.line("CTL error: the port is closed");
        return;
    }
    // At once, after the frame that is on the wire (if any), before any reply that is due.
    Output out{nowMs(), std::move(bytes), std::nullopt};
    // Kept apart because writeDue() erases bytes as they leave.
    out.length = out.bytes.size();
    const size_t length = out.length;
    wire_.push_back(std::move(out));
    writeDue(nowMs());
    log_.line("CTL send bytes=%zu", length);
}

// Collects exactly the number of bytes libmodbus reported, which may arrive in pieces. The 500 ms
// cover the whole reply and not each read; on false, reply may be partly filled.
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

void Simulator::scheduleExtra(Extra extra, int64_t now) {
    Output out{now + extra.afterMs, std::move(extra.bytes), std::nullopt, extra.kind, 0};
    out.length = out.bytes.size();
    // Keeps extras_ sorted by due time, so its front is the next to go. Among dues of 100 and 300,
    // a new 200 goes between them, and a new 300 goes after the old one.
    auto at = std::find_if(extras_.begin(), extras_.end(),
                           [&](const Output& o) { return o.due > out.due; });
    extras_.insert(at, std::move(out));
}

void Simulator::dropOutput() {
    output_.clear();
    extras_.clear();
    wire_.clear();
}

// Works in two stages: due frames move to wire_, then wire_ is written front to back. A frame that
// is partly out stays at the front of wire_, so no other frame can cut into it. Only the front of
// output_ is looked at, so a reply waits behind a delayed one even if its own time has come.
void Simulator::writeDue(int64_t now) {
    if (!consolePresent_) {
        dropOutput();
        return;
    }
    // Due frames go to the wire earliest first, a reply before a frame of its own due with it.
    for (;;) {
        const bool replyDue = !output_.empty() && output_.front().due <= now;
        const bool extraDue = !extras_.empty() && extras_.front().due <= now;
        if (!replyDue && !extraDue) {
            break;
        }
        auto& from = replyDue && (!extraDue || output_.front().due <= extras_.front().due)
                         ? output_
                         : extras_;
        wire_.push_back(std::move(from.front()));
        from.pop_front();
    }
    while (!wire_.empty()) {
        auto& out = wire_.front();
        const ssize_t n = write(consoleFd_, out.bytes.data(), out.bytes.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                return; // the line is full; the rest goes with the next turn
            }
            dropOutput();
            // dropOutput() has destroyed the frame that out refers to, so the loop must not go on.
            return;
        }
        out.bytes.erase(out.bytes.begin(), out.bytes.begin() + n);
        if (!out.bytes.empty()) {
            return;
        }
        if (out.kind != Fault::None) {
            log_.line("SENT kind=%s bytes=%zu", faultName(out.kind), out.length);
        }
        if (out.then) {
            // This changes extras_ and not wire_, so out stays valid. Even an extra with no gap
            // waits for the next call, as the due frames of this one have already been picked.
            scheduleExtra(std::move(*out.then), nowMs());
        }
        wire_.pop_front();
    }
}

// Takes one chunk and runs the complete lines in it; an unfinished line waits in controlBuffer_
// for the rest.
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
    // Complete lines are gone by now, so the limit applies to an unfinished line only and keeps
    // the buffer from growing without end.
    if (controlBuffer_.size() > 4096) {
        controlBuffer_.clear();
        log_.line("CTL error: command line too long");
    }
}

// A command must match in both its word and its number of arguments; "freeze now" is reported as
// unknown. Blank lines are ignored.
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
    if (verb == "set" && args.size() == 2) {
        setCommand(args[0], args[1]);
    } else if (verb == "release" && args.size() == 1) {
        releaseCommand(args[0]);
    } else if (verb == "get" && args.size() == 1) {
        if (auto r = registerArg(args[0])) {
            log_.line("VAL reg=%d value=%u", *r, static_cast<unsigned>(reg(*r)));
        }
    } else if (verb == "fault" && (args.size() == 1 || args.size() == 2)) {
        faultCommand(line, args);
    } else if (verb == "freeze" && args.empty()) {
        opt_.frozen = true;
        log_.line("CTL freeze");
    } else if (verb == "unfreeze" && args.empty()) {
        opt_.frozen = false;
        // The deadline may have passed while frozen; a full period is started so that the block
        // does not jump at once.
        nextTick_ = nowMs() + opt_.tickMs;
        log_.line("CTL unfreeze");
    } else if (verb == "send" && !args.empty()) {
        sendCommand(args);
    } else if (verb == "quit" && args.empty()) {
        log_.line("CTL quit");
        quit_ = true;
    } else {
        log_.line("CTL error: unknown command \"%s\"", line.c_str());
    }
}

// Accepts decimal or hex, so "0x9F4" is register 2548, and logs the error itself; callers simply
// stop on an empty result.
std::optional<int> Simulator::registerArg(const std::string& text) {
    auto r = parseNumber(text, 0, 65535);
    if (!r || !registersExist(static_cast<int>(*r), 1)) {
        log_.line("CTL error: no register \"%s\"", text.c_str());
        return std::nullopt;
    }
    return static_cast<int>(*r);
}

void Simulator::setCommand(const std::string& regText, const std::string& valueText) {
    auto r = registerArg(regText);
    if (!r) {
        return;
    }
    // Signed and unsigned spellings are both allowed: -1 is stored as 65535.
    auto v = parseNumber(valueText, -32768, 65535);
    if (!v) {
        log_.line("CTL error: bad value \"%s\"", valueText.c_str());
        return;
    }
    // A real register holding the marker could not be told from a stray frame.
    if ((*v & 0xFFFF) == kStrayMarker) {
        log_.line("CTL error: the value is the stray frames' marker");
        return;
    }
    reg(*r) = static_cast<uint16_t>(*v & 0xFFFF);
    if (isMonitor(*r)) {
        // Without the pin the next motion step would overwrite the value. Registers outside the
        // monitor block need none, as the motion leaves them alone.
        pinned_[static_cast<size_t>(*r - kMonitorFirst)] = true;
    }
    if (*r == kAccessRegister) {
        log_.line("CTL set reg=%d value=<hidden>", *r);
    } else {
        log_.line("CTL set reg=%d value=%ld", *r, *v);
    }
}

// The value set earlier stays until the next motion step replaces it. For a register outside the
// monitor block only the log line is written.
void Simulator::releaseCommand(const std::string& regText) {
    if (auto r = registerArg(regText)) {
        if (isMonitor(*r)) {
            pinned_[static_cast<size_t>(*r - kMonitorFirst)] = false;
        }
        log_.line("CTL release reg=%d", *r);
    }
}

void Simulator::faultCommand(const std::string& line, const std::vector<std::string>& args) {
    auto f = faultFromName(args[0]);
    // Without a count the fault is injected once; a count of 0 is refused.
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
        faults_.clear();
        log_.line("CTL fault kind=none");
        return;
    }
    faults_.inject(*f, *count);
    log_.line("CTL fault kind=%s count=%ld", faultName(*f), *count);
}

} // namespace controllersim
