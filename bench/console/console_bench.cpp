// The whole console (2017 build, Qt front end; QT_QPA_PLATFORM=offscreen) against the
// simulated controller, instrumented. Prints figures; it is no test.
//
//   console_bench bench   start-up time, memory and CPU time after POLL_SECONDS (60) of
//                         polling, the monitor period on the wire, OK press -> frame and
//                         reply -> screen delays, each beside the figure that the workers'
//                         cadences predict (bench/README.md)
//   console_bench soak    DURATION seconds (600) of random faults injected by the simulator;
//                         checks every shown value against the registers' history, that the
//                         workers keep running and memory stays flat; prints the counts
//
// WinMain runs on the main thread; a driver thread acts as the operator through tasks posted
// to the user-interface thread. Exit code 0 when the run held up, 1 otherwise.
#include <QApplication>
#include <QDoubleSpinBox>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/ems.h"
#include "link/dataitem.h"
#include "mainwin.h"
#include "platform/userint/frontend.h"
#include "platform/userint/qt/frontend_qt.h"
#include "platform/userint/userint.h"
#include "sample5.h"
#include "testsupport/sim/simprocess.h"
#include "testsupport/wait/onui.h"
#include "testsupport/wait/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point gStart = Clock::now();
bool gFailed = false;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void fail(const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    std::fflush(stdout);
    gFailed = true;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound,
             std::chrono::milliseconds step = 2ms) {
    return testwait::waitFor(done, bound, step);
}

using testwait::onUi;

long rssKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

double cpuSeconds(clockid_t id = CLOCK_PROCESS_CPUTIME_ID) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What the main window's widget draws for a read-out (read on the user-interface thread).
double onScreen(int control) {
    double v = std::nan("");
    onUi([&] {
        uiqt::ApplyPendingChanges();
        if (auto* box = qobject_cast<QDoubleSpinBox*>(uiqt::ControlWidget(panelMain, control))) {
            v = box->value();
        }
    });
    return v;
}

