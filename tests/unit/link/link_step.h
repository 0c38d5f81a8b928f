// A fixture that drives the link step by step: the fake port, the test clock, a screen that
// records the link's message boxes and lamps, and frame builders with a CRC of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/dataitem.h"
#include "link/linkui.h"
#include "link/modbus.h"
#include "link/rs232.h"
#include "platform/runtime/runtime.h"
#include "testsupport/fake_port/fake_port.h"
#include "testsupport/screen/recording_screen.h"

using fakeport::Bytes;

inline constexpr std::uint16_t kAccess = 0x1234;
inline constexpr int kPort = 4;

// CRC-16/MODBUS bit by bit, appended low byte first.
inline Bytes withCrc(Bytes frame) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : frame) {
        crc = static_cast<std::uint16_t>(crc ^ b);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                                  : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

inline Bytes request(int function, int reg, int field) {
    return withCrc({1, static_cast<std::uint8_t>(function), static_cast<std::uint8_t>(reg >> 8),
                    static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(field >> 8),
                    static_cast<std::uint8_t>(field & 0xFF)});
}
inline Bytes writeFrame(int reg, int value16) {
    return request(6, reg, value16);
}
inline Bytes readFrame(int reg, int count) {
    return request(3, reg, count);
}
inline const Bytes kPoll = {0x01, 0x03, 0x0A, 0xBC, 0x00, 0x1A, 0x06, 0x3D};
inline const Bytes kAccessWrite = writeFrame(kAccessRegister, kAccess);

// A function-3 reply of n registers with values first, first + 1, ...
inline Bytes readReply(int n, int first) {
    Bytes r = {1, 3, static_cast<std::uint8_t>(2 * n)};
    for (int i = 0; i < n; ++i) {
        const int w = (first + i) & 0xFFFF;
        r.push_back(static_cast<std::uint8_t>(w >> 8));
        r.push_back(static_cast<std::uint8_t>(w & 0xFF));
    }
    return withCrc(r);
}

using testscreen::Box;

class LinkStep : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Message boxes shown since the test began (closed at once).
    static std::vector<Box> boxes();
    // The state of a lamp: 1 lit, 0 dark (both dark at the start of a test).
    static int lamp(LinkLamp which);
    static void setLamp(LinkLamp which, int lit);

    // One reception step after the clock has moved on by ms.
    static void stepAfter(std::uint32_t ms) {
        testclock::Advance(ms);
        RS232Rec();
    }
};
