// Request schedule, reception and the fatal port-error box of the controller link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/dataitem.h"

// ---- Request schedule ---------------------------------------------------------------------
extern Flag tx_package_flag; // 1 while a call of RS232Send has built a frame
extern Flag sendLedON;       // 1: the schedule keeps sending; the transmit lamp blinks

// Sends at most one request: a pending write, else a page read, else the monitor poll.
void RS232Send();

// ---- Reception ----------------------------------------------------------------------------
inline constexpr std::size_t kReceiveBufferSize = 1024;
inline constexpr std::int32_t kFrameCapacity = 199; // bytes collected of one frame at most

extern unsigned char receive_buffer[kReceiveBufferSize];
extern Flag receive_leng;
extern Flag receive_count;
extern Flag receive_frame_end_delay;
extern Flag receive_frame_end_delay_begin;
extern Flag receive_frame_end_delay_end;
extern Flag receive_frame_end_flag;
extern Flag receive_frame_length;
extern Flag com_idle_delay;
extern Flag com_idle_delay_begin;
extern Flag com_idle_delay_end;
extern Flag recieveLedON;
extern Flag recieveLedShineDelay;

// One reception step: receive lamp, read poll, reply clock, hand-over to the parser.
void RS232Rec();

// Shows "<label> (Error = <n>).\n\nQuit? " in a box titled "ErrorCheck" and ends the program
// with exit code -1 when the box is closed.
[[noreturn]] void ErrorCheck(const char* label, int errorNumber, const char* errorText);

// ---- Link worker --------------------------------------------------------------------------
extern Flag tx_package_flag_send; // set by send_1frame after a good write
extern Flag sendLedON_1;
extern Flag sendLedShineDelay;

// The link worker's thread routine: passes of about 100 ms until RS232COMThreadStop.
// 0 after a stop request, -1 after a failed access write.
int RS232COMThread(void* unused);

// One pass of the link worker, without its hold point, stop test and sleep: an open-port pass
// (access write or schedule, transmit lamp, reception) or a closed-port pass (page reads
// marked again). -1 when the worker must end (its access write failed), else 0.
int RS232COMThreadPass();

// Resets the globals of the schedule, reception and the link worker to their static start
// values (tests only; the tables and link flags: resetLinkState).
void resetLinkWorkerState();

// Blink rule of both lamps: advances counter (0 to 10, back to 0 after 10) and returns 1
// (lit) while the new count is below 3, else 0 (dark).
int advanceBlink(Flag& counter);

// Lamp control numbers, the same in both builds.
inline constexpr int kLedTransmit = 21; // PANEL_MAIN_LED_TRANSMIT
inline constexpr int kLedRecieve = 22;  // PANEL_MAIN_LED_RECIEVE
