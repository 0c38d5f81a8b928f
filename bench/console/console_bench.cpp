// The whole console (2017 build, Qt front end; QT_QPA_PLATFORM=offscreen) against the
// simulated controller, instrumented. Prints figures; it is no test.
//
//   console_bench bench   start-up time, memory and CPU time after POLL_SECONDS (60) of
//                         polling, the monitor period on the wire, OK press -> frame and
//                         reply -> screen delays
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
#include "tests/support/sim/simprocess.h"
#include "tests/support/wait/onui.h"
#include "tests/support/wait/wait.h"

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

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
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
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

struct Stats {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    std::string text() const {
        if (v.empty()) {
            return "no samples";
        }
        double sum = 0;
        for (double x : v) {
            sum += x;
        }
        char out[128];
        std::snprintf(out, sizeof out, "min %.1f  mean %.1f  max %.1f ms (%zu samples)",
                      *std::min_element(v.begin(), v.end()), sum / static_cast<double>(v.size()),
                      *std::max_element(v.begin(), v.end()), v.size());
        return out;
    }
};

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
    if (!sim.waitFor("^REQ fn=3 reg=2748 count=26$", 10s)) {
        fail("no monitor poll after Configure");
        return false;
    }
    return true;
}

// ---- bench --------------------------------------------------------------------------------

void bench(sim::SimProcess& sim) {
    if (!waitFor(
            [] {
                const auto p = panelMain != 0 ? ui::GetPanel(panelMain) : std::nullopt;
                return p && p->visible;
            },
            10s, 1ms)) {
        fail("the main window did not come up");
        return;
    }
    double shownAt = msSince(gStart);
    // The window is drawn once the loop has served the first events after showing it.
    onUi([] { uiqt::ApplyPendingChanges(); });
    std::printf("start to main window shown:       %.1f ms (drawn: %.1f ms)\n", shownAt,
                msSince(gStart));
    if (!connect(sim)) {
        return;
    }
    const int pollSeconds = envInt("POLL_SECONDS", 60);
    const std::size_t polls0 = sim.count("^REQ fn=3 reg=2748 count=26$");
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(pollSeconds));
    const double seconds = msSince(t0) / 1000.0;
    const double cpu = cpuSeconds() - cpu0;
    const std::size_t polls = sim.count("^REQ fn=3 reg=2748 count=26$") - polls0;
    std::printf("resident memory after %d s:       %ld KiB\n", pollSeconds, rssKiB());
    std::printf("CPU time of the console:          %.2f s per minute of polling (%.1f %%)\n",
                cpu * 60.0 / seconds, 100.0 * cpu / seconds);
    const double period = polls > 0 ? 1000.0 * seconds / static_cast<double>(polls) : 0;
    std::printf("monitor polls on the wire:        %zu in %.1f s, one every %.1f ms\n", polls,
                seconds, period);
    // A request is sent on one pass; its reply is taken from the next passes and ends once
    // more than 200 ms have passed since the first poll that found no new byte; the line is
    // then free for the next request on the following pass. With 100 ms sleeps between
    // passes: send (pass 0), bytes in (1), first quiet poll (2), > 200 ms later (5), next
    // send (6) -> about 6 passes = 600 ms plus the passes' own time.
    std::printf("pass arithmetic:                  about 6 passes x 100 ms = 600 ms per poll; "
                "measured %.2f passes\n",
                period / 100.0);

    // OK press -> its frame on the wire ("Throttle mid volt", register 2612).
    Stats okToWire;
    for (int i = 0; i < 5; ++i) {
        const double volts = 2.0 + 0.1 * i;
        const int raw = static_cast<int>(volts * 32767 / 5);
        const std::size_t from = sim.lines().size();
        const auto t = Clock::now();
        onUi([volts] {
            ui::OperatorEnter(panel_set_tab[3], TABPANEL_4_TAB4_NUMERIC_SET_5, volts);
            ui::OperatorPress(panel_set_tab[3], TABPANEL_4_TAB4_SEND_5);
        });
        if (!sim.waitFor("^REQ fn=6 reg=2612 value=" + std::to_string(raw) + "$", 5s, from)) {
            fail("no write frame after an OK press");
            break;
        }
        okToWire.add(msSince(t));
        std::this_thread::sleep_for(300ms);
    }
    std::printf("OK press to its frame on the wire: %s\n", okToWire.text().c_str());

    // A new register value -> the monitor reply that carries it -> drawn on screen.
    sim.command("freeze");
    Stats replyToScreen;
    for (int i = 0; i < 8; ++i) {
        const int speed = 1000 + 37 * i;
        sim.command("set 2757 " + std::to_string(speed));
        const std::size_t from = sim.lines().size();
        if (!sim.waitFor("^REQ fn=3 reg=2748 count=26$", 5s, from)) {
            fail("no monitor poll");
            break;
        }
        const auto t = Clock::now(); // the reply leaves right after the request is logged
        if (!waitFor([&] { return onScreen(PANEL_MAIN_NUMERIC_QUERY_9) == speed; }, 5s)) {
            fail("motor speed not drawn");
            break;
        }
        replyToScreen.add(msSince(t));
    }
    std::printf("reply to its value on screen:     %s\n", replyToScreen.text().c_str());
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