int envInt(const char* name, int fallback) {
    // getenv races only with a change of the environment, and the bench changes it only in
    // main, before any thread exists.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

struct Stats {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double mean() const {
        double sum = 0;
        for (double x : v) {
            sum += x;
        }
        return v.empty() ? 0 : sum / static_cast<double>(v.size());
    }
    std::string text() const {
        if (v.empty()) {
            return "no samples";
        }
        char out[128];
        std::snprintf(out, sizeof out, "min %.1f  mean %.1f  max %.1f ms (%zu samples)",
                      *std::min_element(v.begin(), v.end()), mean(),
                      *std::max_element(v.begin(), v.end()), v.size());
        return out;
    }
};

// The workers' cadences (bench/README.md): the link worker runs a pass, then sleeps 100 ms; a
// reply ends at the first empty read poll more than 200 ms after the first empty one; the
// display worker runs a pass, then sleeps 200 ms.
constexpr double kLinkPassMs = 100.0;
constexpr double kDisplaySleepMs = 200.0;
// The simulator takes a request once 3.5 characters of silence and 10 ms have passed after it
// (at its 19200 baud: 13 ms); it logs the request and sends the reply at that moment.
constexpr int kSimBaud = 19200;
// NOLINTNEXTLINE(bugprone-integer-division): whole milliseconds, rounded up, as it counts them
constexpr double kSimFrameGapMs = 10 + (3 * 11 * 1000 + 11 * 500 + kSimBaud - 1) / kSimBaud;
const std::string kMonitorPollLine = "REQ fn=3 reg=2748 count=26";
const std::string kMonitorPoll = "^" + kMonitorPollLine + "$";
const std::string kAccessWriteLine = "REQ fn=6 reg=4039 value=<hidden>";

// The predicted figure beside the measured one.
void printAgainst(const char* what, double measured, double predicted) {
    std::printf("  %-32s predicted %.1f ms, measured / predicted %.3f\n", what, predicted,
                predicted > 0 ? measured / predicted : 0.0);
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::function<bool(const std::string&)> isLine(const std::string& line) {
    return [line](const std::string& l) { return l == line; };
}
bool isRequest(const std::string& line) {
    return line.rfind("REQ fn=", 0) == 0;
}

// Index of the first simulator log line from `from` on that matches, if it has come.
std::optional<std::size_t> findLine(sim::SimProcess& sim,
                                    const std::function<bool(const std::string&)>& match,
                                    std::size_t from) {
    const std::vector<std::string>& lines = sim.lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (match(lines[i])) {
            return i;
        }
    }
    return std::nullopt;
}

// As findLine, reading the log every millisecond until the line has come or the bound.
std::optional<std::size_t> waitLine(sim::SimProcess& sim,
                                    const std::function<bool(const std::string&)>& match,
                                    std::size_t from, std::chrono::milliseconds bound) {
    std::optional<std::size_t> found;
    waitFor([&] { return (found = findLine(sim, match, from)).has_value(); }, bound, 1ms);
    return found;
}

// Brings the link up: the port dialog's Configure, then the first monitor poll.
bool connect(sim::SimProcess& sim) {
    if (!waitFor(
            [] {
                const auto p = panelMain != 0 ? ui::GetPanel(panelMain) : std::nullopt;
                return p && p->visible && ui::GetFrontEnd() != nullptr;
            },
            10s)) {
        fail("the main window did not come up");
        return false;
    }
    onUi([] {
        ui::OperatorChooseMenu(panelMain, MENUBAR_MENU_COMCONFIGURE);
        ui::OperatorPress(child, PANEL_COM_CONFIGURE);
    });
    if (!sim.waitFor(kMonitorPoll, 10s)) {
        fail("no monitor poll after Configure");
        return false;
    }
    return true;
}

// ---- bench --------------------------------------------------------------------------------

// Start-up: the main window shown, then drawn; then the link brought up.
bool benchStartUp(sim::SimProcess& sim) {
    if (!waitFor(
            [] {
                const auto p = panelMain != 0 ? ui::GetPanel(panelMain) : std::nullopt;
                return p && p->visible;
            },
            10s, 1ms)) {
        fail("the main window did not come up");
        return false;
    }
    double shownAt = msSince(gStart);
    // The window is drawn once the loop has served the first events after showing it.
    onUi([] { uiqt::ApplyPendingChanges(); });
    std::printf("start to main window shown:       %.1f ms (drawn: %.1f ms)\n", shownAt,
                msSince(gStart));
    return connect(sim);
}

// A request on the wire: when its log line arrived, and whether it was the monitor poll.
struct Stamp {
    Clock::time_point at;
    bool monitor;
};

// POLL_SECONDS of polling: memory and CPU time after them, and every request stamped. Each
// request is timed as its log line arrives (the simulator's log is read every millisecond);
// this thread's own CPU time is left out of the console's. False when the requests stopped.
bool benchPolling(sim::SimProcess& sim, std::vector<Stamp>* stamps, double* seconds) {
    const int pollSeconds = envInt("POLL_SECONDS", 60);
    std::size_t from = sim.lines().size();
    const double cpu0 = cpuSeconds();
    const double driverCpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(pollSeconds)) {
        const auto request = waitLine(sim, isRequest, from, 3s);
        if (!request) {
            fail("the requests stopped");
            return false;
        }
        stamps->push_back({Clock::now(), sim.lines()[*request] == kMonitorPollLine});
        from = *request + 1;
    }
    *seconds = msSince(t0) / 1000.0;
    const double cpu = cpuSeconds() - cpu0 - (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - driverCpu0);
    std::printf("resident memory after %d s:       %ld KiB\n", pollSeconds, rssKiB());
    std::printf("CPU time of the console:          %.2f s per minute of polling (%.1f %%)\n",
                cpu * 60.0 / *seconds, 100.0 * cpu / *seconds);
    return true;
}

