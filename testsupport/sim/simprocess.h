// Runs the simulated motor controller (controllersim) for a test.
//
//   sim::SimProcess sim({"--fault", "badcrc", "--fault-every", "3"});
//   open sim.port() ...                                // the console's end, e.g. /dev/pts/7
//   sim.command("set 2762 0x8000");                    // "CTL set reg=2762 value=32768"
//   ASSERT_TRUE(sim.waitFor("^REQ fn=3 reg=2748 count=26$"));
//   sim.stop();                                        // also done by the destructor
//
// The simulator logs to a file of its own in a temporary folder; every wait is bounded. Log
// lines and control commands are described in tools/controllersim/README.md. The process
// inherits the environment (CONSOLE_ACCESS_VALUE, if set, becomes the only access value that
// it acknowledges) and standard error. Not thread-safe: use one object from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sim {

// The value of every register in the simulator's stray frames (fault "stray"); the simulator
// never holds it itself, so a console that shows it shows bytes that nobody asked for.
inline constexpr uint16_t kStrayMarker = 0x7A7A;

// Requests that the simulator has logged: how many came, and how many of them it answered,
// that is all but those whose reply a "silence" fault took (a reply still on its way, as with
// "delay" or "late", counts, and so does one dropped because the port was closed meanwhile).
struct RequestCount {
    size_t received = 0;
    size_t answered = 0;
};

class SimProcess {
  public:
    // Starts the simulator with extra options and waits up to startTimeout for its port.
    // Throws std::runtime_error (with the reason) when it does not come up.
    explicit SimProcess(std::vector<std::string> options = {},
                        std::chrono::milliseconds startTimeout = std::chrono::seconds(5));
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Path of the console's end of the line.
    const std::string& port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Sends one control command and waits for its answer ("CTL ..." or "VAL ..." line, which
    // may be "CTL error: ..."); nullopt when none came in time.
    std::optional<std::string> command(const std::string& line,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // The raw 16-bit value of a register ("get REG"); nullopt on timeout or an unknown register.
    std::optional<uint16_t> get(int reg);
    // Writes the bytes on the console's line at once ("send HEX..."); true when the simulator
    // answered "CTL send bytes=N" (false e.g. while the console has the port closed).
    bool send(const std::vector<uint8_t>& bytes);

    // Waits until a log line with index >= from matches the regular expression (ECMAScript,
    // searched anywhere in the line); returns the line, or nullopt after the timeout.
    std::optional<std::string> waitFor(const std::string& pattern,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(3),
                                       size_t from = 0);
    // Log lines so far, and how many of them match a pattern.
    const std::vector<std::string>& lines();
    size_t count(const std::string& pattern);
    // The requests whose REQ line matches the pattern, e.g. "^REQ fn=3 reg=2748 count=26$" or
    // "^REQ fn=6 reg=4039 "; "^REQ " for all of them.
    RequestCount requests(const std::string& pattern);

    // SIGTERM, then SIGKILL when it has not ended within the bound. Returns the exit code, or
    // -N when signal N ended it. Later calls return the same result.
    int stop(std::chrono::milliseconds bound = std::chrono::seconds(2));

  private:
    void readLog();

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string dir_;
    std::string logPath_;
    std::string port_;
    std::vector<std::string> lines_;
    std::string partial_;
    long logOffset_ = 0;
    std::optional<int> result_;
};

} // namespace sim
