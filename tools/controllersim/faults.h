// The simulator's faults: their kinds and names, which requests they hit, and what each one
// does to the reply on its way to the console.
#pragma once

#include <cstdint>
#include <functional>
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
    Late,
    WrongEcho,
    Duplicate,
    Stray
};

// The value of every register in a stray frame. The start values and the motion never take
// it and `set` refuses it, so a console that shows it shows bytes that nobody asked for.
constexpr uint16_t kStrayMarker = 0x7A7A;

std::optional<Fault> faultFromName(const std::string& name);
const char* faultName(Fault fault);

// The exception code that a fault answers with, 0 for the faults that are no exception.
int exceptionCode(Fault fault);

// True when the reply still reaches the console whole and unchanged under the fault (whatever
// else goes with it).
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
    int duplicateGapMs = 300;
    int strayGapMs = 300;
};

// One part of a reply on the wire, due `afterMs` after the reply was built.
struct Piece {
    int64_t afterMs;
    std::vector<uint8_t> bytes;
};

// A frame of its own that follows the reply `afterMs` after the reply's last byte has left.
// It keeps its own time: it neither waits for the replies after it nor holds them back.
struct Extra {
    int64_t afterMs;
    Fault kind;
    std::vector<uint8_t> bytes;
};

// What goes on the wire for one request.
struct WirePlan {
    std::vector<Piece> pieces; // the reply, in order; none for a lost reply
    std::optional<Extra> extra;
};

// The reply that libmodbus builds to a request (slave address to CRC) from registers that all
// hold kStrayMarker, without touching the simulator's registers; empty when it builds none.
using MarkerReplies = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;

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

    // What goes out under the fault for the request (slave address to CRC) and its reply.
    // `markers` builds the frames that the reply is replaced with or followed by.
    WirePlan spoil(Fault fault, const std::vector<uint8_t>& request, std::vector<uint8_t> reply,
                   const MarkerReplies& markers);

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
