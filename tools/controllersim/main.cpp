// controllersim: a simulated motor controller, Modbus RTU slave 1 on libmodbus.
//
// The console's end is a pseudo-terminal of its own (or a given device). Requests from it are
// cut into frames by silence and handed to libmodbus through an internal pseudo-terminal pair;
// libmodbus checks them and builds the replies (CRC included), which are read back from the
// pair and written to the console's end, spoilt on the way when a fault is due.
// See README.md for the options, the control commands and the log lines.

#include "tools/controllersim/line.h"
#include "tools/controllersim/options.h"
#include "tools/controllersim/simulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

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

int main(int argc, char** argv) {
    using namespace controllersim;
    Options options = parseOptions(argc, argv);

    FILE* logOut = stdout;
    if (!options.logFile.empty()) {
        logOut = std::fopen(options.logFile.c_str(), "a");
        if (logOut == nullptr) {
            std::fprintf(stderr, "controllersim: cannot open log %s: %s\n", options.logFile.c_str(),
                         controllersim::errorText(errno).c_str());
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
                             options.portFile.c_str(), controllersim::errorText(errno).c_str());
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
