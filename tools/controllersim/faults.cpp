#include "tools/controllersim/faults.h"

#include <algorithm>
#include <cstddef>
#include <modbus.h>

namespace controllersim {

namespace {

struct FaultName {
    Fault fault;
    const char* name;
};
constexpr FaultName kFaultNames[] = {
    {Fault::None, "none"},
    {Fault::Silence, "silence"},
    {Fault::Delay, "delay"},
    {Fault::Split, "split"},
    {Fault::Exception1, "exception1"},
    {Fault::Exception2, "exception2"},
    {Fault::Exception3, "exception3"},
    {Fault::Exception4, "exception4"},
    {Fault::BadCrc, "badcrc"},
    {Fault::Garbage, "garbage"},
    {Fault::Oversize, "oversize"},
    {Fault::Late, "late"},
    {Fault::WrongEcho, "wrongecho"},
    {Fault::Duplicate, "duplicate"},
    {Fault::Stray, "stray"},
};

constexpr uint8_t kWriteRegister = 6;
constexpr uint8_t kReadRegisters = 3;

// The request with another register or value put in (a function-6 request's bytes 2 to 5).
std::vector<uint8_t> withWord(std::vector<uint8_t> request, size_t at, unsigned word) {
    request[at] = static_cast<uint8_t>(word >> 8 & 0xFF);
    request[at + 1] = static_cast<uint8_t>(word & 0xFF);
    return request;
}

// True when the frame is a normal reply (no exception) with the request's function.
bool answers(const std::vector<uint8_t>& frame, uint8_t function) {
    return frame.size() > 2 && frame[1] == function;
}

// True for a function-6 request (slave address to CRC) long enough to hold register and value.
bool isWriteRequest(const std::vector<uint8_t>& request) {
    return request.size() >= 6 && request[1] == kWriteRegister;
}

// The reply in two pieces, the second `gapMs` after the first.
std::vector<Piece> splitInTwo(const std::vector<uint8_t>& reply, int gapMs) {
    const auto cut = static_cast<std::ptrdiff_t>(std::min<size_t>(5, reply.size() / 2));
    return {{0, std::vector<uint8_t>(reply.begin(), reply.begin() + cut)},
            {gapMs, std::vector<uint8_t>(reply.begin() + cut, reply.end())}};
}

// The echo of a write to the next register, same value: well formed, CRC and all, but not the
// acknowledgement of this write. Reads are answered as usual.
std::vector<uint8_t> wrongEcho(const std::vector<uint8_t>& request, std::vector<uint8_t> reply,
                               const MarkerReplies& markers) {
    if (isWriteRequest(request)) {
        const unsigned next = ((request[2] << 8 | request[3]) + 1u) & 0xFFFF;
        auto echo = markers(withWord(request, 2, next));
        if (answers(echo, kWriteRegister)) {
            return echo;
        }
    }
    return reply;
}

// Shaped like the reply to this very request, with the marker in every register; empty when
// there is none. A read with a count libmodbus refuses has no such reply (and libmodbus would
// stall on it, as it does for the request itself).
std::vector<uint8_t> strayFrame(const std::vector<uint8_t>& request, const MarkerReplies& markers) {
    const uint8_t function = request.size() > 1 ? request[1] : 0;
    std::vector<uint8_t> stray;
    const int count = request.size() >= 6 ? request[4] << 8 | request[5] : 0;
    if (function == kReadRegisters && count >= 1 && count <= MODBUS_MAX_READ_REGISTERS) {
        stray = markers(request);
    } else if (isWriteRequest(request)) {
        stray = markers(withWord(request, 4, kStrayMarker));
    }
    if (!answers(stray, function)) {
        stray.clear();
    }
    return stray;
}

} // namespace

std::optional<Fault> faultFromName(const std::string& name) {
    for (const auto& f : kFaultNames) {
        if (name == f.name) {
            return f.fault;
        }
    }
    return std::nullopt;
}

const char* faultName(Fault fault) {
    for (const auto& f : kFaultNames) {
        if (fault == f.fault) {
            return f.name;
        }
    }
    return "?";
}

int exceptionCode(Fault fault) {
    switch (fault) {
    case Fault::Exception1:
        return 1;
    case Fault::Exception2:
        return 2;
    case Fault::Exception3:
        return 3;
    case Fault::Exception4:
        return 4;
    default:
        return 0;
    }
}

bool replyIntact(Fault fault) {
    switch (fault) {
    case Fault::None:
    case Fault::Delay:
    case Fault::Split:
    case Fault::Duplicate:
    case Fault::Stray:
        return true;
    default:
        return false;
    }
}

Fault FaultModel::choose() {
    ++requests_;
    if (shotCount_ > 0) {
        --shotCount_;
        return shotFault_;
    }
    if (settings_.fault == Fault::None) {
        return Fault::None;
    }
    if (settings_.every > 0 && requests_ % settings_.every == 0) {
        return settings_.fault;
    }
    if (settings_.rate > 0.0) {
        const double u = static_cast<double>(rng_()) / 4294967296.0;
        if (u < settings_.rate) {
            return settings_.fault;
        }
    }
    return Fault::None;
}

void FaultModel::inject(Fault fault, long count) {
    shotFault_ = fault;
    shotCount_ = count;
}

void FaultModel::clear() {
    shotCount_ = 0;
    settings_.fault = Fault::None;
}

std::vector<uint8_t> FaultModel::randomBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(rng_() >> 24);
    }
    return bytes;
}

WirePlan FaultModel::spoil(Fault fault, const std::vector<uint8_t>& request,
                           std::vector<uint8_t> reply, const MarkerReplies& markers) {
    WirePlan plan;
    auto& pieces = plan.pieces;
    switch (fault) {
    case Fault::Silence:
        return plan;
    case Fault::Delay:
        pieces.push_back({settings_.delayMs, std::move(reply)});
        return plan;
    case Fault::Late:
        pieces.push_back({settings_.lateMs, std::move(reply)});
        return plan;
    case Fault::Split:
        pieces = splitInTwo(reply, settings_.splitGapMs);
        return plan;
    case Fault::BadCrc:
        reply.back() = static_cast<uint8_t>(reply.back() ^ 0xFF);
        break;
    case Fault::Garbage: {
        auto bytes = randomBytes(4 + rng_() % 8);
        if (bytes[0] == 1) {
            bytes[0] = 0xA5; // never the slave address
        }
        reply.insert(reply.begin(), bytes.begin(), bytes.end());
        break;
    }
    case Fault::Oversize:
        if (reply.size() < static_cast<size_t>(settings_.oversizeBytes)) {
            auto fill = randomBytes(static_cast<size_t>(settings_.oversizeBytes) - reply.size());
            reply.insert(reply.end(), fill.begin(), fill.end());
        }
        break;
    case Fault::WrongEcho:
        reply = wrongEcho(request, std::move(reply), markers);
        break;
    case Fault::Duplicate:
        plan.extra = Extra{settings_.duplicateGapMs, fault, reply};
        break;
    case Fault::Stray:
        if (auto stray = strayFrame(request, markers); !stray.empty()) {
            plan.extra = Extra{settings_.strayGapMs, fault, std::move(stray)};
        }
        break;
    default:
        break;
    }
    pieces.push_back({0, std::move(reply)});
    return plan;
}

} // namespace controllersim
