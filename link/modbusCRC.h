// CRC-16/MODBUS, table driven.
#pragma once

#include <cstdint>

extern const std::int32_t auchCRCHi_exp[256];
extern const std::int32_t auchCRCLo_exp[256];

// CRC over length bytes of message. Bits 15-8 of the result are the CRC byte sent first on the
// wire, bits 7-0 the byte sent second. An empty message gives 0xFFFF.
int modrtuChecksum(const unsigned char* message, int length);