void soak(sim::SimProcess& sim) {
    if (!connect(sim)) {
        return;
    }
    sim.command("freeze");
    // The first full read of every table before any fault.
    std::this_thread::sleep_for(3s);
    const PageTable tables[] = {
        {dataItem1, kDataItem1Count},   {dataItem2, kDataItem2Count}, {dataItem3, kDataItem3Count},
        {dataItem4, kDataItem4Count},   {dataItem5, kDataItem5Count}, {dataItem6, kDataItem6Count},
        {dataItemOR, kDataItemORCount},
    };
    const int bases[] = {kDataItem1Base, kDataItem2Base, kDataItem3Base, kDataItem4Base,
                         kDataItem5Base, kDataItem6Base, kDataItemORBase};
    History history;
    for (int t = 0; t < 7; ++t) {
        for (std::size_t i = 0; i < tables[t].count; ++i) {
            const int reg = bases[t] + static_cast<int>(i);
            if (auto raw = sim.get(reg)) {
                history.note(reg, static_cast<std::int16_t>(*raw));
            }
        }
    }

    const int duration = envInt("DURATION", 600);
    std::mt19937 random(12345);
    const char* kinds[] = {"silence", "delay",   "split",      "exception1", "exception2",
                           "badcrc",  "garbage", "exception4", "late",       "oversize"};
    const auto end = Clock::now() + std::chrono::seconds(duration);
    const long rssStart = rssKiB();
    long rssMax = rssStart;
    std::size_t checks = 0, wrong = 0, boxes = 0, stalls = 0;
    std::size_t lastPolls = sim.count("^REQ fn=3");
    auto lastProgress = Clock::now();
    int tick = 0;
    while (Clock::now() < end) {
        ++tick;
        // A fault for the next one to three requests, now and then a new monitor value.
        const char* kind = kinds[random() % std::size(kinds)];
        sim.command(std::string("fault ") + kind + " " + std::to_string(1 + random() % 3));
        if (tick % 3 == 0) {
            const int reg = kDataItemORBase + 9; // motor speed
            const int v = static_cast<int>(random() % 4000);
            history.note(reg, static_cast<std::int16_t>(v));
            sim.command("set " + std::to_string(reg) + " " + std::to_string(v));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400 + random() % 800));

        // Every value the console holds came from a valid reply: it is one of its
        // register's values. (Before the history note above lands, the old one still holds.)
        for (int t = 0; t < 7; ++t) {
            for (std::size_t i = 0; i < tables[t].count; ++i) {
                const int reg = bases[t] + static_cast<int>(i);
                const double v = tables[t].items[i].value;
                ++checks;
                if (!history.holds(reg, v)) {
                    ++wrong;
                    std::printf("WRONG: register %d holds %g, never the controller's\n", reg, v);
                }
            }
        }
        // Close any message box a worker raised (a blocked worker would stall the link).
        onUi([&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++boxes;
                modal->close();
            }
        });
        const std::size_t polls = sim.count("^REQ fn=3");
        if (polls != lastPolls) {
            lastPolls = polls;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > 10s) {
            ++stalls;
            fail("no read request for 10 s: the link worker hangs");
            lastProgress = Clock::now();
        }
        rssMax = std::max(rssMax, rssKiB());
    }

    // Faults off: the display still follows the controller.
    sim.command("fault none");
    sim.command("set 2757 4321");
    history.note(2757, 4321);
    if (!waitFor([] { return onScreen(PANEL_MAIN_NUMERIC_QUERY_9) == 4321; }, 8s, 50ms)) {
        fail("after the soak the main window no longer follows the controller");
    }
    const long rssEnd = rssKiB();

    std::printf("soak duration:                    %d s\n", duration);
    for (const char* kind : kinds) {
        std::printf("faults %-11s                %zu\n", kind,
                    sim.count(std::string("^FAULT kind=") + kind + "$"));
    }
    const std::size_t requests = sim.count("^REQ fn=");
    const std::size_t unanswered = sim.count("^FAULT kind=silence$");
    std::printf("requests received:                %zu (answered %zu; fn=3 %zu, fn=6 %zu)\n",
                requests, requests - unanswered, sim.count("^REQ fn=3"), sim.count("^REQ fn=6"));
    std::printf("values checked:                   %zu, not the controller's: %zu\n", checks,
                wrong);
    std::printf("message boxes closed:             %zu\n", boxes);
    std::printf("link stalls (>10 s without a read): %zu\n", stalls);
    std::printf("resident memory:                  start %ld KiB, max %ld KiB, end %ld KiB\n",
                rssStart, rssMax, rssEnd);
    if (wrong != 0) {
        fail("values shown that no valid reply carried");
    }
    if (rssEnd > rssStart + 8 * 1024) {
        fail("memory grew by more than 8 MiB");
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "bench";
    if (mode != "bench" && mode != "soak") {
        std::fprintf(stderr, "usage: console_bench [bench|soak]\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("CONSOLE_ACCESS_VALUE", "0x2b67", 0);
    std::unique_ptr<sim::SimProcess> sim;
    try {
        sim = std::make_unique<sim::SimProcess>(
            std::vector<std::string>{"--tick-ms", "200", "--delay-ms", "700"});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simulator: %s\n", e.what());
        return 1;
    }
    setenv("CONSOLE_COM4", sim->port().c_str(), 1);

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
