#include "tools/controllersim/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace controllersim {

namespace {

// What an option's argument is, and so how it is checked and what a bad one is told.
enum class Arg {
    Flag,        // no argument; sets a bool
    Text,        // any text
    Number,      // whole number in [lo, hi], decimal or 0x hex
    Baud,        // a Number that is also a rate the line supports
    Parity,      // none, odd or even (or N, O, E)
    FaultKind,   // a fault name
    Probability, // a real number from 0 to 1
    Secret,      // a Number that no message repeats
    Help,        // prints the help and ends the program
};

using Target = std::variant<std::monostate, std::string*, bool*, int*, long*, uint32_t*, double*,
                            char*, Fault*, std::optional<uint16_t>*>;

struct OptionRow {
    const char* name;
    Arg arg;
    long lo;
    long hi;
    const char* meta; // the argument as the help shows it
    const char* help; // lines after the first are indented under it; nullptr: not shown
    Target target;
};

// Every option, in the order of the help. The targets are fields of `o`.
std::vector<OptionRow> optionTable(Options& o) {
    auto& s = o.serial;
    auto& f = o.faults;
    return {
        {"device", Arg::Text, 0, 0, "PATH", "serve PATH instead of a pseudo-terminal of its own",
         &o.device},
        {"port-file", Arg::Text, 0, 0, "FILE", "also write the console's port path to FILE",
         &o.portFile},
        {"log", Arg::Text, 0, 0, "FILE", "log to FILE instead of standard output", &o.logFile},
        {"control", Arg::Text, 0, 0, "FILE",
         "read commands from FILE (a FIFO) instead of standard input", &o.controlFile},
        {"baud", Arg::Baud, 1, 4000000, "N", "1200..115200 (19200)", &s.baud},
        {"parity", Arg::Parity, 0, 0, "none|odd|even", "(odd)", &s.parity},
        {"data-bits", Arg::Number, 7, 8, "7|8", "(8)", &s.dataBits},
        {"stop-bits", Arg::Number, 1, 2, "1|2", "(1)", &s.stopBits},
        {"seed", Arg::Number, 0, 0xFFFFFFFFL, "N", "seed of the motion and of random faults (1)",
         &o.seed},
        {"tick-ms", Arg::Number, 10, 3600000, "N", "period of the monitor block's motion (1000)",
         &o.tickMs},
        {"frozen", Arg::Flag, 0, 0, nullptr, "start with the monitor block standing still",
         &o.frozen},
        {"fault", Arg::FaultKind, 0, 0, "KIND",
         "silence delay split exception1..4 badcrc garbage oversize late\n"
         "wrongecho duplicate stray",
         &f.fault},
        {"fault-every", Arg::Number, 1, 1000000000L, "N", "the fault hits every Nth request (1)",
         &f.every},
        {"fault-rate", Arg::Probability, 0, 1, "P",
         "the fault hits a request with probability P (0..1)", &f.rate},
        {"delay-ms", Arg::Number, 0, 600000, "N", "delay of a delayed reply (1000)", &f.delayMs},
        {"split-gap-ms", Arg::Number, 0, 600000, "N", "gap inside a split reply (100)",
         &f.splitGapMs},
        {"late-ms", Arg::Number, 0, 600000, "N", "delay of a late reply (2500)", &f.lateMs},
        {"oversize-bytes", Arg::Number, 1, 4096, "N", "length of an oversize frame (230)",
         &f.oversizeBytes},
        {"duplicate-gap-ms", Arg::Number, 0, 600000, "N", "gap between a reply and its copy (300)",
         &f.duplicateGapMs},
        {"stray-gap-ms", Arg::Number, 0, 600000, "N",
         "gap between a reply and the stray frame after it (300)", &f.strayGapMs},
        {"access-value", Arg::Secret, 0, 65535, "N",
         "the only access value acknowledged (else CONSOLE_ACCESS_VALUE,\nelse any value)",
         &o.accessValue},
        {"help", Arg::Help, 0, 0, nullptr, nullptr, {}},
    };
}

constexpr const char* kCommandsHelp =
    "commands: set REG VALUE | release REG | get REG | fault KIND [COUNT] | freeze |\n"
    "          unfreeze | send HEX... | quit\n";

void usage(FILE* out) {
    // The help column starts after the widest option, at least three spaces on.
    constexpr size_t kColumn = 25;
    constexpr size_t kMinGap = 3;
    Options defaults;
    std::string text = "usage: controllersim [options]\n";
    for (const auto& entry : optionTable(defaults)) {
        if (entry.help == nullptr) {
            continue;
        }
        std::string left = std::string("--") + entry.name;
        if (entry.meta != nullptr) {
            left += std::string(" ") + entry.meta;
        }
        left.append(left.size() + kMinGap <= kColumn ? kColumn - left.size() : kMinGap, ' ');
        text += "  " + left;
        for (const char* c = entry.help; *c != '\0'; ++c) {
            text += *c;
            if (*c == '\n') {
                text.append(2 + kColumn, ' ');
            }
        }
        text += '\n';
    }
    text += kCommandsHelp;
    std::fputs(text.c_str(), out);
}

[[noreturn]] void fail(const std::string& msg) {
    std::fprintf(stderr, "controllersim: %s\n", msg.c_str());
    usage(stderr);
    std::exit(2);
}

// Stores a checked whole number in whichever integer field the target is.
void storeNumber(const Target& target, long v) {
    std::visit(
        [v](auto field) {
            using F = decltype(field);
            if constexpr (std::is_same_v<F, int*> || std::is_same_v<F, long*> ||
                          std::is_same_v<F, uint32_t*>) {
                *field = static_cast<std::remove_pointer_t<F>>(v);
            }
        },
        target);
}

// The checks of the arguments that are not taken as they come. Each exits through fail()
// with a message that starts with the option's name when the argument is bad.

long numberArg(const OptionRow& entry, const std::string& name, const char* arg) {
    auto v = parseNumber(arg, entry.lo, entry.hi);
    if (!v) {
        fail(name + " wants a whole number from " + std::to_string(entry.lo) + " to " +
             std::to_string(entry.hi) + ", not \"" + arg + "\"");
    }
    if (entry.arg == Arg::Baud && !baudSupported(static_cast<int>(*v))) {
        fail(name + ": unsupported rate " + arg);
    }
    return *v;
}

char parityArg(const std::string& name, const char* arg) {
    const std::string p = arg;
    if (p == "none" || p == "N") {
        return 'N';
    }
    if (p == "odd" || p == "O") {
        return 'O';
    }
    if (p == "even" || p == "E") {
        return 'E';
    }
    fail(name + " wants none, odd or even, not \"" + p + "\"");
}

Fault faultArg(const std::string& name, const char* arg) {
    auto f = faultFromName(arg);
    if (!f) {
        fail(name + ": unknown kind \"" + arg + "\"");
    }
    return *f;
}

double probabilityArg(const OptionRow& entry, const std::string& name, const char* arg) {
    char* end = nullptr;
    errno = 0;
    const double p = std::strtod(arg, &end);
    const auto lo = static_cast<double>(entry.lo);
    const auto hi = static_cast<double>(entry.hi);
    if (errno != 0 || *end != '\0' || !(p >= lo && p <= hi)) {
        fail(name + " wants a number from " + std::to_string(entry.lo) + " to " +
             std::to_string(entry.hi) + ", not \"" + arg + "\"");
    }
    return p;
}

// Unlike the other numbers, the message does not repeat the argument.
uint16_t secretArg(const OptionRow& entry, const std::string& name, const char* arg) {
    auto v = parseNumber(arg, entry.lo, entry.hi);
    if (!v) {
        fail(name + " wants a number from " + std::to_string(entry.lo) + " to " +
             std::to_string(entry.hi) + " (decimal or 0x hex)");
    }
    return static_cast<uint16_t>(*v);
}

// Checks the argument of one option and stores it; exits through fail() when it is bad.
void apply(const OptionRow& entry, const char* arg) {
    const std::string name = std::string("--") + entry.name;
    switch (entry.arg) {
    case Arg::Flag:
        *std::get<bool*>(entry.target) = true;
        return;
    case Arg::Text:
        *std::get<std::string*>(entry.target) = arg;
        return;
    case Arg::Number:
    case Arg::Baud:
        storeNumber(entry.target, numberArg(entry, name, arg));
        return;
    case Arg::Parity:
        *std::get<char*>(entry.target) = parityArg(name, arg);
        return;
    case Arg::FaultKind:
        *std::get<Fault*>(entry.target) = faultArg(name, arg);
        return;
    case Arg::Probability:
        *std::get<double*>(entry.target) = probabilityArg(entry, name, arg);
        return;
    case Arg::Secret:
        *std::get<std::optional<uint16_t>*>(entry.target) = secretArg(entry, name, arg);
        return;
    case Arg::Help:
        usage(stdout);
        std::exit(0);
    }
}

} // namespace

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

