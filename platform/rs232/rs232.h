// The serial-port library: ports COM1 to COM20 over POSIX termios.
//
// COMn opens the device named by the environment setting CONSOLE_COMn (for example
// CONSOLE_COM4=/dev/ttyUSB0), else /dev/ttyS(n-1). Every call returns a negative error code
// of this library on failure; ReturnRS232Err gives the code of the most recent call and
// GetRS232ErrorString a text that says what failed and why. The calls are safe to use from
// several threads at once.
#pragma once

// Error codes (all negative). The texts of GetRS232ErrorString add the system's reason.
enum Rs232Error {
    kRs232Ok = 0,
    kRs232BadPort = -1,       // port number outside 1..20
    kRs232NotOpen = -2,       // the port is not open
    kRs232OpenFailed = -3,    // the device could not be opened
    kRs232NoDevice = -4,      // the device does not exist
    kRs232NoPermission = -5,  // permission denied
    kRs232NotSerial = -6,     // the device is not a serial device
    kRs232BadSetting = -7,    // a setting was refused (baud, parity, data or stop bits)
    kRs232ConfigFailed = -8,  // the device refused the settings
    kRs232WriteFailed = -9,   // writing failed
    kRs232WriteTimeout = -10, // the frame could not be written within the port time-out
    kRs232ReadFailed = -11,   // reading failed
    kRs232HungUp = -12,       // the device went away (hang-up, unplugged, link dropped)
    kRs232BadArgument = -13,  // a null buffer, a negative count or time-out
    kRs232CloseFailed = -14,  // closing failed
};

// Opens port with the given settings; deviceName "" uses the port mapping above, any other
// name opens that device. baudRate 1200, 2400, 4800, 9600, 19200 or 115200; parity 0 none,
// 1 odd, 2 even; dataBits 7 or 8 (9 is refused); stopBits 1 or 2. The device gets the whole
// line of rs232::LineSettings (platform/rs232/line_settings.h), nothing of what it had before.
// The queue sizes are accepted as given. Opening a port that is still open closes it first.
// 0 on success.
int OpenComConfig(int port, const char* deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize);
int CloseCom(int port);
// The time-out of ComWrt, in seconds (5 s after an opening; 0: send only what leaves at once).
int SetComTime(int port, double timeoutSeconds);
// The error code of the most recent call (0 after a call that succeeded).
int ReturnRS232Err();
// A text for an error code; for the code of the most recent failure it carries that
// failure's details. The pointer stays valid until the next call on the same thread.
const char* GetRS232ErrorString(int errorCode);
// Writes count bytes within the port time-out and waits until they have left; returns the
// number of bytes written, or a negative code.
int ComWrt(int port, const char* buffer, int count);
// Number of bytes waiting in the input queue, or a negative code.
int GetInQLen(int port);
// Takes at most count bytes from the input queue without waiting; returns how many (0 to
// count), or a negative code. A count of 0 reads nothing and is no error, unless the device
// has gone away (kRs232HungUp), which every read, write and count reports at once.
int ComRd(int port, char* buffer, int count);
int FlushInQ(int port);
// Discards output still waiting in the queue. A ComWrt that succeeded has already drained
// its frame, so flushing right after it never cuts a request short; only the remnant of a
// write that failed or timed out is discarded.
int FlushOutQ(int port);