// The monitor polls among the stamped requests and the period between them. False when no
// two polls came in a row.
bool benchMonitorPeriod(const std::vector<Stamp>& stamps, double seconds) {
    const auto polls = static_cast<std::size_t>(
        std::count_if(stamps.begin(), stamps.end(), [](const Stamp& s) { return s.monitor; }));
    std::printf("monitor polls on the wire:        %zu in %.1f s, one every %.1f ms; %zu other "
                "requests\n",
                polls, seconds, polls > 0 ? 1000.0 * seconds / static_cast<double>(polls) : 0.0,
                stamps.size() - polls);
    // From one poll to the next with no other request between (the access write that the
    // console's timers send every 10 s takes a cycle of its own), a cycle takes a whole number
    // of link passes: 5, or 6 when the silence reads exactly 200 ms on the millisecond clock.
    Stats periods;
    int five = 0, more = 0;
    double passSum = 0;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        if (!stamps[i - 1].monitor || !stamps[i].monitor) {
            continue;
        }
        const double p =
            std::chrono::duration<double, std::milli>(stamps[i].at - stamps[i - 1].at).count();
        const double passes = std::round(p / kLinkPassMs);
        (passes == 5 ? five : more) += 1;
        passSum += passes;
        periods.add(p);
    }
    if (periods.v.empty()) {
        fail("no two monitor polls in a row");
        return false;
    }
    const double meanPasses = passSum / static_cast<double>(periods.v.size());
    std::printf("  poll to poll: %zu cycles, %d of 5 and %d of 6 or more link passes, %.2f a "
                "cycle\n",
                periods.v.size(), five, more, meanPasses);
    printAgainst("monitor period, mean:", periods.mean(), meanPasses * kLinkPassMs);
    return true;
}

// OK presses timed to their frames on the wire.
struct OkFigures {
    Stats toWire;
    double predicted = 0; // the sum over toWire's presses
    int afterAccess = 0;  // presses left out: their write went out behind the access write
};

// Press i of `presses`: see benchOkToWire. False when the poll or the write did not come.
bool timeOkPress(sim::SimProcess& sim, int i, int presses, OkFigures* figures) {
    const double volts = 2.0 + 0.1 * i;
    const int raw = static_cast<int>(volts * 32767 / 5);
    const auto poll = waitLine(sim, isLine(kMonitorPollLine), sim.lines().size(), 5s);
    if (!poll) {
        fail("no monitor poll");
        return false;
    }
    const auto polled = Clock::now();
    std::this_thread::sleep_until(
        polled + std::chrono::duration<double, std::milli>((i + 0.5) * 500.0 / presses));
    const std::size_t at = sim.lines().size();
    const auto t = Clock::now();
    onUi([volts] {
        ui::OperatorEnter(panel_set_tab[3], TABPANEL_4_TAB4_NUMERIC_SET_5, volts);
        ui::OperatorPress(panel_set_tab[3], TABPANEL_4_TAB4_SEND_5);
    });
    const auto write =
        waitLine(sim, isLine("REQ fn=6 reg=2612 value=" + std::to_string(raw)), at, 5s);
    if (!write) {
        fail("no write frame after an OK press");
        return false;
    }
    const auto wrote = Clock::now();
    const std::vector<std::string>& lines = sim.lines();
    if (std::find(lines.begin() + static_cast<std::ptrdiff_t>(*poll),
                  lines.begin() + static_cast<std::ptrdiff_t>(*write),
                  kAccessWriteLine) != lines.begin() + static_cast<std::ptrdiff_t>(*write)) {
        ++figures->afterAccess;
        return true;
    }
    const double passes = std::round(msBetween(polled, wrote) / kLinkPassMs);
    figures->toWire.add(msBetween(t, wrote));
    figures->predicted += passes * kLinkPassMs - msBetween(polled, t);
    return true;
}

// OK press -> its frame on the wire ("Throttle mid volt", register 2612). The line is free
// once a cycle, on the pass after a reply ended; a write goes out on that pass. Each press
// lands a set time after a monitor poll, spread evenly over the cycle, so that the mean is
// that of a press at any moment; it waits for the rest of the poll's cycle, whose passes are
// counted from the poll to the write. When the access write takes the free line first, the
// write waits a cycle more: that press is left out.
void benchOkToWire(sim::SimProcess& sim) {
    constexpr int kPresses = 10;
    OkFigures ok;
    for (int i = 0; i < kPresses; ++i) {
        if (!timeOkPress(sim, i, kPresses, &ok)) {
            break;
        }
    }
    std::printf("OK press to its frame on the wire: %s", ok.toWire.text().c_str());
    std::printf(ok.afterAccess > 0 ? "; %d behind the access write left out\n" : "\n",
                ok.afterAccess);
    if (!ok.toWire.v.empty()) {
        printAgainst("rest of the cycle, mean:", ok.toWire.mean(),
                     ok.predicted / static_cast<double>(ok.toWire.v.size()));
    }
}

