// The simulator's two lines: the console's end (a pseudo-terminal of its own or a given
// device) and the internal pseudo-terminal pair whose slave end libmodbus serves.
#pragma once

#include <string>

namespace controllersim {

// The system's text for an error number (strerror_r into a buffer of its own).
std::string errorText(int error);

struct SerialSettings {
    int baud = 19200;
    char parity = 'O'; // 'N', 'O' or 'E'
    int dataBits = 8;
    int stopBits = 1;
};

// A pseudo-terminal master in raw mode, non-blocking; path receives the slave's name.
// Returns the master's descriptor, or -1 with a message in error.
int openPtyMaster(const SerialSettings& settings, std::string& path, std::string& error);

// Opens a serial device in raw mode with the settings, non-blocking. -1 with error on failure.
int openDevice(const std::string& path, const SerialSettings& settings, std::string& error);

// True for the baud rates the simulator accepts.
bool baudSupported(int baud);

} // namespace controllersim
