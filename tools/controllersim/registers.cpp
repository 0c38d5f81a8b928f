#include "tools/controllersim/registers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace controllersim {

namespace {

// Raw value of a number shown with the scale n/32767.
uint16_t scaled(double shown, double n) {
    const double raw = std::clamp(std::round(shown * 32767.0 / n), -32768.0, 32767.0);
    return static_cast<uint16_t>(static_cast<int16_t>(raw));
}

void put(uint16_t* mapping, int reg, uint16_t value) {
    mapping[reg - kFirstRegister] = value;
}

void putBlock(uint16_t* mapping, int first, std::initializer_list<uint16_t> values) {
    int reg = first;
    for (uint16_t v : values) {
        put(mapping, reg++, v);
    }
}

// Monitor registers, by offset from kMonitorFirst.
enum Monitor {
    kSystemStatus = 0,
    kBattery = 1,
    kWeakenCmd = 2,
    kWeakenFbk = 3,
    kTorqueCmd = 4,
    kTorqueFbk = 5,
    kControllerTemp = 6,
    kMotorTemp = 7,
    kEbsThrottle = 8,
    kSpeed = 9,
    kHall = 10,
    kThrottle = 11,
    kInputs = 12,
    kOutputs = 13,
    kError1 = 14,
    kError2 = 15,
    kError3 = 16,
};

} // namespace

bool registersExist(int reg, int count) {
    if (count < 1) {
        return false;
    }
    const int last = reg + count - 1;
    if (reg >= kFirstRegister && last <= kLastBlockRegister) {
        return true;
    }
    return reg == kAccessRegister && count == 1;
}

void fillStartValues(uint16_t* mapping) {
    std::fill(mapping, mapping + kMappingCount, uint16_t{0});
    // BASIC: volts, amps and seconds.
    putBlock(mapping, 2548, {42, 40, 60, 80, 100, 250, 300, 200, 10, 150, 3, 120, 60, 180, 30});
    // TEMP: controller and motor temperatures.
    putBlock(mapping, 2568, {90, 70, 80, 120, 100, 110});
    // FUNC: switches, the "3 Speed (button)" ring item, currents, a speed, coefficient 0.8.
    putBlock(mapping, 2588, {1, 1, 0, 1, 0, 0, 0, 1, 30, 0, 20, 40, 1, 15, 500, 8});
    // THROTTLE: 1.0 V, 4.2 V, times, 2.5 V, a current.
    putBlock(mapping, 2608, {scaled(1.0, 5), scaled(4.2, 5), 10, 5, scaled(2.5, 5), 60});
    // MOTOR: hall set-up, motor constants, "intern set" speed limit and the speeds.
    putBlock(mapping, 2628, {1, 30, 0, 4, 120, 45, 60, 1, 4000, 1500, 3000});
    // DEBUG: loop gains, "normal run", the hall angle; test values 0.
    putBlock(mapping, 2648, {200, 20, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Monitor block at rest.
    putBlock(mapping, kMonitorFirst,
             {21,
              scaled(48.0, 600),
              0,
              0,
              0,
              0,
              27,
              26,
              scaled(0.8, 5),
              0,
              1,
              scaled(0.8, 5),
              0x0002,
              0x0001,
              0,
              0x0200,
              0,
              0,
              2,
              330,
              30,
              90,
              150,
              210,
              270,
              0});
}

double Motion::noise() {
    // 24 random bits mapped onto [-1, 1]; mt19937's sequence is fixed by the standard.
    return static_cast<double>(rng_() >> 8) / static_cast<double>(0xFFFFFF) * 2.0 - 1.0;
}

void Motion::step(uint16_t* mapping, const std::array<bool, kMonitorCount>& pinned) {
    ++tick_;
    // A drive cycle of 60 steps: stand, speed up, cruise, slow down, stand.
    const long phase = tick_ % 60;
    const bool standing = phase < 5 || phase >= 55;
    const bool accelerating = phase >= 5 && phase < 20;
    const bool cruising = phase >= 20 && phase < 40;
    const bool braking = phase >= 40 && phase < 55;
    double speed = 0.0;
    if (accelerating) {
        speed = static_cast<double>(phase - 4) * 200.0;
    } else if (cruising) {
        speed = 3000.0 + noise() * 30.0;
    } else if (braking) {
        speed = static_cast<double>(55 - phase) * 200.0;
    }
    const double torque = standing ? 0.0 : (speed - lastSpeed_) / 5.0 + (cruising ? 15.0 : 0.0);
    lastSpeed_ = speed;

    const double wave = std::sin(2.0 * std::numbers::pi * static_cast<double>(tick_) / 120.0);
    controllerTemp_ = std::clamp(31.0 + 6.0 * wave + noise() * 0.3, 25.0, 40.0);
    motorTemp_ = std::clamp(32.0 + 7.0 * wave + noise() * 0.3, 25.0, 40.0);
    const double battery = 48.0 - std::abs(torque) * 0.02 + noise() * 0.1;
    const double throttle =
        accelerating || cruising ? 0.8 + 3.4 * std::min(speed, 3000.0) / 3000.0 : 0.8;
    static constexpr uint16_t kHallOrder[6] = {1, 5, 4, 6, 2, 3};

    std::array<uint16_t, kMonitorCount> next{};
    std::copy(mapping + (kMonitorFirst - kFirstRegister),
              mapping + (kMonitorFirst - kFirstRegister) + kMonitorCount, next.begin());
    next[kSystemStatus] = standing ? 21 : braking ? 20 : 24;
    next[kBattery] = scaled(battery, 600);
    next[kWeakenCmd] = 0;
    next[kWeakenFbk] = scaled(noise() * 0.3, 600);
    next[kTorqueCmd] = scaled(torque, 600);
    next[kTorqueFbk] = scaled(torque + (standing ? 0.0 : noise() * 0.8), 600);
    next[kControllerTemp] = static_cast<uint16_t>(std::lround(controllerTemp_));
    next[kMotorTemp] = static_cast<uint16_t>(std::lround(motorTemp_));
    next[kEbsThrottle] = scaled(braking ? 2.0 : 0.8, 5);
    next[kSpeed] = static_cast<uint16_t>(std::lround(speed));
    if (!standing) {
        next[kHall] = kHallOrder[tick_ % 6];
    }
    next[kThrottle] = scaled(throttle + noise() * 0.01, 5);
    // Inputs: bit 1 brake, bit 3 cruise. Outputs: bit 0 main relay, bit 1 running.
    next[kInputs] =
        static_cast<uint16_t>((standing || braking ? 0x0002 : 0) | (cruising ? 0x0008 : 0));
    next[kOutputs] = static_cast<uint16_t>(0x0001 | (standing ? 0 : 0x0002));
    // Error word 1 bit 4: motor over temperature; word 2 bit 9: brake.
    next[kError1] = static_cast<uint16_t>(motorTemp_ > 37.0 ? 0x0010 : 0);
    next[kError2] = static_cast<uint16_t>(standing || braking ? 0x0200 : 0);
    next[kError3] = 0;

    for (int i = 0; i < kMonitorCount; ++i) {
        if (!pinned[static_cast<size_t>(i)]) {
            mapping[kMonitorFirst - kFirstRegister + i] = next[static_cast<size_t>(i)];
        }
    }
}

} // namespace controllersim