// New register values timed to their drawing on screen.
struct ScreenFigures {
    Stats toScreen;
    Stats afterFrameEnd;
    double predicted = 0; // the sum over toScreen's values
    int other = 0;        // values left out: the request after their poll was the access write
};

// Sets the motor speed in the simulator; the index of the log line from which the poll that
// carries it is looked for, or nothing when the simulator did not take the value.
std::optional<std::size_t> setMotorSpeed(sim::SimProcess& sim, int speed) {
    sim.command("set 2757 " + std::to_string(speed));
    // The first poll logged after the set carries the value; the log read that brought the
    // set's answer may have brought that poll too.
    const std::string answer = "CTL set reg=2757 value=" + std::to_string(speed);
    std::size_t at = sim.lines().size();
    while (at > 0 && sim.lines()[at - 1] != answer) {
        --at;
    }
    if (at == 0) {
        fail("the simulator did not take the value");
        return std::nullopt;
    }
    return at;
}

// Value i: see benchReplyToScreen. False when the value was not carried or not drawn.
bool timeReply(sim::SimProcess& sim, int i, ScreenFigures* figures) {
    const int speed = 1000 + 37 * i;
    const auto at = setMotorSpeed(sim, speed);
    if (!at) {
        return false;
    }
    const auto poll = waitLine(sim, isLine(kMonitorPollLine), *at, 5s);
    if (!poll) {
        fail("no monitor poll");
        return false;
    }
    const auto t = Clock::now(); // the reply leaves right after the request is logged
    std::optional<std::size_t> next;
    Clock::time_point nextAt;
    const auto seeNext = [&] {
        if (!next) {
            next = findLine(sim, isRequest, *poll + 1);
            nextAt = Clock::now();
        }
        return next.has_value();
    };
    if (!waitFor(
            [&] {
                seeNext();
                return onScreen(PANEL_MAIN_NUMERIC_QUERY_9) == speed;
            },
            5s, 1ms)) {
        fail("motor speed not drawn");
        return false;
    }
    const auto drawn = Clock::now();
    if (!waitFor(seeNext, 5s, 1ms)) {
        fail("no request after the poll");
        return false;
    }
    if (sim.lines()[*next] != kMonitorPollLine) {
        ++figures->other; // the access write went out at a timer tick, not on a pass
        return true;
    }
    const double passes = std::round(msBetween(t, nextAt) / kLinkPassMs);
    figures->toScreen.add(msBetween(t, drawn));
    // The reply leaves one frame gap after the poll was written.
    const double frameEnd = (passes - 1) * kLinkPassMs - kSimFrameGapMs;
    figures->afterFrameEnd.add(msBetween(t, drawn) - frameEnd);
    figures->predicted += frameEnd + kDisplaySleepMs / 2;
    return true;
}

// A new register value -> the monitor reply that carries it -> drawn on screen. The reply is
// read in the pass after the poll and ends on the last pass of the poll's cycle (the passes
// counted from this poll to the next request); the display worker's next pass draws it, 0 to
// 200 ms later, 100 on average over the two workers' phases. Those drift only slowly against
// each other, so one run sees about one phase (bench/README.md).
void benchReplyToScreen(sim::SimProcess& sim) {
    sim.command("freeze");
    constexpr int kReplies = 20;
    ScreenFigures screen;
    for (int i = 0; i < kReplies; ++i) {
        if (!timeReply(sim, i, &screen)) {
            break;
        }
    }
    std::printf("reply to its value on screen:     %s", screen.toScreen.text().c_str());
    std::printf(screen.other > 0 ? "; %d before the access write left out\n" : "\n", screen.other);
    if (!screen.toScreen.v.empty()) {
        printAgainst("frame end + display sleep / 2:", screen.toScreen.mean(),
                     screen.predicted / static_cast<double>(screen.toScreen.v.size()));
        std::printf("  after the frame end (0 to 200):  %s\n", screen.afterFrameEnd.text().c_str());
    }
}

void bench(sim::SimProcess& sim) {
    if (!benchStartUp(sim)) {
        return;
    }
    std::vector<Stamp> stamps;
    double seconds = 0;
    if (!benchPolling(sim, &stamps, &seconds) || !benchMonitorPeriod(stamps, seconds)) {
        return;
    }
    benchOkToWire(sim);
    benchReplyToScreen(sim);
}

