// The simulator proper: the console's line, framing by silence, the hand-off to libmodbus,
// the faults on the way back, the control channel and the log.
#pragma once

#include "tools/controllersim/faults.h"
#include "tools/controllersim/options.h"
#include "tools/controllersim/registers.h"

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <modbus.h>
#include <optional>
#include <string>
#include <vector>

namespace controllersim {

// Set by SIGTERM or SIGINT; the serving loop ends when it is not 0.
extern volatile std::sig_atomic_t gStopSignal;
extern "C" void onStopSignal(int sig);

int64_t nowMs();

// One line per event, flushed at once, or a few lines flushed together between hold() and
// release(), so that a reader sees a request with all the lines it causes.
class Log {
  public:
    explicit Log(FILE* out) : out_(out) {}
    void line(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void hold() { held_ = true; }
    void release();

  private:
    FILE* out_;
    bool held_ = false;
};

class Simulator {
  public:
    Simulator(Options options, Log& log);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the lines and libmodbus; on failure a message and false.
    bool start(std::string& consolePath);
    // Serves until quit or a stop signal; returns the exit code. Only the stop signals are
    // let through while waiting (waitMask).
    int run(const sigset_t& waitMask);

  private:
    struct Output {
        int64_t due;
        std::vector<uint8_t> bytes;
        std::optional<Extra> then; // a frame of its own to follow once this one has left
        Fault kind = Fault::None;  // a frame of its own: the fault it comes from
        size_t length = 0;         // a frame of its own: its length, for the log
    };

    void readConsole();
    void probeConsole();
    void serveFrame();
    void handleRequest(const uint8_t* req, int length);
    // The exception that a request earns by itself (a function, register or access value that
    // the controller refuses), logged; 0 when it earns none.
    int requestException(int fn, int address, int word);
    bool readReply(int length, std::vector<uint8_t>& reply);
    std::vector<uint8_t> markerReply(const std::vector<uint8_t>& request);
    void scheduleExtra(Extra extra, int64_t now);
    void writeDue(int64_t now);
    void dropOutput();
    // When the serving loop has its next thing to do: at the latest a second after now.
    int64_t wakeTime(int64_t now) const;
    void readControl();
    // One line of the control channel; each command answers with one line of the log.
    void command(const std::string& line);
    // The register named by a command, or a "CTL error" line and nothing.
    std::optional<int> registerArg(const std::string& text);
    void setCommand(const std::string& regText, const std::string& valueText);
    void releaseCommand(const std::string& regText);
    void faultCommand(const std::string& line, const std::vector<std::string>& args);
    void sendCommand(const std::vector<std::string>& args);
    uint16_t& reg(int r) { return mapping_->tab_registers[r - kFirstRegister]; }

    Options opt_;
    Log& log_;
    FaultModel faults_;
    int consoleFd_ = -1;
    bool consoleIsPty_ = false;
    bool consolePresent_ = true;
    int innerMaster_ = -1;
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    // Every address 0..65535 holding kStrayMarker: the registers of the frames that faults
    // make up. Writes to it are undone at once.
    modbus_mapping_t* markers_ = nullptr;
    std::vector<uint8_t> input_;
    int64_t lastInput_ = 0;
    int frameGapMs_ = 12;
    // Replies leave in order: one that is not due yet holds back those after it.
    std::deque<Output> output_;
    // Frames of their own (a duplicate's copy, a stray frame), by due time.
    std::deque<Output> extras_;
    // Frames that are due, written whole one after another so that no two mix on the line.
    std::deque<Output> wire_;
    Motion motion_;
    std::array<bool, kMonitorCount> pinned_{};
    int64_t nextTick_ = 0;
    int controlFd_ = -1;
    std::string controlBuffer_;
    bool quit_ = false;
};

} // namespace controllersim
