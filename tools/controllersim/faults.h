// The simulator's faults: their kinds and names, which requests they hit, and what each one
// does to the reply on its way to the console.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace controllersim {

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

std::optional<Fault> faultFromName(const std::string& name);
const char* faultName(Fault fault);

// The exception code that a fault answers with, 0 for the faults that are no exception.
int exceptionCode(Fault fault);

// True when the reply still reaches the console whole and unchanged under the fault.
bool replyIntact(Fault fault);

// The faults given on the command line and the figures of the faulty replies.
struct FaultSettings {
    Fault fault = Fault::None;
    long every = 0;    // every Nth request; 0: not by count
    double rate = 0.0; // each request with this probability; 0: not at random
    int delayMs = 1000;
    int splitGapMs = 100;
    int lateMs = 2500;
    int oversizeBytes = 230;
};

// One part of a reply on the wire, due `afterMs` after the reply was built.
struct Piece {
    int64_t afterMs;
    std::vector<uint8_t> bytes;
};

class FaultModel {
  public:
    FaultModel(const FaultSettings& settings, uint32_t seed)
        : settings_(settings), rng_(seed ^ 0x5EED) {}

    // The fault for the next request: a pending one from a command first, then the command
    // line's by count or at random.
    Fault choose();
    // The next `count` requests get `fault`, in place of any pending ones.
    void inject(Fault fault, long count);
    // No fault any more, the command line's included.
    void clear();

    // The reply as it goes out under the fault, in order; nothing for a lost reply.
    std::vector<Piece> spoil(Fault fault, std::vector<uint8_t> reply);

  private:
    std::vector<uint8_t> randomBytes(size_t n);

    FaultSettings settings_;
    Fault shotFault_ = Fault::None;
    long shotCount_ = 0;
    long requests_ = 0;
    // Draws both the random hits and the random bytes, so that a seed gives one run.
    std::mt19937 rng_;
};

} // namespace controllersim