// ---- soak ---------------------------------------------------------------------------------

// The registers' values ever held in the simulator; the console may show only these.
class History {
  public:
    void note(int reg, std::int16_t v) { seen_[reg].insert(v); }
    bool holds(int reg, double v) const {
        auto it = seen_.find(reg);
        return it != seen_.end() && v == std::trunc(v) && std::fabs(v) <= 32768 &&
               it->second.count(static_cast<std::int16_t>(v)) != 0;
    }

  private:
    std::map<int, std::set<std::int16_t>> seen_;
};

// Every register table of the console, with its first register.
struct RegisterTable {
    PageTable table;
    int base;
};
const RegisterTable kRegisterTables[] = {
    {{dataItem1, kDataItem1Count}, kDataItem1Base},
    {{dataItem2, kDataItem2Count}, kDataItem2Base},
    {{dataItem3, kDataItem3Count}, kDataItem3Base},
    {{dataItem4, kDataItem4Count}, kDataItem4Base},
    {{dataItem5, kDataItem5Count}, kDataItem5Base},
    {{dataItem6, kDataItem6Count}, kDataItem6Base},
    {{dataItemOR, kDataItemORCount}, kDataItemORBase},
};

// The faults the soak injects, each as likely as the others.
const char* const kSoakFaults[] = {"silence", "delay",   "split",      "exception1", "exception2",
                                   "badcrc",  "garbage", "exception4", "late",       "oversize"};

// DURATION seconds of random faults: a turn every 0.4 to 1.2 s injects a fault, now and then
// sets a new motor speed, checks every value the console holds, closes the message boxes and
// watches the link go on.
class Soak {
  public:
    explicit Soak(sim::SimProcess& sim) : sim_(sim) {}

    void run() {
        if (!connect(sim_)) {
            return;
        }
        sim_.command("freeze");
        // The first full read of every table before any fault.
        std::this_thread::sleep_for(3s);
        noteRegisters();

        const int duration = envInt("DURATION", 600);
        const auto end = Clock::now() + std::chrono::seconds(duration);
        rssStart_ = rssKiB();
        rssMax_ = rssStart_;
        lastPolls_ = sim_.count("^REQ fn=3");
        lastProgress_ = Clock::now();
        int tick = 0;
        while (Clock::now() < end) {
            ++tick;
            injectFault(tick);
            std::this_thread::sleep_for(std::chrono::milliseconds(400 + random_() % 800));
            checkValues();
            closeBoxes();
            watchProgress();
            rssMax_ = std::max(rssMax_, rssKiB());
        }
        followsAfterwards();
        report(duration, rssKiB());
    }

  private:
    // The simulator's value of every register of the tables, into the history.
    void noteRegisters() {
        for (const RegisterTable& t : kRegisterTables) {
            for (std::size_t i = 0; i < t.table.count; ++i) {
                const int reg = t.base + static_cast<int>(i);
                if (auto raw = sim_.get(reg)) {
                    history_.note(reg, static_cast<std::int16_t>(*raw));
                }
            }
        }
    }

    // A fault for the next one to three requests, and every third turn a new monitor value.
    void injectFault(int tick) {
        const char* kind = kSoakFaults[random_() % std::size(kSoakFaults)];
        sim_.command(std::string("fault ") + kind + " " + std::to_string(1 + random_() % 3));
        if (tick % 3 == 0) {
            const int reg = kDataItemORBase + 9; // motor speed
            const int v = static_cast<int>(random_() % 4000);
            history_.note(reg, static_cast<std::int16_t>(v));
            sim_.command("set " + std::to_string(reg) + " " + std::to_string(v));
        }
    }

    // Every value the console holds came from a valid reply: it is one of its register's
    // values. (Before the history note of a new value lands, the old one still holds.)
    void checkValues() {
        for (const RegisterTable& t : kRegisterTables) {
            for (std::size_t i = 0; i < t.table.count; ++i) {
                const int reg = t.base + static_cast<int>(i);
                const double v = t.table.items[i].value;
                ++checks_;
                if (!history_.holds(reg, v)) {
                    ++wrong_;
                    std::printf("WRONG: register %d holds %g, never the controller's\n", reg, v);
                }
            }
        }
    }

