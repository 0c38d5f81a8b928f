// The simulator's command line.
#pragma once

#include "tools/controllersim/faults.h"
#include "tools/controllersim/line.h"

#include <cstdint>
#include <optional>
#include <string>

namespace controllersim {

struct Options {
    std::string device;
    std::string portFile;
    std::string logFile;
    std::string controlFile;
    SerialSettings serial;
    uint32_t seed = 1;
    int tickMs = 1000;
    FaultSettings faults;
    std::optional<uint16_t> accessValue;
    bool frozen = false;
};

// Parses the command line (and CONSOLE_ACCESS_VALUE). Prints the help and exits with 0 on
// --help; prints a message and the help on standard error and exits with 2 on a bad option.
Options parseOptions(int argc, char** argv);

// Whole number in [lo, hi], decimal or 0x hex; nothing else on the text.
std::optional<long> parseNumber(const std::string& text, long lo, long hi);

} // namespace controllersim
