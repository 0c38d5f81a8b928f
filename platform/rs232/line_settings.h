// The line of a port as the port dialog chooses it, in termios terms: which choices
// OpenComConfig refuses and the termios settings it gives the device for the others. Plain
// functions of the choice: they make no system call and read nothing of the device.
#pragma once

#include <optional>
#include <string>
#include <termios.h>

namespace rs232 {

// The dialog's choice of line (the arguments of OpenComConfig of the same names).
struct LineChoice {
    long baudRate; // 1200, 2400, 4800, 9600, 19200 or 115200
    int parity;    // 0 none, 1 odd, 2 even
    int dataBits;  // 7 or 8; the dialog also offers 9, which termios has no size for
    int stopBits;  // 1 or 2
};

// "" when every value of the choice is supported; else what the first refused value is and
// what to use instead (baud rate, then parity, data bits, stop bits), ending with a full stop.
std::string RefusedSetting(const LineChoice& choice);

// The whole termios settings of the chosen line, none of them taken over from what the device
// had before: raw bytes both ways (no line editing, echo, signals or output processing), no
// flow control (neither RTS/CTS nor XON/XOFF), the modem lines ignored, the receiver on, no
// hang-up on close, and reads that take what is waiting without waiting (VMIN 0, VTIME 0).
// The speed is the chosen baud rate both ways. With odd or even parity the receiver checks
// the parity of every byte (a byte that fails reads as 0). Empty exactly when RefusedSetting
// refuses the choice.
std::optional<termios> LineSettings(const LineChoice& choice);

} // namespace rs232