    // Closes any message box a worker raised (a blocked worker would stall the link).
    void closeBoxes() {
        onUi([this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++boxes_;
                modal->close();
            }
        });
    }

    void watchProgress() {
        const std::size_t polls = sim_.count("^REQ fn=3");
        if (polls != lastPolls_) {
            lastPolls_ = polls;
            lastProgress_ = Clock::now();
        } else if (Clock::now() - lastProgress_ > 10s) {
            ++stalls_;
            fail("no read request for 10 s: the link worker hangs");
            lastProgress_ = Clock::now();
        }
    }

    // Faults off: the display still follows the controller.
    void followsAfterwards() {
        sim_.command("fault none");
        sim_.command("set 2757 4321");
        history_.note(2757, 4321);
        if (!waitFor([] { return onScreen(PANEL_MAIN_NUMERIC_QUERY_9) == 4321; }, 8s, 50ms)) {
            fail("after the soak the main window no longer follows the controller");
        }
    }

    void report(int duration, long rssEnd) {
        std::printf("soak duration:                    %d s\n", duration);
        for (const char* kind : kSoakFaults) {
            std::printf("faults %-11s                %zu\n", kind,
                        sim_.count(std::string("^FAULT kind=") + kind + "$"));
        }
        const std::size_t requests = sim_.count("^REQ fn=");
        const std::size_t unanswered = sim_.count("^FAULT kind=silence$");
        std::printf("requests received:                %zu (answered %zu; fn=3 %zu, fn=6 %zu)\n",
                    requests, requests - unanswered, sim_.count("^REQ fn=3"),
                    sim_.count("^REQ fn=6"));
        std::printf("values checked:                   %zu, not the controller's: %zu\n", checks_,
                    wrong_);
        std::printf("message boxes closed:             %zu\n", boxes_);
        std::printf("link stalls (>10 s without a read): %zu\n", stalls_);
        std::printf("resident memory:                  start %ld KiB, max %ld KiB, end %ld KiB\n",
                    rssStart_, rssMax_, rssEnd);
        if (wrong_ != 0) {
            fail("values shown that no valid reply carried");
        }
        if (rssEnd > rssStart_ + 8L * 1024) {
            fail("memory grew by more than 8 MiB");
        }
    }

    sim::SimProcess& sim_;
    History history_;
    std::mt19937 random_{12345};
    std::size_t checks_ = 0, wrong_ = 0, boxes_ = 0, stalls_ = 0;
    long rssStart_ = 0;
    long rssMax_ = 0;
    std::size_t lastPolls_ = 0;
    Clock::time_point lastProgress_;
};

void soak(sim::SimProcess& sim) {
    Soak(sim).run();
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "bench";
    if (mode != "bench" && mode != "soak") {
        std::fprintf(stderr, "usage: console_bench [bench|soak]\n");
        return 2;
    }
    // The environment is set up before any thread of the bench or the console exists.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);   // NOLINT(concurrency-mt-unsafe)
    setenv("CONSOLE_ACCESS_VALUE", "0x2b67", 0); // NOLINT(concurrency-mt-unsafe)
    std::unique_ptr<sim::SimProcess> sim;
    try {
        sim = std::make_unique<sim::SimProcess>(std::vector<std::string>{
            "--baud", std::to_string(kSimBaud), "--tick-ms", "200", "--delay-ms", "700"});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simulator: %s\n", e.what());
        return 1;
    }
    setenv("CONSOLE_COM4", sim->port().c_str(), 1); // NOLINT(concurrency-mt-unsafe)

    std::atomic<bool> finished{false};
    std::thread driver([&] {
        if (mode == "bench") {
            bench(*sim);
        } else {
            soak(*sim);
        }
        finished = true;
        if (ui::GetFrontEnd() != nullptr && panelMain != 0) {
            onUi([] { ui::OperatorPress(panelMain, PANEL_MAIN_QUITBUTTON); });
        }
    });
    char commandLine[] = "";
    static char instance;
    const int result = WinMain(&instance, nullptr, commandLine, 1);
    driver.join();
    const bool ended = RS232COMThreadStatue == 1 && RefreshUIThreadStatue == 1;
    std::printf("shutdown:                         WinMain returned %d, workers ended: %s\n",
                result, ended ? "yes" : "no");
    sim->stop();
    return gFailed || result != 0 || !ended ? 1 : 0;
}