Options parseOptions(int argc, char** argv) {
    Options o;
    const std::vector<OptionRow> table = optionTable(o);
    constexpr int kFirstValue = 256; // above every short option character
    std::vector<option> longOptions;
    for (size_t i = 0; i < table.size(); ++i) {
        const bool takesArgument = table[i].arg != Arg::Flag && table[i].arg != Arg::Help;
        longOptions.push_back({table[i].name, takesArgument ? required_argument : no_argument,
                               nullptr, kFirstValue + static_cast<int>(i)});
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    int c = 0;
    while ((c = getopt_long(argc, argv, "", longOptions.data(), nullptr)) != -1) {
        const int index = c - kFirstValue;
        if (index < 0 || index >= static_cast<int>(table.size())) {
            usage(stderr); // getopt has said what is wrong
            std::exit(2);
        }
        apply(table[static_cast<size_t>(index)], optarg);
    }
    if (optind < argc) {
        fail(std::string("unexpected argument \"") + argv[optind] + "\"");
    }
    if (!o.accessValue) {
        if (const char* env = std::getenv("CONSOLE_ACCESS_VALUE"); env != nullptr) {
            auto v = parseNumber(env, 0, 65535);
            if (!v) {
                fail("CONSOLE_ACCESS_VALUE is malformed: it wants a number from 0 to 65535 "
                     "(decimal or 0x hex)");
            }
            o.accessValue = static_cast<uint16_t>(*v);
        }
    }
    auto& f = o.faults;
    if (f.fault != Fault::None && f.every == 0 && f.rate == 0.0) {
        f.every = 1;
    }
    return o;
}

} // namespace controllersim
