/*
 * Checks how registerValueOf turns a record's double into the 16-bit word for the wire. The
 * fraction is cut off and the integer is reduced modulo 65536, which gives negative numbers their
 * two's complement form; NaN and the infinities give 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "link/modbus.h"

namespace {

struct ValueCase {
    double value;
    std::uint16_t sent;
};

TEST(RegisterValueOf, TruncatesTowardZeroAndKeepsTheLow16Bits) {
    const double inf = std::numeric_limits<double>::infinity();
    // Values out of range wrap and are not clamped: 70000 - 65536 = 4464, which is 0x1170. The
    // rows around 2^31 and 2^32 would expose a conversion that goes through a 32-bit integer.
    const ValueCase cases[] = {
        {0.0, 0x0000},
        {1.9999, 0x0001},
        {100.7, 0x0064},
        {-0.9, 0x0000},
        {-1.0, 0xFFFF},
        {-1.5, 0xFFFF},
        {-5.0, 0xFFFB},
        {-100.7, 0xFF9C},
        {-32768.0, 0x8000},
        {-32769.0, 0x7FFF},
        {32768.0, 0x8000},
        {65535.99, 0xFFFF},
        {65536.0, 0x0000},
        {65537.0, 0x0001},
        {70000.0, 0x1170},
        {std::ldexp(1.0, 31) + 5, 0x0005},
        {3e9, 0x5E00},
        {std::ldexp(1.0, 32) + 5, 0x0005},
        {-(std::ldexp(1.0, 31) + 1), 0xFFFF},
        {std::ldexp(1.0, 52) + 0x1234, 0x1234},
        {-(std::ldexp(1.0, 52) + 1), 0xFFFF},
        // Beyond 2^63 a double is a multiple of 2^11 or more: its low 16 bits still follow
        // the exact integer.
        {std::ldexp(1.0, 63), 0x0000},
        {std::ldexp(1.0, 63) + std::ldexp(1.0, 11), 0x0800},
        {-std::ldexp(1.0, 63), 0x0000},
        {1e300, 0x0000},
        // No integer value: 0 is sent.
        {std::numeric_limits<double>::quiet_NaN(), 0x0000},
        {inf, 0x0000},
        {-inf, 0x0000},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(registerValueOf(c.value), c.sent) << c.value;
    }
}

} // namespace
