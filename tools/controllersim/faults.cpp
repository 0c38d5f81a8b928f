#include "tools/controllersim/faults.h"

#include <algorithm>
#include <cstddef>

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
};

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
    return fault == Fault::None || fault == Fault::Delay || fault == Fault::Split;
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

std::vector<Piece> FaultModel::spoil(Fault fault, std::vector<uint8_t> reply) {
    std::vector<Piece> pieces;
    switch (fault) {
    case Fault::Silence:
        return pieces;
    case Fault::Delay:
        pieces.push_back({settings_.delayMs, std::move(reply)});
        return pieces;
    case Fault::Late:
        pieces.push_back({settings_.lateMs, std::move(reply)});
        return pieces;
    case Fault::Split: {
        const auto cut = static_cast<std::ptrdiff_t>(std::min<size_t>(5, reply.size() / 2));
        pieces.push_back({0, std::vector<uint8_t>(reply.begin(), reply.begin() + cut)});
        pieces.push_back(
            {settings_.splitGapMs, std::vector<uint8_t>(reply.begin() + cut, reply.end())});
        return pieces;
    }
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
    default:
        break;
    }
    pieces.push_back({0, std::move(reply)});
    return pieces;
}

} // namespace controllersim
