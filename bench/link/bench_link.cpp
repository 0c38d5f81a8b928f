// The monitor poll's period on the wire and the link worker's CPU time, against the
// simulated controller. Prints figures; asserts nothing. See README.md.
#include <ctime>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "link/dataitem.h"
#include "link/rs232.h"
#include "platform/rs232/rs232.h"
#include "platform/runtime/runtime.h"
#include "testsupport/screen/recording_screen.h"
#include "testsupport/sim/simprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPort = 5;
constexpr std::uint16_t kAccess = 0x1234;
constexpr double kPassMs = 100.0;
constexpr int kPassesPerCycle = 5; // see README.md
const std::string kPoll = "^REQ fn=3 reg=2748 count=26$";

std::atomic<bool> clockReady{false};
clockid_t workerClock;

// The link worker, with its CPU clock made known first.
int measuredWorker(void* parameter) {
    pthread_getcpuclockid(pthread_self(), &workerClock);
    clockReady = true;
    return RS232COMThread(parameter);
}

double cpuSeconds(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Opens the port on the simulator's line and starts the link worker with the port open;
// 0 when the link does not come up.
HANDLE startLink(sim::SimProcess& sim) {
    // Before the link worker exists, so nothing reads the environment meanwhile.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    setenv(("CONSOLE_COM" + std::to_string(kPort)).c_str(), sim.port().c_str(), 1);
    if (OpenComConfig(kPort, "", 115200, 0, 8, 1, 1024, 1024) != 0) {
        std::fprintf(stderr, "bench_link: %s\n", GetRS232ErrorString(ReturnRS232Err()));
        return 0;
    }
    FlushInQ(kPort);
    SetComTime(kPort, 5.0);
    active_comselect = kPort;
    comConfigure_success_flag = 1;
    const HANDLE worker = CreateThread(nullptr, 0, measuredWorker, nullptr, 0, nullptr);
    if (worker == 0 || !sim.waitFor(kPoll, std::chrono::seconds(10))) {
        std::fprintf(stderr, "bench_link: the link did not come up\n");
        return 0;
    }
    while (!clockReady) {
        std::this_thread::yield();
    }
    return worker;
}

// The monitor requests of a run, each stamped as its log line arrived, and the run's wall
// and link worker CPU time in seconds.
struct Timing {
    std::vector<Clock::time_point> stamps;
    double cpu = 0;
    double wall = 0;
};

Timing timePolls(sim::SimProcess& sim, double seconds) {
    Timing t;
    std::size_t from = sim.lines().size();
    const double cpuStart = cpuSeconds(workerClock);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (!sim.waitFor(kPoll, std::chrono::seconds(3), from)) {
            std::fprintf(stderr, "bench_link: the poll stopped\n");
            break;
        }
        t.stamps.push_back(Clock::now());
        from = sim.lines().size();
    }
    t.cpu = cpuSeconds(workerClock) - cpuStart;
    t.wall = std::chrono::duration<double>(Clock::now() - start).count();
    return t;
}

// Prints the period between monitor requests against the pass arithmetic, and the worker's
// CPU time; false when too few monitor requests came.
bool report(const Timing& t, std::size_t boxes) {
    std::vector<double> periods;
    for (std::size_t i = 1; i < t.stamps.size(); ++i) {
        periods.push_back(
            std::chrono::duration<double, std::milli>(t.stamps[i] - t.stamps[i - 1]).count());
    }
    if (periods.empty()) {
        std::fprintf(stderr, "bench_link: too few monitor requests\n");
        return false;
    }
    double sum = 0.0;
    for (const double p : periods) {
        sum += p;
    }
    const double mean = sum / static_cast<double>(periods.size());
    double var = 0.0;
    for (const double p : periods) {
        var += (p - mean) * (p - mean);
    }
    const double stdev = std::sqrt(var / static_cast<double>(periods.size()));
    // Each cycle takes a whole number of passes: 5 when the two pass gaps of the silence read
    // more than 200 ms on the millisecond clock, 6 when they read exactly 200 (README.md).
    int fivePass = 0;
    int otherPass = 0;
    double predictedSum = 0.0;
    for (const double p : periods) {
        const double passes = std::round(p / kPassMs);
        (passes == kPassesPerCycle ? fivePass : otherPass) += 1;
        predictedSum += passes * kPassMs;
    }
    const double predicted = predictedSum / static_cast<double>(periods.size());
    std::printf("monitor requests timed:          %zu over %.1f s\n", t.stamps.size(), t.wall);
    std::printf("period between monitor requests: %.1f ms (sd %.1f ms)\n", mean, stdev);
    std::printf("cycles of 5 passes / of more:    %d / %d\n", fivePass, otherPass);
    std::printf("predicted, 5 passes of 100 ms:   %.1f ms\n", kPassesPerCycle * kPassMs);
    std::printf("predicted, these pass counts:    %.1f ms\n", predicted);
    std::printf("measured / predicted:            %.3f (%+.2f %%)\n", mean / predicted,
                (mean / predicted - 1.0) * 100.0);
    std::printf("link worker CPU time:            %.1f ms per minute\n", t.cpu / t.wall * 60000.0);
    std::printf("boxes shown:                     %zu\n", boxes);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (!(seconds > 0.0)) {
        std::fprintf(stderr, "usage: bench_link [seconds]\n");
        return 2;
    }
    testscreen::RecordingScreen screen; // boxes are counted and closed at once
    SetLinkScreen(&screen);
    fillDataItems(kAccess);

    sim::SimProcess sim(
        {"--baud", "115200", "--parity", "none", "--access-value", std::to_string(kAccess)});
    const HANDLE worker = startLink(sim);
    if (worker == 0) {
        return 1;
    }
    const Timing timing = timePolls(sim, seconds);
    RS232COMThreadStop = 1;
    JoinThread(worker);
    CloseCom(kPort);
    return report(timing, screen.Boxes().size()) ? 0 : 1;
}
