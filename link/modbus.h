// Modbus RTU requests (slave 1, functions 3 and 6), reply parsing and the single-frame write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "link/dataitem.h"

inline constexpr std::size_t kModbusBufferSize = 200;

extern unsigned char modbus_tx_buffer[kModbusBufferSize]; // the request built last
extern std::int32_t modbus_tx_frame_byte_num;             // its length (8)
extern unsigned char modbus_rx_buffer[kModbusBufferSize]; // the reply being collected

// The line lock: building a frame into modbus_tx_buffer and writing it to the port is one
// step under this mutex; reception holds it while the parser reads the request buffer. It is
// never held while a message box is shown.
extern std::mutex modbus_line_mutex;

// Index of the first record of table (count records) whose address is reg, or -1.
int getIndex(const DataItem* table, unsigned count, int reg);

// The one builder of a request: fills frame[0..7] for slave 1 with the low byte of function,
// reg and field (each 16-bit field high byte first, its low 16 bits) and the CRC.
inline constexpr int kRequestLength = 8;
void modbus_build_frame(unsigned char* frame, int function, int reg, int field);

// Builds the request for slave 1 into modbus_tx_buffer and sets modbus_tx_frame_byte_num to 8.
// Function 6 carries value, function 3 count; each 16-bit field takes the low 16 bits.
void modbus_package(int value, int reg, int function, int count);

// Results of modbus_unpackage.
enum ModbusResult {
    kModbusStored = 1,    // function-3 reply accepted, registers stored
    kModbusAccessAck = 0, // function-6 echo of the access write
    kModbusBadSlave = -1,
    kModbusBadFunction = -2, // other function, or an exception code outside 1..4
    kModbusBadCrc = -3,      // also: a reply shorter than its request implies
    kModbusOtherEcho = -4,   // function-6 reply to a write that is not the access write
    kModbusException1 = -5,
    kModbusException2 = -6,
    kModbusException3 = -7,
    kModbusException4 = -8,
    kModbusNoTable = -9,
};

// Checks reply (length bytes) against request and stores what it carries (see ModbusResult).
// Reads no byte of reply past length (taken as 0 to kModbusBufferSize): a function-3 reply
// shorter than 5 + 2n bytes or a function-6 reply shorter than 8 gives kModbusBadCrc.
// A count that runs past the end of the table holding the start register gives kModbusNoTable.
int modbus_unpackage(const unsigned char* reply, int length, const unsigned char* request);

// The value sent for a record: value truncated toward zero, its low 16 bits (the integer
// modulo 65536), exact at every magnitude; NaN and infinities give 0.
std::uint16_t registerValueOf(double value);
