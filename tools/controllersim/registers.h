// The simulated controller's holding registers: the parameter blocks and the monitor block
// with plausible start values, and the movement of the monitor block over time.
#pragma once

#include <array>
#include <cstdint>
#include <random>

namespace controllersim {

// Registers 2548 to 2773 form one block; 4039 is the access register.
constexpr int kFirstRegister = 2548;
constexpr int kLastBlockRegister = 2773;
constexpr int kAccessRegister = 4039;
// The monitor block, 26 registers.
constexpr int kMonitorFirst = 2748;
constexpr int kMonitorCount = 26;
// Size of the register mapping handed to libmodbus (2548 to 4039).
constexpr int kMappingCount = kAccessRegister - kFirstRegister + 1;

// True when every register of [reg, reg + count) exists on the controller.
bool registersExist(int reg, int count);

// Fills the mapping (indexed by register - kFirstRegister) with the start values.
void fillStartValues(uint16_t* mapping);

// Moves the monitor block one step: speed runs through a drive cycle, currents follow the
// acceleration, temperatures drift, a few input and error bits follow the state. Registers
// marked in `pinned` (indexed by register - kMonitorFirst) are left as they are.
class Motion {
  public:
    explicit Motion(uint32_t seed) : rng_(seed) {}
    void step(uint16_t* mapping, const std::array<bool, kMonitorCount>& pinned);

  private:
    // Uniform number in [-1, 1], the same on every platform for a given seed.
    double noise();

    std::mt19937 rng_;
    long tick_ = 0;
    double controllerTemp_ = 27.0;
    double motorTemp_ = 26.0;
    double lastSpeed_ = 0.0;
};

} // namespace controllersim
